/*
 * Turns facts already gathered into a verdict and text, asking nothing of the desktop itself. The
 * X11 verdict comes from X11Facts::blends(), which both the one-line explanation and
 * DesktopFacts::blending() use, so the two agree on X11. The report prints that verdict last,
 * after the facts it rests on.
 */
#include "desktopfacts.h"

namespace {

// What turns compositing on where the window manager can do it itself; the generic
// compositors elsewhere.
QString compositingRemedy(const QString &windowManager)
{
    // Case matters here, as it does in kwinOwnsSelectionWithoutCompositing(). An empty or
    // unfamiliar name falls through to the generic advice.
    if (windowManager == QLatin1String("KWin"))
        return QStringLiteral("turn on KWin's compositing (Alt+Shift+F12 toggles it)");
    if (windowManager.compare(QLatin1String("xfwm4"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("turn on xfwm4's compositor (Window Manager Tweaks, Compositor, or "
                              "xfconf-query -c xfwm4 -p /general/use_compositing -s true)");
    return QStringLiteral("start a compositing manager, for instance picom or xcompmgr");
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

QString orNone(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("none") : name;
}

} // namespace

QString blendingShortfall(const X11Facts &facts)
{
    // The branches below rely on this return: past it, at least one of the selection, the visual
    // or KWin's compositing is lacking.
    if (facts.blends())
        return {};

    // Stays empty when compositing is not at fault, which after the return above means that the
    // visual alone is missing. With screen 0, no owner, a visual and xfwm4, it names
    // _NET_WM_CM_S0, and the last branch below adds xfwm4's remedy.
    QString noCompositing;
    if (facts.kwinOwnsSelectionWithoutCompositing())
        noCompositing
            = QStringLiteral("KWin does not composite on X screen %1 (its compositing is off)")
                  .arg(facts.screen);
    else if (!facts.selectionOwned)
        noCompositing
            = QStringLiteral(
                  "no compositing manager runs on X screen %1 (nobody owns _NET_WM_CM_S%1)")
                  .arg(facts.screen);
    const QString noVisual
        = QStringLiteral("the X server offers no 32-bit visual with an alpha channel on screen %1")
              .arg(facts.screen);

    QString why;
    if (noCompositing.isEmpty())
        why = QStringLiteral("%1; run an X server that offers one").arg(noVisual);
    else if (!facts.argbVisual)
        why = QStringLiteral("%1 and %2; run an X server that offers one, and %3")
                  .arg(noCompositing, noVisual, compositingRemedy(facts.windowManager));
    else
        why = QStringLiteral("%1; %2").arg(noCompositing, compositingRemedy(facts.windowManager));
    return QStringLiteral("the desktop cannot show through the window: ") + why;
}

DesktopFacts::Blending DesktopFacts::blending() const
{
    if (onWayland)
        return Blending::Yes;
    if (onX11)
        return x11.blends() ? Blending::Yes : Blending::No;
    // On neither system x11 holds only its defaults, whose unowned selection would read as a false
    // No.
    return Blending::Unknown;
}

QStringList reportLines(const DesktopFacts &facts, const QString &moment)
{
    QStringList lines {
        QStringLiteral("report: ") + moment,
        QStringLiteral("toolkit: Qt ") + facts.toolkitVersion,
        QStringLiteral("platform: ") + facts.platform,
        QStringLiteral("style: ") + facts.style,
        QStringLiteral("screen: ") + facts.screen,
        QStringLiteral("scale: ") + QString::number(facts.scale),
        QStringLiteral("alpha channel: ") + yesNo(facts.alphaChannel),
    };
    // Elsewhere these lines are left out, since the defaults would pass for findings.
    if (facts.onX11) {
        lines << QStringLiteral("x11 screen: ") + QString::number(facts.x11.screen)
              << QStringLiteral("xwayland: ") + yesNo(facts.x11.xwayland)
              << QStringLiteral("window manager: ") + orNone(facts.x11.windowManager)
              << QStringLiteral("compositing manager: ")
                + (facts.x11.selectionOwned ? facts.x11.compositingManager : QStringLiteral("none"))
              << QStringLiteral("32-bit visual: ") + yesNo(facts.x11.argbVisual);
        // A missing line means that KWin gave no answer, which differs from "no".
        if (facts.x11.kwin != X11Facts::KWinSays::Nothing)
            lines << QStringLiteral("kwin compositing: ")
                    + yesNo(facts.x11.kwin == X11Facts::KWinSays::Composites);
    }
    const DesktopFacts::Blending blending = facts.blending();
    // Unknown is picked out first because yesNo would print it as "no".
    lines << QStringLiteral("blends: ")
            + (blending == DesktopFacts::Blending::Unknown
                   ? QStringLiteral("unknown")
                   : yesNo(blending == DesktopFacts::Blending::Yes));
    return lines;
}

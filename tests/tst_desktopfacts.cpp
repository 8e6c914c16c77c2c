/*
 * Builds desktop facts by hand and compares the text the program makes of them, word for word,
 * with text written out here. Small builder functions start from default facts and change a few
 * fields, and nest to give combinations. Qt Test runs each data function first and then the slot
 * it belongs to once per row, so a new case needs only a new row. One table covers the single line
 * naming what prevents blending, the other the full list of report lines.
 */
#include "desktopfacts.h"

#include <QTest>

// What the program says of the desktop, from the facts alone: every way the line can go, and
// the report.

namespace {

// Expected lines are put together as prefix, reason, "; " and remedy. The wording is repeated here
// instead of being taken from the program, so a changed message fails until both sides agree.
const QString prefix = QStringLiteral("the desktop cannot show through the window: ");
const QString generic
    = QStringLiteral("start a compositing manager, for instance picom or xcompmgr");
// The remedy follows the window manager's name: "KWin" gets this one, "Xfwm4" the next, and
// "Openbox" or no name the generic one.
const QString kwinRemedy = QStringLiteral("turn on KWin's compositing (Alt+Shift+F12 toggles it)");
const QString xfwm4Remedy = QStringLiteral(
    "turn on xfwm4's compositor (Window Manager Tweaks, Compositor, or xfconf-query -c xfwm4 -p "
    "/general/use_compositing -s true)");
const QString nobodyOnScreen0
    = QStringLiteral("no compositing manager runs on X screen 0 (nobody owns _NET_WM_CM_S0)");
const QString noVisualOnScreen0
    = QStringLiteral("the X server offers no 32-bit visual with an alpha channel on screen 0");

// A screen whose compositing manager is a client of its own, as xcompmgr and picom are.
X11Facts composited(const QString &windowManager = QStringLiteral("Openbox"))
{
    // Fields not set here keep their defaults, and the rows rely on them: screen 0, a 32-bit
    // visual, no Xwayland.
    X11Facts facts;
    facts.selectionOwned = true;
    facts.compositingManager = QStringLiteral("xcompmgr");
    facts.windowManager = windowManager;
    return facts;
}

X11Facts uncomposited(const QString &windowManager = QString())
{
    X11Facts facts;
    facts.windowManager = windowManager;
    return facts;
}

// KWin owning the selection itself, saying what it says of its compositing.
X11Facts kwinOwning(X11Facts::KWinSays says)
{
    // Starting from composited() keeps selectionOwned true, so a shortfall here can come only from
    // KWin's answer and not from an unowned selection.
    X11Facts facts = composited(QStringLiteral("KWin"));
    facts.ownerIsWindowManager = true;
    facts.compositingManager = QStringLiteral("KWin");
    facts.kwin = says;
    return facts;
}

// The facts come in by value, so a change touches only the copy and calls can nest, as in
// onScreen(withoutVisual(composited()), 1).
X11Facts withoutVisual(X11Facts facts)
{
    facts.argbVisual = false;
    return facts;
}

X11Facts onScreen(X11Facts facts, int screen)
{
    facts.screen = screen;
    return facts;
}

} // namespace

// Test columns and QFETCH pass these types through Qt's meta-type system. The macros must stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(X11Facts)
Q_DECLARE_METATYPE(DesktopFacts)

class tst_DesktopFacts : public QObject {
    Q_OBJECT

private slots:
    void shortfall_data();
    void shortfall();
    void report_data();
    void report();
};

void tst_DesktopFacts::shortfall_data()
{
    // Each row streams its values in the order of these columns, and QFETCH finds them by the same
    // name and type.
    QTest::addColumn<X11Facts>("facts");
    QTest::addColumn<QString>("line");

    using Says = X11Facts::KWinSays;
    QTest::newRow("a compositing manager runs") << composited() << QString();
    QTest::newRow("no selection, no window manager")
        << uncomposited() << prefix + nobodyOnScreen0 + "; " + generic;
    QTest::newRow("no selection, openbox")
        << uncomposited("Openbox") << prefix + nobodyOnScreen0 + "; " + generic;
    // KWin 5 gives the selection up with its compositing off.
    QTest::newRow("KWin 5 with compositing off")
        << uncomposited("KWin") << prefix + nobodyOnScreen0 + "; " + kwinRemedy;
    // KWin 6 keeps it, and says over the session bus that it does not composite.
    QTest::newRow("KWin 6 with compositing off")
        << kwinOwning(Says::DoesNotComposite)
        << prefix + "KWin does not composite on X screen 0 (its compositing is off); " + kwinRemedy;
    QTest::newRow("KWin composites") << kwinOwning(Says::Composites) << QString();
    // Without an answer the owned selection decides, so silence from KWin gives no complaint.
    QTest::newRow("KWin has not answered") << kwinOwning(Says::Nothing) << QString();
    // Under a KWin that does not composite, another compositing manager may own the selection.
    X11Facts otherOwner = kwinOwning(Says::DoesNotComposite);
    // KWin's "does not composite" counts only while KWin owns the selection. With another owner
    // the same answer must give no line.
    otherOwner.ownerIsWindowManager = false;
    otherOwner.compositingManager = QStringLiteral("xcompmgr");
    QTest::newRow("xcompmgr under a KWin that does not composite") << otherOwner << QString();
    QTest::newRow("xfwm4 without its compositor")
        << uncomposited("Xfwm4") << prefix + nobodyOnScreen0 + "; " + xfwm4Remedy;
    QTest::newRow("no 32-bit visual")
        << withoutVisual(composited())
        << prefix + noVisualOnScreen0 + "; run an X server that offers one";
    // With two shortfalls the reasons name the compositing manager first, while the remedies put
    // the X server first.
    QTest::newRow("neither compositing manager nor 32-bit visual") << withoutVisual(uncomposited())
                                                                   << prefix + nobodyOnScreen0
            + " and " + noVisualOnScreen0 + "; run an X server that offers one, and " + generic;
    QTest::newRow("neither, KWin 6 with compositing off")
        << withoutVisual(kwinOwning(Says::DoesNotComposite))
        << prefix + "KWin does not composite on X screen 0 (its compositing is off) and "
            + noVisualOnScreen0 + "; run an X server that offers one, and " + kwinRemedy;
    // The shared texts name screen 0, so this one is written out: the number 1 must show up both
    // in "X screen 1" and in "_NET_WM_CM_S1".
    QTest::newRow("the second X screen") << onScreen(uncomposited(), 1)
                                         << prefix
            + "no compositing manager runs on X screen 1 (nobody owns _NET_WM_CM_S1); " + generic;
    QTest::newRow("the second X screen without a 32-bit visual")
        << onScreen(withoutVisual(composited()), 1)
        << prefix
            + "the X server offers no 32-bit visual with an alpha channel on screen 1; run an X "
              "server that offers one";
}

void tst_DesktopFacts::shortfall()
{
    QFETCH(X11Facts, facts);
    QFETCH(QString, line);

    QCOMPARE(blendingShortfall(facts), line);
    // The line and blends() must agree: an empty line means the window blends, and a line with a
    // reason means it does not.
    QCOMPARE(facts.blends(), line.isEmpty());
}

void tst_DesktopFacts::report_data()
{
    QTest::addColumn<DesktopFacts>("facts");
    QTest::addColumn<QStringList>("lines");

    // Each case copies these facts, then sets its platform. The version is just text to be echoed,
    // not that of the Qt running the test.
    DesktopFacts common;
    common.toolkitVersion = QStringLiteral("6.4.2");
    common.style = QStringLiteral("fusion");
    common.screen = QStringLiteral("screen0 1024x768+0+0");
    common.scale = 1.5;
    common.alphaChannel = true;
    const QStringList head {QStringLiteral("toolkit: Qt 6.4.2"), QStringLiteral("style: fusion"),
                            QStringLiteral("screen: screen0 1024x768+0+0"),
                            QStringLiteral("scale: 1.5"), QStringLiteral("alpha channel: yes")};
    // The platform line goes between the toolkit line, head.at(0), and the other four,
    // head.mid(1); the lines peculiar to the platform come last.
    const auto lines = [&](const QString &platform, const QStringList &rest) {
        return QStringList {QStringLiteral("report: switched"), head.at(0),
                            QStringLiteral("platform: ") + platform}
        + head.mid(1) + rest;
    };

    DesktopFacts x11 = common;
    x11.platform = QStringLiteral("xcb");
    x11.onX11 = true;
    x11.x11 = composited();
    QTest::newRow("X11 with xcompmgr")
        << x11
        << lines("xcb",
                 {"x11 screen: 0", "xwayland: no", "window manager: Openbox",
                  "compositing manager: xcompmgr", "32-bit visual: yes", "blends: yes"});

    DesktopFacts bare = x11;
    bare.x11 = uncomposited();
    // This has to follow the assignment above, which replaces the whole X11 part and would reset
    // the flag.
    bare.x11.xwayland = true;
    QTest::newRow("Xwayland without window manager")
        << bare
        << lines("xcb",
                 {"x11 screen: 0", "xwayland: yes", "window manager: none",
                  "compositing manager: none", "32-bit visual: yes", "blends: no"});

    DesktopFacts kwin = x11;
    // KWin has answered here, so a "kwin compositing" line is expected; the two cases above leave
    // the answer unset and expect none.
    kwin.x11 = kwinOwning(X11Facts::KWinSays::DoesNotComposite);
    QTest::newRow("KWin 6 with compositing off")
        << kwin
        << lines("xcb",
                 {"x11 screen: 0", "xwayland: no", "window manager: KWin",
                  "compositing manager: KWin", "32-bit visual: yes", "kwin compositing: no",
                  "blends: no"});

    DesktopFacts wayland = common;
    wayland.platform = QStringLiteral("wayland");
    // With onX11 left false no X11 lines are expected, and Wayland alone is enough for "blends:
    // yes".
    wayland.onWayland = true;
    QTest::newRow("Wayland") << wayland << lines("wayland", {"blends: yes"});

    // Neither onX11 nor onWayland is set, so blending is "unknown" even though the alpha channel
    // is there.
    DesktopFacts offscreen = common;
    offscreen.platform = QStringLiteral("offscreen");
    QTest::newRow("another platform") << offscreen << lines("offscreen", {"blends: unknown"});
}

void tst_DesktopFacts::report()
{
    QFETCH(DesktopFacts, facts);
    QFETCH(QStringList, lines);

    // The word passed here must match the "report: switched" line that the data function puts
    // first. Comparing whole lists also checks the order and number of lines.
    QCOMPARE(reportLines(facts, QStringLiteral("switched")), lines);
}

// No application object: the facts need no window system.
int main(int argc, char *argv[])
{
    tst_DesktopFacts test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_desktopfacts.moc"

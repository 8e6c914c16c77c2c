#include "compositing.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#ifdef VELLUMBRA_HAVE_XCB
#include "x11connection.h"
#endif

namespace {

#ifdef VELLUMBRA_HAVE_XCB

bool hasArgbVisual(const xcb_screen_t &screen)
{
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem != 0;
         xcb_depth_next(&depths)) {
        if (depths.data->depth != 32)
            continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem != 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                return true;
        }
    }
    return false;
}

QString x11Shortfall(xcb_connection_t *connection, xcb_window_t window)
{
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry)
        return {};

    // The compositing manager of X screen N owns the selection _NET_WM_CM_Sn.
    int number = 0;
    const xcb_screen_t *screen = nullptr;
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection)); roots.rem != 0;
         xcb_screen_next(&roots), ++number) {
        if (roots.data->root == geometry->root) {
            screen = roots.data;
            break;
        }
    }
    if (screen == nullptr)
        return {};

    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(number);
    const xcb_atom_t atom = x11Atom(connection, selection);
    if (atom == XCB_ATOM_NONE)
        return {};
    const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom), nullptr));
    const bool composited = owner && owner->owner != XCB_NONE;
    const bool argb = hasArgbVisual(*screen);
    if (composited && argb)
        return {};

    const QString noManager
        = QStringLiteral("no compositing manager runs on X screen %1 (nobody owns %2)")
              .arg(number)
              .arg(QLatin1String(selection));
    const QString noVisual
        = QStringLiteral("the X server offers no 32-bit visual with an alpha channel on screen %1")
              .arg(number);
    const QString startOne
        = QStringLiteral("a compositing manager, for instance picom or xcompmgr");
    QString why;
    if (!argb && !composited)
        why = QStringLiteral("%1 and %2; run an X server that offers one, and %3")
                  .arg(noManager, noVisual, startOne);
    else if (!argb)
        why = QStringLiteral("%1; run an X server that offers one").arg(noVisual);
    else
        why = QStringLiteral("%1; start %2").arg(noManager, startOne);
    return QStringLiteral("the desktop cannot show through the window: ") + why;
}

QString x11Shortfall(const QWidget &window)
{
    xcb_connection_t *connection = x11Connection();
    return connection != nullptr
        ? x11Shortfall(connection, static_cast<xcb_window_t>(window.winId()))
        : QString();
}

#endif // VELLUMBRA_HAVE_XCB

} // namespace

QString blendingShortfall(const QWidget &window)
{
    // Every Wayland compositor blends a surface's alpha channel; so do the other platforms'
    // window systems, where the toolkit gives the window one.
#ifdef VELLUMBRA_HAVE_XCB
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return x11Shortfall(window);
#else
    Q_UNUSED(window)
#endif
    return {};
}

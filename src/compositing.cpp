#include "compositing.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#ifdef VELLUMBRA_HAVE_XCB
#include "x11connection.h"

#include <xcb/composite.h>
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

// Whether a compositing manager draws the screen's windows itself: it has the server keep
// every child of the root window off the screen, and only for such a window does the server
// name a pixmap of its contents. The window asked about is a probe of the root's own depth,
// mapped for that one request out of sight: the server keeps a window off the screen by
// itself where its depth differs from its parent's (the program's 32-bit window), compositor
// or not. A window manager can own the compositing selection and yet not composite (KWin 6
// with its compositing off).
bool rootChildrenRedirected(xcb_connection_t *connection, const xcb_screen_t &screen)
{
    const xcb_query_extension_reply_t *composite
        = xcb_get_extension_data(connection, &xcb_composite_id);
    if (composite == nullptr || composite->present == 0)
        return false;
    const XcbReply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
        connection, xcb_composite_query_version(connection, 0, 2), nullptr));
    if (!version || (version->major_version == 0 && version->minor_version < 2))
        return true; // cannot tell
    const xcb_window_t probe = xcb_generate_id(connection);
    const uint32_t overrideRedirect = 1;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen.root, -16, -16, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    xcb_map_window(connection, probe);
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    const XcbReply<xcb_generic_error_t> error(xcb_request_check(
        connection, xcb_composite_name_window_pixmap_checked(connection, probe, pixmap)));
    if (!error)
        xcb_free_pixmap(connection, pixmap);
    xcb_destroy_window(connection, probe);
    xcb_flush(connection);
    return !error;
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
    const bool owned = owner && owner->owner != XCB_NONE;
    const bool idleOwner = owned && !rootChildrenRedirected(connection, *screen);
    const bool argb = hasArgbVisual(*screen);
    if (owned && !idleOwner && argb)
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
    if (idleOwner)
        why = QStringLiteral("the compositing manager that owns %1 does not composite; "
                             "turn its compositing on")
                  .arg(QLatin1String(selection));
    else if (!argb && !owned)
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

#include "compositing.h"

#include <cstdlib>
#include <memory>

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#ifdef VELLUMBRA_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

QByteArray &x11DisplayName()
{
    static QByteArray name;
    return name;
}

#ifdef VELLUMBRA_HAVE_XCB

// xcb hands out its replies with malloc().
struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template<typename T> using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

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
    const Reply<xcb_get_geometry_reply_t> geometry(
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
    const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(selection.size()),
                        selection.constData()),
        nullptr));
    if (!atom)
        return {};
    const Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr));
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
    const auto id = static_cast<xcb_window_t>(window.winId());
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#if QT_CONFIG(xcb)
    if (const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return x11Shortfall(x11->connection(), id);
#endif
    return {};
#else
    // Qt 5 keeps its connection behind private headers: ask the same display on one of our own.
    const QByteArray &name = x11DisplayName();
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(
        xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr));
    if (xcb_connection_has_error(connection.get()) != 0)
        return {};
    return x11Shortfall(connection.get(), id);
#endif
}

#endif // VELLUMBRA_HAVE_XCB

} // namespace

void setX11DisplayName(const QString &name)
{
    x11DisplayName() = name.toLocal8Bit();
}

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

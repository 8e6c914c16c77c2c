#include "x11connection.h"

#include <QByteArray>
#include <QGuiApplication>

#include <algorithm>

#if QT_VERSION >= QT_VERSION_CHECK(6, 2, 0) && QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#define VELLUMBRA_TOOLKIT_X11_CONNECTION
#endif

namespace {

QByteArray &displayName()
{
    static QByteArray name;
    return name;
}

} // namespace

void setX11DisplayName(const QString &name)
{
    displayName() = name.toLocal8Bit();
}

#ifdef VELLUMBRA_HAVE_XCB
namespace {

// Qt 5 hands out its connection only through its private headers.
xcb_connection_t *ownConnection()
{
    struct Disconnect {
        void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
    };
    static const std::unique_ptr<xcb_connection_t, Disconnect> own(
        xcb_connect(displayName().isEmpty() ? nullptr : displayName().constData(), nullptr));
    return xcb_connection_has_error(own.get()) == 0 ? own.get() : nullptr;
}

} // namespace

xcb_connection_t *x11Connection()
{
#ifdef VELLUMBRA_TOOLKIT_X11_CONNECTION
    if (qGuiApp != nullptr) {
        if (const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            return x11->connection();
    }
#endif
    return ownConnection();
}

xcb_atom_t x11Atom(xcb_connection_t *connection, const QByteArray &name)
{
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
        nullptr));
    return reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

QByteArray x11Property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property,
                       xcb_atom_t type, uint32_t maxBytes)
{
    // The length is asked for in 32-bit units.
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, (maxBytes + 3) / 4),
        nullptr));
    if (reply == nullptr)
        return {};
    const int length
        = std::min(xcb_get_property_value_length(reply.get()), static_cast<int>(maxBytes));
    return {static_cast<const char *>(xcb_get_property_value(reply.get())), length};
}
#endif // VELLUMBRA_HAVE_XCB

#include "x11connection.h"

#include <QByteArray>
#include <QGuiApplication>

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
#endif // VELLUMBRA_HAVE_XCB

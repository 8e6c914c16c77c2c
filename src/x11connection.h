#ifndef X11CONNECTION_H
#define X11CONNECTION_H

#include <QString>

// What the program asks of its X server itself, where the toolkit runs on X11.

// The X display given with -display; empty, the default, stands for the one DISPLAY names.
void setX11DisplayName(const QString &name);

#ifdef VELLUMBRA_HAVE_XCB
#include <QByteArray>

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

// The toolkit's own connection to the X server where it hands it out (Qt 6, once the
// application object exists); otherwise one of the program's own to the same display, opened
// at the first call and kept for the program's life: an X server whose last client leaves
// resets, and would refuse the toolkit's connection that follows at once. Null where the
// server cannot be reached.
xcb_connection_t *x11Connection();

// The atom of that name on the connection's server; XCB_ATOM_NONE where it cannot be had.
xcb_atom_t x11Atom(xcb_connection_t *connection, const QByteArray &name);

// The value of a window's property of that type, up to maxBytes of it; empty where the
// window has no such property.
QByteArray x11Property(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property,
                       xcb_atom_t type, uint32_t maxBytes);

// xcb hands out its replies with malloc().
struct FreeXcbReply {
    void operator()(void *reply) const { std::free(reply); }
};
template<typename Reply> using XcbReply = std::unique_ptr<Reply, FreeXcbReply>;
#endif // VELLUMBRA_HAVE_XCB

#endif // X11CONNECTION_H

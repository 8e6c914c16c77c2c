#ifndef DESKTOP_P_H
#define DESKTOP_P_H

// What desktop.cpp asks of an X server, for the tests to ask of servers of their own.

#include "desktopfacts.h"

#ifdef VELLUMBRA_HAVE_XCB
#include <xcb/xcb.h>

// The facts about the window's X screen, asked over the connection the window was made on;
// alphaChannel, where given, says whether the window has one.
X11Facts x11Facts(xcb_connection_t *connection, xcb_window_t window, bool *alphaChannel = nullptr);
#endif

#endif // DESKTOP_P_H

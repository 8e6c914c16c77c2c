#ifndef PLATFORMSETUP_H
#define PLATFORMSETUP_H

#include <QString>

// How the program starts and ends its toolkit session on each window system.

// Before the application object exists: the window draws with the raster engine only, so ask
// the toolkit not to load the system's OpenGL stack for it wherever it offers a quiet way.
// What the user has set in the environment stays as it is. Qt 5 is also asked to scale the
// window to the X resources' resolution of its display (see setX11DisplayName()), as Qt 6
// does by itself.
void prepareRasterOnlyStart();

// Runs the application's event loop, with the windows shown, and returns its status. On
// Wayland it does not return: it ends the process with that status when the loop ends, and
// with 0 when a window is closed (by the compositor, or as the program quits), so that the
// toolkit never takes a window or its connection to the compositor down.
int runEventLoop();

#endif // PLATFORMSETUP_H

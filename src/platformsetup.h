#ifndef PLATFORMSETUP_H
#define PLATFORMSETUP_H

#include <QString>

// How the program starts its toolkit session on each window system.

// Before the application object exists: the window draws with the raster engine only, so ask
// the toolkit not to load the system's OpenGL stack for it wherever it offers a quiet way.
// What the user has set in the environment stays as it is. Qt 5 is also asked to scale the
// window to the X resources' resolution of its display (see setX11DisplayName() in desktop.h), as
// Qt 6 does by itself.
void prepareRasterOnlyStart();

#endif // PLATFORMSETUP_H

#ifndef ENDING_H
#define ENDING_H

#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

// Runs the application's event loop with the window shown, until the program ends, and
// returns the loop's status. The program ends with 0 too where the window goes by other
// means than the toolkit's: destroyed by another X11 client (the toolkit would go on running
// with no window at all), or closed by the Wayland compositor. On Wayland this does not
// return: it ends the process itself once the loop ends, so that the toolkit never takes a
// window or its connection to the compositor down.
int runUntilEnd(const QWidget &window);

#endif // ENDING_H

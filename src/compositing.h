#ifndef COMPOSITING_H
#define COMPOSITING_H

#include <QString>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

// Why the window system will not blend the window's translucent pixels with what lies
// beneath it, as one line for a person to read; empty where it blends them. On X11 that
// takes a compositing manager on the window's screen (KWin's own word where it owns the
// screen's compositing selection) and a 32-bit visual with an alpha channel; a compositing
// manager can start or stop at any time, so this asks each time it is called.
QString blendingShortfall(const QWidget &window);

#endif // COMPOSITING_H

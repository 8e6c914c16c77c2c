#ifndef DESKTOP_H
#define DESKTOP_H

#include "desktopfacts.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

QT_BEGIN_NAMESPACE
class QByteArray;
class QWidget;
class QWindow;
QT_END_NAMESPACE

// What the program asks of the desktop it runs on, beyond what the toolkit asks for it.

// The X display given with -display; empty, the default, stands for the one DISPLAY names.
// Set before the application object exists.
void setX11DisplayName(const QString &name);

// Whether the toolkit runs on Wayland, where a client cannot place its own window: only the
// compositor moves it.
bool onWayland();

// Whether the X resources give a resolution (Xft.dpi, as xrdb sets it). Asked before the
// application object exists, of the display given above.
bool x11ResourcesGiveResolution();

// Under Xwayland the compositor places an X11 client's windows as it likes (sway ignores
// their own position requests), but carries out a move handed to the window manager.
bool windowManagerMovesWindows();

// Hands a left-button drag of the window over to the window manager, as if it had begun at
// pressedAt (a screen position of the toolkit's): the window manager then moves the window by
// the pointer's whole way from the press, until the left button is released. False where it
// could not be handed over.
bool handDragToWindowManager(QWindow *window, QPoint pressedAt);

// Whether a native event of the toolkit's says that another client destroyed the window
// (xdotool windowclose does on X11).
bool isWindowDestroyedEvent(const QByteArray &eventType, const void *message,
                            const QWidget &window);

// Gathers the facts about the desktop the window is shown on. The X server is asked at once,
// every request sent before any reply is read; KWin is asked over the session bus without
// waiting, and for a second at most: done is called from the event loop once the facts are
// in. A compositing manager can start or stop at any time, so each call asks afresh.
void gatherDesktopFacts(const QWidget &window, QObject *context,
                        const std::function<void(const DesktopFacts &)> &done);

// Watches the window's frames. After the frame of the switch to a translucent background has
// gone to the window system, never before, it says on standard error why the desktop cannot
// show through, where it cannot. With report on it also prints the facts on standard output,
// after the first frame and after the switch's.
class DesktopWatch : public QObject {
public:
    DesktopWatch(QWidget &window, bool report);
    ~DesktopWatch() override;
    Q_DISABLE_COPY_MOVE(DesktopWatch)

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void afterFrame(bool switched);

    QWidget &window;
    bool report;
    bool shownSeen = false;
    bool switchSeen = false;
};

#endif // DESKTOP_H

#ifndef WINDOWINPUT_H
#define WINDOWINPUT_H

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

// Sends mouse input to a top-level widget the way the window system delivers it: through
// its native window, so that the toolkit picks the child under the cursor, honours
// transparency for mouse events, keeps the implicit grab of a press and propagates what a
// child ignores.
class WindowInput {
public:
    explicit WindowInput(QWidget *window) : window(window) { }

    void send(QEvent::Type type, QPoint pos, QPoint screenPos, Qt::MouseButton button,
              Qt::MouseButtons buttons) const
    {
        QMouseEvent event(type, pos, screenPos, button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window->windowHandle(), &event);
    }
    void send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) const
    {
        send(type, pos, window->mapToGlobal(pos), button, buttons);
    }

private:
    QWidget *window;
};

#endif // WINDOWINPUT_H

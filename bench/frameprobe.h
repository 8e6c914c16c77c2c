#ifndef FRAMEPROBE_H
#define FRAMEPROBE_H

#include <QCoreApplication>
#include <QEvent>
#include <QPlatformSurfaceEvent>
#include <QWidget>
#include <QWindow>

#include <functional>

// Watches a shown top-level widget for frames: an expose or update request of its native
// window in whose handling the widget was painted, which ends with the backing store's
// flush to the window system. Also counts what a switch must not cause: hides of the
// widget and the destruction of its native surface.
class FrameProbe : public QObject {
public:
    explicit FrameProbe(QWidget *widget) : widget(widget), window(widget->windowHandle())
    {
        widget->installEventFilter(this);
        window->installEventFilter(this);
    }

    std::function<void()> onFrame;
    int frames = 0;
    int hides = 0;
    int surfacesDestroyed = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Paint:
            painted = painted || watched == widget;
            return false;
        case QEvent::Hide:
            hides += watched == widget ? 1 : 0;
            return false;
        case QEvent::PlatformSurface:
            if (static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
                ++surfacesDestroyed;
            return false;
        // The window system's expose reaches the native window; the widget posts its
        // update requests to itself.
        case QEvent::Expose:
        case QEvent::UpdateRequest:
            break;
        default:
            return false;
        }
        if (forwarding)
            return false;
        // Let the receiver handle the event now, so that the frame is flushed when this returns.
        forwarding = true;
        painted = false;
        QCoreApplication::sendEvent(watched, event);
        forwarding = false;
        if (painted) {
            ++frames;
            if (onFrame)
                onFrame();
        }
        return true;
    }

private:
    QWidget *widget;
    QWindow *window;
    bool forwarding = false;
    bool painted = false;
};

#endif // FRAMEPROBE_H

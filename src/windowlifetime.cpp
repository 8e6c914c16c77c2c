#include "windowlifetime.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define VELLUMBRA_XCB
#endif

EndOnWindowDestroyed::EndOnWindowDestroyed(const QWidget &window) : window(window)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

EndOnWindowDestroyed::~EndOnWindowDestroyed()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
bool EndOnWindowDestroyed::nativeEventFilter(const QByteArray &eventType, void *message,
                                             qintptr * /*result*/)
#else
bool EndOnWindowDestroyed::nativeEventFilter(const QByteArray &eventType, void *message,
                                             long * /*result*/)
#endif
{
#ifdef VELLUMBRA_XCB
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & ~0x80) == XCB_DESTROY_NOTIFY
        && static_cast<const xcb_destroy_notify_event_t *>(message)->window == window.winId())
        QCoreApplication::exit(0);
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false;
}

int endProgram(int status)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 5's Wayland plugin can deadlock while it closes its connection (one of its event
    // threads waits for a read that never comes), and the program would live on with no
    // window. The window is gone and nothing is left to save: end the process here.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
#endif
    return status;
}

#ifndef WINDOWLIFETIME_H
#define WINDOWLIFETIME_H

#include <QAbstractNativeEventFilter>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

// Another X11 client can destroy the window (xdotool windowclose does), and the toolkit then
// goes on running with no window at all. While this lives, that ends the event loop with
// status 0, as if the window had been closed. Elsewhere than on X11 it does nothing.
class EndOnWindowDestroyed : public QAbstractNativeEventFilter {
public:
    explicit EndOnWindowDestroyed(const QWidget &window);
    ~EndOnWindowDestroyed() override;
    EndOnWindowDestroyed(const EndOnWindowDestroyed &) = delete;
    EndOnWindowDestroyed &operator=(const EndOnWindowDestroyed &) = delete;
    EndOnWindowDestroyed(EndOnWindowDestroyed &&) = delete;
    EndOnWindowDestroyed &operator=(EndOnWindowDestroyed &&) = delete;

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
#else
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;
#endif

private:
    const QWidget &window;
};

// Returns the program's exit status once the window is gone, or ends the process with it
// where the toolkit could not be left to end on its own.
int endProgram(int status);

#endif // WINDOWLIFETIME_H

#include "ending.h"

#include "desktop.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

// GCC says so with a macro, Clang with a feature test (the toolkit defines a stand-in for
// the test that always fails, so ask GCC's way first).
#ifdef __SANITIZE_ADDRESS__
#define VELLUMBRA_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLUMBRA_ASAN
#endif
#endif
#ifdef VELLUMBRA_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Ends the process without the toolkit's teardown: nothing is left to save, and the
// compositor frees what the connection held as it closes.
[[noreturn]] void endProcess(int status)
{
#ifdef VELLUMBRA_ASAN
    // Ending here skips the leak check at exit: run it now. What the toolkit holds is still
    // reachable, so only what the program lost shows.
    __lsan_do_leak_check();
#endif
    std::fflush(nullptr);
    std::_Exit(status);
}

// Another client's destroy of the window ends the event loop as a close would.
class EndOnWindowDestroyed : public QAbstractNativeEventFilter {
public:
    explicit EndOnWindowDestroyed(const QWidget &window) : window(window) { }

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    bool nativeEventFilter(const QByteArray &eventType, void *message,
                           qintptr * /*result*/) override
#else
    bool nativeEventFilter(const QByteArray &eventType, void *message, long * /*result*/) override
#endif
    {
        if (isWindowDestroyedEvent(eventType, message, window))
            QCoreApplication::exit(0);
        return false;
    }

private:
    const QWidget &window;
};

// A window closed by the compositor, or by the toolkit as the program quits, ends the
// program with 0 there and then, before the toolkit takes the window down.
class CloseEndsProcess : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && event->spontaneous()
            && qobject_cast<QWindow *>(watched) != nullptr)
            endProcess(0);
        return false;
    }
};

} // namespace

int runUntilEnd(const QWidget &window)
{
    EndOnWindowDestroyed endOnDestroyed(window);
    QCoreApplication::instance()->installNativeEventFilter(&endOnDestroyed);
    if (!onWayland()) {
        const int status = QApplication::exec();
        QCoreApplication::instance()->removeNativeEventFilter(&endOnDestroyed);
        return status;
    }

    // The toolkit's Wayland plugin reads the compositor's events in two threads of its own:
    // one for the frame callbacks, one for the rest. Taking a window down while its last
    // frame callback arrives races with the first thread: the callback is destroyed twice, or
    // handled for a window already gone, and the process aborts. Stopping the threads as the
    // application object goes can leave one of them holding its turn to read, and the other
    // waits for that turn for ever inside the Wayland library: the process hangs. So on
    // Wayland the program ends before the toolkit takes anything down.
    CloseEndsProcess closeEndsProcess;
    QCoreApplication::instance()->installEventFilter(&closeEndsProcess);
    endProcess(QApplication::exec());
}

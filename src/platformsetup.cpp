#include "platformsetup.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QString>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

// GCC says so with a macro, Clang with a feature test (the toolkit defines a stand-in for
// the test that always fails, so ask GCC's way first).
#if defined(__SANITIZE_ADDRESS__)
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

void setUnlessSet(const char *name, const QByteArray &value)
{
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, value);
}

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

void prepareRasterOnlyStart()
{
    // Qt 5 gives every top-level widget a surface that can take OpenGL content; creating such
    // a window loads GLX on X11 and EGL on Wayland, and with them Mesa's drivers.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    // The Wayland plugin loads EGL, and with it Mesa's drivers, only to ask whether the
    // window's decorations can be drawn with it; this window is frameless and has none.
    setUnlessSet("QT_WAYLAND_DISABLE_WINDOWDECORATION", "1");
}

int runEventLoop()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return QApplication::exec();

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

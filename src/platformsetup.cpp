#include "platformsetup.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QString>
#include <QWindow>

#include <algorithm>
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

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0) && defined(VELLUMBRA_HAVE_XCB)
#include "x11connection.h"
#define VELLUMBRA_QT5_X11_SCALING
#endif

namespace {

#ifdef VELLUMBRA_QT5_X11_SCALING
// Whether the X resources give a resolution (Xft.dpi, as xrdb sets it on the first screen's
// root window).
bool x11ResourcesGiveResolution()
{
    xcb_connection_t *connection = x11Connection();
    if (connection == nullptr)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // A resource database has a few kilobytes; ask for up to 4 MB of it.
    const QByteArray resources
        = x11Property(connection, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 4 << 20);
    const auto lines = resources.split('\n');
    return std::any_of(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
        const int colon = line.indexOf(':');
        return colon > 0 && line.left(colon).trimmed() == "Xft.dpi"
            && line.mid(colon + 1).trimmed().toDouble() > 0;
    });
}
#endif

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
#ifdef VELLUMBRA_QT5_X11_SCALING
    // Qt 6 scales every window by the exact factor of the resolution that the X resources give
    // (Xft.dpi), and by none where they give none; Qt 5 scales only when asked, and otherwise
    // draws the text at that resolution in an unscaled window, too small for it. Asked, it also
    // scales by the X server's physical resolution where the resources give none: so ask only
    // where they give one. The toolkit's own variables (QT_ENABLE_HIGHDPI_SCALING,
    // QT_SCALE_FACTOR_ROUNDING_POLICY) still win.
    if (x11ResourcesGiveResolution()) {
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
            Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    }
#endif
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

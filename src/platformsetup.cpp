#include "platformsetup.h"

#include "desktop.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

namespace {

void setUnlessSet(const char *name, const QByteArray &value)
{
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, value);
}

} // namespace

void prepareRasterOnlyStart()
{
    // Qt 5 gives every top-level widget a surface that can take OpenGL content; creating such
    // a window loads GLX on X11 and EGL on Wayland, and with them Mesa's drivers.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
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

#include "platformsetup.h"
#include "vellumbra.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define VELLUMBRA_XCB
#endif

namespace {

// The toolkit options people use with this program. The toolkit takes them (and every other
// option it knows) out of the arguments itself; they are declared here only so that the
// first look at the arguments skips their values and the help can list them.
struct ToolkitOption {
    const char *name;
    const char *valueName;
    const char *description;
};
constexpr std::array<ToolkitOption, 3> toolkitOptions {{
    {"style", "style", "Draws the widgets in this style, for instance Fusion or Windows."},
    {"platform", "name", "Uses this platform plugin, for instance xcb, wayland or offscreen."},
    {"display", "display", "Connects to this X display, for instance :0."},
}};

constexpr int usageError = 2;

QString optionLine(const QString &synopsis, const char *description)
{
    return QStringLiteral("  %1%2\n").arg(synopsis, -22).arg(QLatin1String(description));
}

QString helpText(const QCommandLineParser &parser)
{
    QString text = QStringLiteral("Usage: %1 [options]\n%2\n\nOptions:\n")
                       .arg(QLatin1String(VELLUMBRA_NAME), parser.applicationDescription());
    text += optionLine(QStringLiteral("-h, --help"), "Shows this help and exits.");
    text += optionLine(QStringLiteral("-v, --version"), "Shows the version and exits.");
    text += QLatin1String("\nToolkit options (these and every other option of the toolkit):\n");
    for (const ToolkitOption &option : toolkitOptions)
        text += optionLine(QStringLiteral("-%1 <%2>")
                               .arg(QLatin1String(option.name), QLatin1String(option.valueName)),
                           option.description);
    return text;
}

// Answers --help and --version, before the toolkit is started: they need no display. Any
// other argument is left for the toolkit and for the second look, after it.
std::optional<int> answerInformationRequest(QCommandLineParser &parser, int argc, char **argv)
{
    const QCommandLineOption help(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList {QStringLiteral("v"), QStringLiteral("version")});
    parser.setApplicationDescription(
        QStringLiteral("Shows a frameless, always-on-top window with a translucent light-green\n"
                       "picture. The button, or a right-button release on the window, switches\n"
                       "its background to per-pixel translucency; the second time it ends the\n"
                       "program. Drag the window with the left mouse button."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(help);
    parser.addOption(version);
    for (const ToolkitOption &option : toolkitOptions) {
        parser.addOption(QCommandLineOption(QLatin1String(option.name), QString(),
                                            QLatin1String(option.valueName)));
    }

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments += QString::fromLocal8Bit(argv[i]);
    parser.parse(arguments);
    if (parser.isSet(help)) {
        std::fputs(qPrintable(helpText(parser)), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", VELLUMBRA_NAME, VELLUMBRA_VERSION);
        return 0;
    }
    return std::nullopt;
}

// Whatever the toolkit left in the arguments is neither its own nor the program's.
bool acceptsRemainingArguments(QCommandLineParser &parser)
{
    QString error;
    if (!parser.parse(QCoreApplication::arguments()))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error
            = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
    if (error.isEmpty())
        return true;
    std::fprintf(stderr, "%s: %s Try '%s --help'.\n", VELLUMBRA_NAME, qPrintable(error),
                 VELLUMBRA_NAME);
    return false;
}

#ifdef VELLUMBRA_XCB
// Another X11 client can destroy the window (xdotool windowclose does), and the toolkit then
// goes on running with no window at all. End the program as if the window had been closed.
class WindowDestroyedFilter : public QAbstractNativeEventFilter {
public:
    explicit WindowDestroyedFilter(const QWidget *window) : window(window) { }

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    bool nativeEventFilter(const QByteArray &eventType, void *message,
                           qintptr * /*result*/) override
#else
    bool nativeEventFilter(const QByteArray &eventType, void *message, long * /*result*/) override
#endif
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & ~0x80) == XCB_DESTROY_NOTIFY
            && static_cast<const xcb_destroy_notify_event_t *>(message)->window == window->winId())
            QCoreApplication::exit(0);
        return false;
    }

private:
    const QWidget *window;
};
#endif

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral(VELLUMBRA_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELLUMBRA_VERSION));
    QCommandLineParser parser;
    if (const std::optional<int> status = answerInformationRequest(parser, argc, argv))
        return *status;

    prepareRasterOnlyStart();
    QApplication app(argc, argv);
    if (!acceptsRemainingArguments(parser))
        return usageError;
    int status = 0;
    {
        Vellumbra window;
#ifdef VELLUMBRA_XCB
        WindowDestroyedFilter destroyedFilter(&window);
        QCoreApplication::instance()->installNativeEventFilter(&destroyedFilter);
#endif
        window.show();
        status = runEventLoop();
    }
    return status;
}

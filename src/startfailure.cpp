#include "startfailure.h"

#include "commandline.h"

#include <QLatin1String>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

// The toolkit's plugin loader names each plugin it tried, in its category, and the fatal
// message lists those it has. Both are the same in Qt 5.15 and Qt 6.
constexpr QLatin1String pluginCategory("qt.qpa.plugin");

struct Attempt {
    QString plugin;
    bool installed = true;
    QString how; // the words that name the attempt: "-platform wayland"
    QString choose; // how to choose another plugin: "-platform" or "QT_QPA_PLATFORM="
};

QString firstPlugin(const QString &choice)
{
    // "wayland:option;xcb" tries wayland, with an option, then xcb.
    return choice.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0).toLower();
}

Attempt attemptOf(const StartRequest &request, const std::vector<ToolkitMessage> &messages,
                  const QStringList &installed)
{
    Attempt attempt;
    const QRegularExpression named(QStringLiteral("platform plugin \"([^\"]*)\""));
    for (const ToolkitMessage &message : messages) {
        const QRegularExpressionMatch match = named.match(message.text);
        if (QLatin1String(message.category) == pluginCategory && match.hasMatch()) {
            attempt.plugin = match.captured(1);
            attempt.installed = message.text.contains(QLatin1String("even though it was found"));
        }
    }
    if (!request.platformArgument.isEmpty()) {
        if (attempt.plugin.isEmpty())
            attempt.plugin = firstPlugin(request.platformArgument);
        attempt.how = QStringLiteral("-platform ") + request.platformArgument;
        attempt.choose = QStringLiteral("-platform ");
    } else if (!request.platformVariable.isEmpty()) {
        if (attempt.plugin.isEmpty())
            attempt.plugin = firstPlugin(request.platformVariable);
        attempt.how = QStringLiteral("QT_QPA_PLATFORM=") + request.platformVariable;
        attempt.choose = QStringLiteral("QT_QPA_PLATFORM=");
    } else {
        attempt.how = QStringLiteral("Qt's default platform, ") + attempt.plugin;
        attempt.choose = QStringLiteral("QT_QPA_PLATFORM=");
    }
    if (!installed.isEmpty())
        attempt.installed = installed.contains(attempt.plugin);
    return attempt;
}

QStringList installedPlugins(const QString &fatalMessage)
{
    const QRegularExpression list(QStringLiteral("Available platform plugins are: ([^\\n]*)\\."));
    const QRegularExpressionMatch match = list.match(fatalMessage);
    if (!match.hasMatch())
        return {};
    return match.captured(1).split(QStringLiteral(", "));
}

QString xcbFailure(const StartRequest &request, const Attempt &attempt)
{
    if (!request.displayArgument.isEmpty() || !request.xDisplay.isEmpty()) {
        const bool given = !request.displayArgument.isEmpty();
        return QStringLiteral("cannot connect to the X display \"%1\" (from %2; tried %3); set "
                              "%4 to the display of a running X server")
            .arg(given ? request.displayArgument : request.xDisplay,
                 QLatin1String(given ? "-display" : "DISPLAY"), attempt.how,
                 QLatin1String(given ? "-display" : "DISPLAY"));
    }
    if (request.waylandDisplay.isEmpty())
        return QStringLiteral("no display: neither DISPLAY nor WAYLAND_DISPLAY is set (tried %1); "
                              "set DISPLAY to an X server's display, or WAYLAND_DISPLAY to a "
                              "Wayland compositor's socket with %2wayland")
            .arg(attempt.how, attempt.choose);
    return QStringLiteral(
               "no X display: DISPLAY is not set (tried %1); set DISPLAY, or use %2wayland "
               "for the Wayland compositor at WAYLAND_DISPLAY=%3")
        .arg(attempt.how, attempt.choose, request.waylandDisplay);
}

QString waylandFailure(const StartRequest &request, const Attempt &attempt)
{
    if (request.waylandDisplay.isEmpty())
        return QStringLiteral("no Wayland compositor: WAYLAND_DISPLAY is not set and none answers "
                              "at its default, \"wayland-0\" (tried %1); set WAYLAND_DISPLAY to a "
                              "running compositor's socket, or use %2xcb with DISPLAY for X11")
            .arg(attempt.how, attempt.choose);
    return QStringLiteral("cannot connect to the Wayland compositor \"%1\" (from WAYLAND_DISPLAY; "
                          "tried %2); set WAYLAND_DISPLAY to a running compositor's socket, or "
                          "use %3xcb with DISPLAY for X11")
        .arg(request.waylandDisplay, attempt.how, attempt.choose);
}

std::mutex reportMutex;
StartFailureReport *activeReport = nullptr;
QtMessageHandler handedOver = nullptr;

} // namespace

StartRequest StartRequest::fromProcess(const CommandLine &commandLine)
{
    StartRequest request;
    request.platformArgument = commandLine.platformArgument();
    request.displayArgument = commandLine.displayArgument();
    request.platformVariable = qEnvironmentVariable("QT_QPA_PLATFORM");
    request.xDisplay = qEnvironmentVariable("DISPLAY");
    request.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    return request;
}

QString describeStartFailure(const StartRequest &request,
                             const std::vector<ToolkitMessage> &messages,
                             const QString &fatalMessage)
{
    const QStringList installed = installedPlugins(fatalMessage);
    const Attempt attempt = attemptOf(request, messages, installed);
    QString reason;
    if (attempt.plugin.isEmpty())
        reason = QStringLiteral("Qt could not start on any window system; set DISPLAY or "
                                "WAYLAND_DISPLAY, or choose a platform plugin with -platform or "
                                "QT_QPA_PLATFORM");
    else if (!attempt.installed)
        reason = QStringLiteral("no platform plugin \"%1\" (tried %2); set -platform or "
                                "QT_QPA_PLATFORM to one of: %3")
                     .arg(attempt.plugin, attempt.how,
                          installed.isEmpty() ? QStringLiteral("xcb, wayland")
                                              : installed.join(QStringLiteral(", ")));
    else if (attempt.plugin == QLatin1String("xcb"))
        reason = xcbFailure(request, attempt);
    else if (attempt.plugin.startsWith(QLatin1String("wayland")))
        reason = waylandFailure(request, attempt);
    else
        reason = QStringLiteral("the platform plugin \"%1\" could not start (tried %2); choose "
                                "another, for instance %3xcb or %3wayland")
                     .arg(attempt.plugin, attempt.how, attempt.choose);
    return QStringLiteral(VELLUMBRA_NAME ": ") + reason;
}

StartFailureReport::StartFailureReport(StartRequest request) : request(std::move(request))
{
    const std::lock_guard<std::mutex> lock(reportMutex);
    activeReport = this;
    handedOver = qInstallMessageHandler(handleMessage);
}

StartFailureReport::~StartFailureReport()
{
    dismiss();
}

void StartFailureReport::dismiss()
{
    std::vector<ToolkitMessage> messages;
    {
        const std::lock_guard<std::mutex> lock(reportMutex);
        if (activeReport != this)
            return;
        qInstallMessageHandler(handedOver);
        activeReport = nullptr;
        messages.swap(heldBack);
    }
    const auto text
        = [](const QByteArray &bytes) { return bytes.isNull() ? nullptr : bytes.constData(); };
    for (const ToolkitMessage &message : messages) {
        const QMessageLogContext context(text(message.file), message.line, text(message.function),
                                         text(message.category));
        handedOver(message.type, context, message.text);
    }
}

void StartFailureReport::handleMessage(QtMsgType type, const QMessageLogContext &context,
                                       const QString &text)
{
    std::unique_lock<std::mutex> lock(reportMutex);
    if (activeReport == nullptr) {
        const QtMessageHandler next = handedOver;
        lock.unlock();
        next(type, context, text);
        return;
    }
    if (type != QtFatalMsg) {
        activeReport->heldBack.push_back(
            {type, context.category, context.file, context.line, context.function, text});
        return;
    }
    // The toolkit would abort now, with nothing of ours to save: end with our own line.
    const QString line = describeStartFailure(activeReport->request, activeReport->heldBack, text);
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(nullptr);
    std::_Exit(status);
}

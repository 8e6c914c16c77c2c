#include "startfailure.h"

#include "commandline.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLatin1String>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

struct Attempt {
    QString plugin;
    QString how; // the words that name the attempt: "-platform wayland"
    QString choose; // how to choose another plugin: "-platform " or "QT_QPA_PLATFORM="
};

QString firstPlugin(const QString &choice)
{
    // "wayland:option;xcb" tries wayland, with an option, then xcb.
    return choice.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0).toLower();
}

Attempt attemptOf(const StartRequest &request, const std::vector<ToolkitMessage> &messages)
{
    Attempt attempt;
    // Only the plugin loader knows which plugin it tried last, the default one included; it
    // names it, quoted, in its category (Qt 5.15 and Qt 6 alike).
    const QRegularExpression named(QStringLiteral("\"([^\"]+)\""));
    for (const ToolkitMessage &message : messages) {
        const QRegularExpressionMatch match = named.match(message.text);
        if (message.category == "qt.qpa.plugin" && match.hasMatch())
            attempt.plugin = match.captured(1);
    }
    const bool argument = !request.platformArgument.isEmpty();
    const QString &choice = argument ? request.platformArgument : request.platformVariable;
    if (attempt.plugin.isEmpty())
        attempt.plugin = firstPlugin(choice);
    attempt.choose = QLatin1String(argument ? "-platform " : "QT_QPA_PLATFORM=");
    attempt.how = choice.isEmpty() ? QStringLiteral("Qt's default platform, ") + attempt.plugin
                                   : attempt.choose + choice;
    return attempt;
}

QString xcbFailure(const StartRequest &request, const Attempt &attempt)
{
    if (!request.displayArgument.isEmpty() || !request.xDisplay.isEmpty()) {
        const bool given = !request.displayArgument.isEmpty();
        return QStringLiteral("cannot connect to the X display \"%1\" (from %2; tried %3); set "
                              "%2 to the display of a running X server")
            .arg(given ? request.displayArgument : request.xDisplay,
                 QLatin1String(given ? "-display" : "DISPLAY"), attempt.how);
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
    const QString x11 = QStringLiteral(", or use %1xcb with DISPLAY for X11").arg(attempt.choose);
    const QString socket
        = request.waylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : request.waylandDisplay;
    // libwayland looks for a socket named by a relative path in XDG_RUNTIME_DIR only.
    if (!QDir::isAbsolutePath(socket) && !QDir::isAbsolutePath(request.runtimeFolder))
        return QStringLiteral("no Wayland compositor: XDG_RUNTIME_DIR is not set or not a full "
                              "path, so its socket \"%1\" cannot be found (tried %2); set "
                              "XDG_RUNTIME_DIR to the folder of the compositor's socket, "
                              "usually /run/user/$(id -u)")
                   .arg(socket, attempt.how)
            + x11;
    if (request.waylandDisplay.isEmpty())
        return QStringLiteral("no Wayland compositor: WAYLAND_DISPLAY is not set and none answers "
                              "at its default, \"wayland-0\" (tried %1); set WAYLAND_DISPLAY to a "
                              "running compositor's socket")
                   .arg(attempt.how)
            + x11;
    return QStringLiteral("cannot connect to the Wayland compositor \"%1\" (from WAYLAND_DISPLAY; "
                          "tried %2); set WAYLAND_DISPLAY to a running compositor's socket")
               .arg(request.waylandDisplay, attempt.how)
        + x11;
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
    request.runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Where the toolkit's loader looks: a folder of platform plugins of their own, and the
    // "platforms" folder of each plugin folder.
    const QString platformFolder = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!platformFolder.isEmpty())
        request.pluginFolders << platformFolder;
    QStringList pluginFolders
        = qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    pluginFolders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
#else
    pluginFolders << QLibraryInfo::location(QLibraryInfo::PluginsPath);
#endif
    for (const QString &folder : std::as_const(pluginFolders))
        request.pluginFolders << folder + QStringLiteral("/platforms");
    return request;
}

QStringList installedPlatformPlugins(const QStringList &folders)
{
    QStringList installed;
    for (const QString &folder : folders) {
        const QDir plugins(folder);
        for (const QString &file : plugins.entryList(QDir::Files)) {
            const QJsonObject metaData = QPluginLoader(plugins.absoluteFilePath(file)).metaData();
            const QJsonArray keys = metaData.value(QLatin1String("MetaData"))
                                        .toObject()
                                        .value(QLatin1String("Keys"))
                                        .toArray();
            for (const QJsonValue &key : keys) {
                if (!installed.contains(key.toString(), Qt::CaseInsensitive))
                    installed << key.toString();
            }
        }
    }
    return installed;
}

QString describeStartFailure(const StartRequest &request,
                             const std::vector<ToolkitMessage> &messages,
                             const QStringList &installed)
{
    const Attempt attempt = attemptOf(request, messages);
    QString reason;
    if (attempt.plugin.isEmpty())
        reason = QStringLiteral("Qt could not start on any window system; set DISPLAY or "
                                "WAYLAND_DISPLAY, or choose a platform plugin with -platform or "
                                "QT_QPA_PLATFORM");
    else if (!installed.contains(attempt.plugin, Qt::CaseInsensitive))
        reason = QStringLiteral("no platform plugin \"%1\" (tried %2); set -platform or "
                                "QT_QPA_PLATFORM to one of: %3")
                     .arg(attempt.plugin, attempt.how,
                          installed.isEmpty() ? QStringLiteral("none, as none is installed in ")
                                  + request.pluginFolders.join(QStringLiteral(", "))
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
    // The toolkit would abort now, with nothing of ours to save: end with our own line. What
    // is logged while the plugins are read goes straight on.
    const StartRequest request = activeReport->request;
    const std::vector<ToolkitMessage> messages = std::move(activeReport->heldBack);
    activeReport = nullptr;
    lock.unlock();
    const QString line
        = describeStartFailure(request, messages, installedPlatformPlugins(request.pluginFolders));
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(nullptr);
    std::_Exit(status);
}

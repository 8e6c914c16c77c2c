#include "startfailure.h"

#include "commandline.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QRegularExpression>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

// What to say of an installed plugin that could not start: on X11 and Wayland, the display
// or socket it could not reach, from the request.
QString unreachable(const StartRequest &request, const QString &plugin, const QString &tried,
                    const QString &choose)
{
    const QString x11 = QStringLiteral(", or use %1xcb with DISPLAY for X11").arg(choose);
    if (plugin == QLatin1String("xcb")) {
        const bool given = !request.displayArgument.isEmpty();
        if (given || !request.xDisplay.isEmpty())
            return QStringLiteral("cannot connect to the X display \"%1\" (from %2; %3); set %2 "
                                  "to the display of a running X server")
                .arg(given ? request.displayArgument : request.xDisplay,
                     QLatin1String(given ? "-display" : "DISPLAY"), tried);
        if (request.waylandDisplay.isEmpty())
            return QStringLiteral("no display: neither DISPLAY nor WAYLAND_DISPLAY is set (%1); "
                                  "set DISPLAY to an X server's display, or WAYLAND_DISPLAY to a "
                                  "Wayland compositor's socket with %2wayland")
                .arg(tried, choose);
        return QStringLiteral("no X display: DISPLAY is not set (%1); set DISPLAY, or use "
                              "%2wayland for the Wayland compositor at WAYLAND_DISPLAY=%3")
            .arg(tried, choose, request.waylandDisplay);
    }
    if (!plugin.startsWith(QLatin1String("wayland")))
        return QStringLiteral("the platform plugin \"%1\" could not start (%2); choose another, "
                              "for instance %3xcb or %3wayland")
            .arg(plugin, tried, choose);
    const QString socket
        = request.waylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : request.waylandDisplay;
    // libwayland looks for a socket named by a relative path in XDG_RUNTIME_DIR only.
    if (!QDir::isAbsolutePath(socket) && !QDir::isAbsolutePath(request.runtimeFolder))
        return QStringLiteral("no Wayland compositor: XDG_RUNTIME_DIR is not set or not a full "
                              "path, so its socket \"%1\" cannot be found (%2); set "
                              "XDG_RUNTIME_DIR to the folder of the compositor's socket, usually "
                              "/run/user/$(id -u)%3")
            .arg(socket, tried, x11);
    if (request.waylandDisplay.isEmpty())
        return QStringLiteral("no Wayland compositor: WAYLAND_DISPLAY is not set and none answers "
                              "at its default, \"wayland-0\" (%1); set WAYLAND_DISPLAY to a "
                              "running compositor's socket%2")
            .arg(tried, x11);
    return QStringLiteral("cannot connect to the Wayland compositor \"%1\" (from WAYLAND_DISPLAY; "
                          "%2); set WAYLAND_DISPLAY to a running compositor's socket%3")
        .arg(socket, tried, x11);
}

std::mutex reportMutex;
StartFailureReport *activeReport = nullptr;
QtMessageHandler handedOver = nullptr;

// libwayland's errors, which it would write to standard error itself, as the toolkit's
// messages: held back while the toolkit starts, passed on after.
void waylandLog(const char *format, va_list arguments)
{
    std::array<char, 1024> text {};
    std::vsnprintf(text.data(), text.size(), format, arguments);
    QMessageLogger().warning("%s", QByteArray(text.data()).trimmed().constData());
}

} // namespace

StartRequest StartRequest::fromProcess(const CommandLine &commandLine)
{
    return {commandLine.platformArgument(),          commandLine.displayArgument(),
            qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("DISPLAY"),
            qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("XDG_RUNTIME_DIR")};
}

QStringList installedPlatformPlugins(const QStringList &folders)
{
    QStringList installed;
    for (const QString &folder : folders) {
        const QDir plugins(folder);
        for (const QString &file : plugins.entryList(QDir::Files)) {
            const QJsonObject metaData = QPluginLoader(plugins.absoluteFilePath(file)).metaData();
            const QJsonValue keys
                = metaData.value(QLatin1String("MetaData"))[QLatin1String("Keys")];
            for (const QJsonValue key : keys.toArray())
                installed << key.toString();
        }
    }
    installed.removeDuplicates();
    return installed;
}

QString describeStartFailure(const StartRequest &request,
                             const std::vector<ToolkitMessage> &messages,
                             const QStringList &installed)
{
    // Only the plugin loader knows which plugin it tried last, the default one included; it
    // names it, quoted, in its category (Qt 5.15 and Qt 6 alike).
    QString plugin;
    const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
    for (const ToolkitMessage &message : messages) {
        const QRegularExpressionMatch match = quoted.match(message.text);
        if (message.category == "qt.qpa.plugin" && match.hasMatch())
            plugin = match.captured(1);
    }
    const bool argument = !request.platformArgument.isEmpty();
    const QString &choice = argument ? request.platformArgument : request.platformVariable;
    // "wayland:option;xcb" tries wayland, with an option, then xcb.
    if (plugin.isEmpty())
        plugin = choice.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0).toLower();
    const QString choose = QLatin1String(argument ? "-platform " : "QT_QPA_PLATFORM=");
    const QString tried = QStringLiteral("tried ")
        + (choice.isEmpty() ? QStringLiteral("Qt's default platform, ") + plugin : choose + choice);
    QString reason;
    if (plugin.isEmpty())
        reason = QStringLiteral("Qt could not start on any window system; set DISPLAY or "
                                "WAYLAND_DISPLAY, or choose a platform plugin with -platform or "
                                "QT_QPA_PLATFORM");
    else if (!installed.contains(plugin, Qt::CaseInsensitive))
        reason = QStringLiteral("no platform plugin \"%1\" (%2); set -platform or "
                                "QT_QPA_PLATFORM to one of: %3")
                     .arg(plugin, tried,
                          installed.isEmpty() ? QStringLiteral("none, as none is installed where "
                                                               "Qt looks (see QT_PLUGIN_PATH)")
                                              : installed.join(QStringLiteral(", ")));
    else
        reason = unreachable(request, plugin, tried, choose);
    return QStringLiteral(VELLUMBRA_NAME ": ") + reason;
}

StartFailureReport::StartFailureReport(StartRequest request) : request(std::move(request))
{
    const std::lock_guard<std::mutex> lock(reportMutex);
    activeReport = this;
    handedOver = qInstallMessageHandler(handleMessage);
    // Without a runtime folder libwayland says so before the toolkit can; only then is it
    // loaded here, ahead of the toolkit.
    using Log = void (*)(const char *, va_list);
    if (!QDir::isAbsolutePath(this->request.runtimeFolder)) {
        if (const auto setLog = reinterpret_cast<void (*)(Log)>(QLibrary::resolve(
                QStringLiteral("wayland-client"), 0, "wl_log_set_handler_client")))
            setLog(waylandLog);
    }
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
    // The toolkit would abort now, with nothing of ours to save: end with our own line. The
    // plugins are in the folders the toolkit looks in: a folder of platform plugins of their
    // own, and the "platforms" folder in each of its plugin folders.
    const StartRequest request = activeReport->request;
    const std::vector<ToolkitMessage> messages = std::move(activeReport->heldBack);
    activeReport = nullptr;
    lock.unlock();
    QStringList folders;
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM_PLUGIN_PATH"))
        folders << qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    for (const QString &folder : QCoreApplication::libraryPaths())
        folders << folder + QStringLiteral("/platforms");
    const QString line = describeStartFailure(request, messages, installedPlatformPlugins(folders));
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(nullptr);
    std::_Exit(status);
}

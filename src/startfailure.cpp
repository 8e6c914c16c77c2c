#include "startfailure.h"

#include "commandline.h"
#include "exitstatus.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

// Why one platform plugin could not start, and what to set; what it could not reach is
// named from the request. Another platform is offered only where the toolkit has not tried it.
struct Failure {
    QString cause;
    QString source; // where the name it could not reach came from, or nothing
    QString advice;
};

// xcb: the X display it could not reach. Wayland is offered unless it was tried.
Failure x11Failure(const StartRequest &request, bool waylandTried, const QString &choose)
{
    const bool given = !request.displayArgument.isEmpty();
    if (given || !request.xDisplay.isEmpty())
        return {QStringLiteral("cannot connect to the X display \"%1\"")
                    .arg(given ? request.displayArgument : request.xDisplay),
                QLatin1String(given ? "-display" : "DISPLAY"),
                QStringLiteral("set %1 to the display of a running X server")
                    .arg(QLatin1String(given ? "-display" : "DISPLAY"))};
    if (waylandTried)
        return {QStringLiteral("no X display: DISPLAY is not set"), QString(),
                QStringLiteral("set DISPLAY to an X server's display")};
    if (request.waylandDisplay.isEmpty())
        return {QStringLiteral("no display: neither DISPLAY nor WAYLAND_DISPLAY is set"), QString(),
                QStringLiteral("set DISPLAY to an X server's display, or WAYLAND_DISPLAY to a "
                               "Wayland compositor's socket with %1wayland")
                    .arg(choose)};
    return {QStringLiteral("no X display: DISPLAY is not set"), QString(),
            QStringLiteral("set DISPLAY, or use %1wayland for the Wayland compositor at "
                           "WAYLAND_DISPLAY=%2")
                .arg(choose, request.waylandDisplay)};
}

// Wayland: the compositor's socket it could not reach; x11 is the way out by X11, or nothing
// where X11 was tried.
Failure waylandFailure(const StartRequest &request, const QString &x11)
{
    const QString socket
        = request.waylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : request.waylandDisplay;
    // libwayland looks for a socket named by a relative path in XDG_RUNTIME_DIR only.
    if (!QDir::isAbsolutePath(socket) && !QDir::isAbsolutePath(request.runtimeFolder))
        return {QStringLiteral("no Wayland compositor: XDG_RUNTIME_DIR is not set or not a full "
                               "path, so its socket \"%1\" cannot be found")
                    .arg(socket),
                QString(),
                QStringLiteral("set XDG_RUNTIME_DIR to the folder of the compositor's socket, "
                               "usually /run/user/$(id -u)%1")
                    .arg(x11)};
    if (request.waylandDisplay.isEmpty())
        return {QStringLiteral("no Wayland compositor: WAYLAND_DISPLAY is not set and none "
                               "answers at its default, \"wayland-0\""),
                QString(),
                QStringLiteral("set WAYLAND_DISPLAY to a running compositor's socket%1").arg(x11)};
    return {QStringLiteral("cannot connect to the Wayland compositor \"%1\"").arg(socket),
            QStringLiteral("WAYLAND_DISPLAY"),
            QStringLiteral("set WAYLAND_DISPLAY to a running compositor's socket%1").arg(x11)};
}

Failure failureOf(const StartRequest &request, const QString &plugin, const QStringList &tried,
                  const QStringList &installed, const QString &choose)
{
    if (!installed.contains(plugin, Qt::CaseInsensitive))
        return {QStringLiteral("no platform plugin \"%1\"").arg(plugin), QString(),
                QStringLiteral("set -platform or QT_QPA_PLATFORM to one of: %1")
                    .arg(installed.isEmpty() ? QStringLiteral("none, as none is installed where "
                                                              "Qt looks (see QT_PLUGIN_PATH)")
                                             : installed.join(QStringLiteral(", ")))};
    if (plugin == QLatin1String("xcb"))
        return x11Failure(request,
                          std::any_of(tried.cbegin(), tried.cend(),
                                      [](const QString &name) {
                                          return name.startsWith(QLatin1String("wayland"));
                                      }),
                          choose);
    if (!plugin.startsWith(QLatin1String("wayland")))
        return {QStringLiteral("the platform plugin \"%1\" could not start").arg(plugin), QString(),
                QStringLiteral("choose another, for instance %1xcb or %1wayland").arg(choose)};
    return waylandFailure(request,
                          tried.contains(QLatin1String("xcb"))
                              ? QString()
                              : QStringLiteral(", or use %1xcb with DISPLAY for X11").arg(choose));
}

// "wayland", "wayland then xcb", "a, b then c".
QString inOrder(const QStringList &names)
{
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" then ")
        + names.last();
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
            qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("XDG_RUNTIME_DIR"),
            qEnvironmentVariable("XDG_SESSION_TYPE")};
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
    // Only the plugin loader knows which plugins it tried, the default ones included: it names
    // each that failed, quoted, in its category (Qt 5.15 and Qt 6 alike), in the order tried.
    QStringList tried;
    const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
    for (const ToolkitMessage &message : messages) {
        const QRegularExpressionMatch match = quoted.match(message.text);
        if (message.category == "qt.qpa.plugin" && match.hasMatch())
            tried << match.captured(1);
    }
    const bool argument = !request.platformArgument.isEmpty();
    const QString &choice = argument ? request.platformArgument : request.platformVariable;
    // Where the loader was silenced, what was asked still tells: "wayland:option;xcb" tries
    // wayland, with an option, then xcb.
    if (tried.isEmpty()) {
        for (const QString &each : choice.split(QLatin1Char(';')))
            tried << each.section(QLatin1Char(':'), 0, 0).toLower();
    }
    tried.removeAll(QString());
    tried.removeDuplicates();
    if (tried.isEmpty())
        return QStringLiteral(VELLUMBRA_NAME
                              ": Qt could not start on any window system; set "
                              "DISPLAY or WAYLAND_DISPLAY, or choose a platform plugin with "
                              "-platform or QT_QPA_PLATFORM");

    const QString choose = QLatin1String(argument ? "-platform " : "QT_QPA_PLATFORM=");
    QString asked = choose + choice;
    if (choice.isEmpty() && tried.size() == 1)
        asked = QStringLiteral("Qt's default platform, ") + tried.first();
    else if (choice.isEmpty())
        asked = QStringLiteral("Qt's default platforms%1, %2")
                    .arg(request.sessionType == QLatin1String("wayland")
                             ? QStringLiteral(" for XDG_SESSION_TYPE=wayland")
                             : QString(),
                         inOrder(tried));
    QStringList causes;
    QStringList advice;
    for (const QString &plugin : tried) {
        const Failure failure = failureOf(request, plugin, tried, installed, choose);
        causes << failure.cause;
        advice << failure.advice;
        // One plugin's line names its source beside what was tried; with several, each cause
        // names its own.
        if (!failure.source.isEmpty() && tried.size() > 1)
            causes.last() += QStringLiteral(" named by %1").arg(failure.source);
        else if (!failure.source.isEmpty())
            asked.prepend(QStringLiteral("from %1; tried ").arg(failure.source));
    }
    if (!asked.startsWith(QLatin1String("from ")))
        asked.prepend(QStringLiteral("tried "));
    advice.removeDuplicates();
    return QStringLiteral(VELLUMBRA_NAME ": %1 (%2); %3")
        .arg(causes.join(QStringLiteral("; ")), asked, advice.join(QStringLiteral(", or ")));
}

StartFailureReport::StartFailureReport(StartRequest request) : request(std::move(request))
{
    const std::scoped_lock lock(reportMutex);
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
        const std::scoped_lock lock(reportMutex);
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
    std::_Exit(exitCode(ExitStatus::NoWindowSystem));
}

#ifndef STARTFAILURE_H
#define STARTFAILURE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

class CommandLine;

// What was asked of the toolkit when it started: the -platform and -display arguments and the
// environment that chooses the window system.
struct StartRequest {
    QString platformArgument;
    QString displayArgument;
    QString platformVariable; // QT_QPA_PLATFORM
    QString xDisplay; // DISPLAY
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString runtimeFolder; // XDG_RUNTIME_DIR
    QString sessionType; // XDG_SESSION_TYPE, which makes Qt try Wayland first

    static StartRequest fromProcess(const CommandLine &commandLine);
};

// One message the toolkit logged while it started.
struct ToolkitMessage {
    QtMsgType type = QtDebugMsg;
    QByteArray category;
    QByteArray file;
    int line = 0;
    QByteArray function;
    QString text;
};

// The names of the platform plugins in these folders, from each plugin's metadata, as the
// toolkit's plugin loader reads them: without loading a plugin or needing a display.
QStringList installedPlatformPlugins(const QStringList &folders);

// The program's one line for a toolkit that could not start on any window system: what was
// tried (each platform, in the order the toolkit tried them), whether each plugin is installed,
// and what to set.
QString describeStartFailure(const StartRequest &request,
                             const std::vector<ToolkitMessage> &messages,
                             const QStringList &installed);

// While it lives, the toolkit's fatal failure to start on a window system (no display, no
// compositor, no such platform plugin) ends the program with the line above and the status
// ExitStatus::NoWindowSystem instead of the toolkit's abort and advice to reinstall. What the
// toolkit logs meanwhile is held back, and passed on once the toolkit has started.
class StartFailureReport {
public:
    explicit StartFailureReport(StartRequest request);
    ~StartFailureReport();
    Q_DISABLE_COPY_MOVE(StartFailureReport)

    // The toolkit has started: passes on what it logged and hands its messages back.
    void dismiss();

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext &context,
                              const QString &text);

    StartRequest request;
    std::vector<ToolkitMessage> heldBack;
};

#endif // STARTFAILURE_H

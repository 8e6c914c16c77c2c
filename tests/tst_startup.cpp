#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <optional>
#include <vector>

#ifdef VELLUMBRA_TEST_XCB
#include <QElapsedTimer>
#include <cstdlib>
#include <xcb/xcb.h>
#endif

// Starts the real executable and checks that the toolkit's options reach the toolkit, that
// the program answers its own options and refuses what nobody knows, with a display or
// without, and that a start-up that cannot work fails at once with one line of the program's
// own and its own exit status, not the toolkit's abort.

namespace {

// What every run of the program gets: a runtime folder of the test's own, and a session bus
// address nobody listens at, so that the toolkit starts no bus of its own on X11 (one that
// writes into the home folder and outlives the test).
QProcessEnvironment suiteEnvironment()
{
    static const QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + runtime.path() + QStringLiteral("/no-bus"));
    return environment;
}

// The environment of a machine with no window system at all.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = suiteEnvironment();
    // Qt 6 would try Wayland first in a Wayland session (XDG_SESSION_TYPE); the plugin folders
    // are the toolkit's own.
    for (const char *variable :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "QT_PLUGIN_PATH",
          "QT_QPA_PLATFORM_PLUGIN_PATH"})
        environment.remove(QLatin1String(variable));
    return environment;
}

// The version of the latest release, from the changelog's first line: "vellumbra (1.0.0) ...".
QString releasedVersion()
{
    QFile changelog(QStringLiteral(RELEASE_CHANGELOG));
    if (!changelog.open(QIODevice::ReadOnly))
        return QStringLiteral("(no changelog)");
    const QString head = QString::fromUtf8(changelog.readLine());
    return head.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0);
}

// Runs the program to its end; fails the test if it is still running after a few seconds.
struct Run {
    bool ended = false;
    int exitCode = -1;
    QString output;
    QString errors;
};

Run runToEnd(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELLUMBRA_EXECUTABLE), arguments);
    Run run;
    if (!process.waitForStarted())
        return run;
    run.ended = process.waitForFinished(20000);
    if (!run.ended) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// A private X server of its own, on a free display number.
class XServer {
public:
    XServer()
    {
        // -displayfd 1: the server writes its display number to our end of its output.
        server.start(
            QStringLiteral("Xvfb"),
            QStringList {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        if (!server.waitForStarted())
            return;
        while (!server.canReadLine() && server.waitForReadyRead(10000)) { }
        const QString number = QString::fromLatin1(server.readLine()).trimmed();
        if (!number.isEmpty())
            display = QLatin1Char(':') + number;
    }
    ~XServer()
    {
        // Terminated, so that it removes its socket and lock file; killed only if it hangs.
        server.terminate();
        if (!server.waitForFinished(20000)) {
            server.kill();
            server.waitForFinished();
        }
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    XServer(XServer &&) = delete;
    XServer &operator=(XServer &&) = delete;

    QString display;

private:
    QProcess server;
};

#ifdef VELLUMBRA_TEST_XCB
// Whether the X server shows a window of the process: a viewable window whose _NET_WM_PID
// is pid, anywhere in the tree.
bool showsWindowOf(xcb_connection_t *connection, xcb_window_t parent, xcb_atom_t pidAtom,
                   qint64 pid)
{
    xcb_query_tree_reply_t *tree
        = xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr);
    if (tree == nullptr)
        return false;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        xcb_get_property_reply_t *owner = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, children[i]), nullptr);
        found = owner != nullptr && xcb_get_property_value_length(owner) == 4
            && *static_cast<const quint32 *>(xcb_get_property_value(owner)) == pid
            && attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(owner);
        std::free(attributes);
        found = found || showsWindowOf(connection, children[i], pidAtom, pid);
    }
    std::free(tree);
    return found;
}
#endif

// Starts the program and waits until it shows its window on the X server at display, then
// ends it. Returns what went wrong, or nothing; errors gets what the program wrote there.
std::optional<QString> notShown(const QStringList &arguments,
                                const QProcessEnvironment &environment, const QString &display,
                                QString *errors = nullptr)
{
#ifdef VELLUMBRA_TEST_XCB
    xcb_connection_t *connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return QStringLiteral("could not connect to %1").arg(display);
    }
    const QByteArray pidName("_NET_WM_PID");
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<quint16>(pidName.size()), pidName.constData()),
        nullptr);
    const xcb_atom_t pidAtom = atom != nullptr ? atom->atom : xcb_atom_t {XCB_ATOM_NONE};
    std::free(atom);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;

    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELLUMBRA_EXECUTABLE), arguments);
    std::optional<QString> failure;
    if (process.waitForStarted()) {
        QElapsedTimer waited;
        waited.start();
        failure = QStringLiteral("no window in 20 s");
        while (waited.elapsed() < 20000 && !process.waitForFinished(50)) {
            if (showsWindowOf(connection, root, pidAtom, process.processId())) {
                failure.reset();
                break;
            }
        }
        if (process.state() == QProcess::NotRunning)
            failure = QStringLiteral("ended with %1").arg(process.exitCode());
    } else {
        failure = QStringLiteral("did not start");
    }
    xcb_disconnect(connection);
    process.kill();
    process.waitForFinished();
    const QString written = QString::fromLocal8Bit(process.readAllStandardError());
    if (errors != nullptr)
        *errors = written;
    if (failure)
        failure = *failure + QStringLiteral(": ") + written;
    return failure;
#else
    Q_UNUSED(arguments);
    Q_UNUSED(environment);
    Q_UNUSED(display);
    Q_UNUSED(errors);
    return QStringLiteral("built without xcb: no window can be looked for");
#endif
}

} // namespace

class tst_Startup : public QObject {
    Q_OBJECT

private slots:
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void refusesUnknownArguments_data();
    void refusesUnknownArguments();
    void namesArgumentsAsTyped();
    void reportsAFailedWrite_data();
    void reportsAFailedWrite();
    void failsPromptly_data();
    void failsPromptly();
    void passesOnLibwaylandsWarningWhole();
    void keepsRunning_data();
    void keepsRunning();
    void reachesX11_data();
    void reachesX11();
};

void tst_Startup::answersWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("texts");

    const QStringList help {
        "Usage: vellumbra [options]", "-h, --help",        "-v, --version", "-style <style>",
        "-platform <name>",           "-display <display>"};
    const QStringList version {
        QStringLiteral("vellumbra %1\nQt %2").arg(releasedVersion(), QLatin1String(qVersion()))};
    QTest::newRow("--help") << QStringList {"--help"} << help;
    QTest::newRow("-h") << QStringList {"-h"} << help;
    QTest::newRow("--version") << QStringList {"--version"} << version;
    QTest::newRow("-v") << QStringList {"-v"} << version;
    // Answered before the toolkit starts: a platform that cannot start does not matter.
    QTest::newRow("after a toolkit option")
        << QStringList {"-platform", "nosuch", "--version"} << version;
    QTest::newRow("with an unknown option") << QStringList {"--nosuch", "--help"} << help;
}

// Without any display the toolkit cannot start, so an answer proves no window was made.
void tst_Startup::answersWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, texts);

    const Run run = runToEnd(arguments, withoutDisplay());
    QVERIFY2(run.ended, "the program did not end");
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
    QVERIFY2(run.output.startsWith(texts.first()), qPrintable(run.output));
    for (const QString &text : texts)
        QVERIFY2(run.output.contains(text), qPrintable(run.output));
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors));
}

void tst_Startup::refusesUnknownArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<QString>("named");

    struct Case {
        const char *name;
        QStringList arguments;
        const char *named;
    };
    const std::vector<Case> cases {
        {"mistyped --help", {"--hepl"}, "'--hepl'"},
        {"mistyped toolkit option", {"-stlye", "Fusion"}, "'-stlye'"},
        {"unknown long option", {"--nosuch"}, "'--nosuch'"},
        {"argument that is no option", {"extra"}, "'extra'"},
        {"after a known toolkit option", {"-style", "Windows", "--nosuch"}, "'--nosuch'"},
        {"--version with a value", {"--version=1"}, "'--version=1'"},
        {"toolkit option without its value", {"-style"}, "'-style'"},
        {"a long argument", {QString(100000, QLatin1Char('x'))}, "'xxxxxxxxxx"},
    };
    for (const auto &each : cases) {
        QTest::addRow("%s, in-memory display", each.name)
            << QStringList {"-platform", "offscreen"} + each.arguments << true << each.named;
        QTest::addRow("%s, no display", each.name) << each.arguments << false << each.named;
    }
}

// With the in-memory platform a window would be shown and the program would wait, and with no
// display at all the toolkit could not start; either way the program must end at once with a
// usage error that names the argument as typed and points to the help.
void tst_Startup::refusesUnknownArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(QString, named);

    const Run run = runToEnd(arguments, display ? suiteEnvironment() : withoutDisplay());
    QVERIFY2(run.ended, "the program kept running");
    QVERIFY2(run.exitCode == 2, qPrintable(QString::number(run.exitCode) + run.errors));
    const QStringList lines = run.errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 1, qPrintable(run.errors));
    const QString &message = lines.first();
    QVERIFY2(message.startsWith(QLatin1String("vellumbra: ")), qPrintable(message));
    QVERIFY2(message.contains(named), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("--help")), qPrintable(message));
    QVERIFY2(message.size() < 160, qPrintable(message.left(200)));
    QVERIFY2(run.output.isEmpty(), qPrintable(run.output));
}

// The program reads its arguments in the encoding of the user's locale: an option it does not
// know is named exactly as typed. The shell writes the argument's bytes, whatever the
// encoding of this test's own locale.
void tst_Startup::namesArgumentsAsTyped()
{
    QProcess process;
    QProcessEnvironment environment = withoutDisplay();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("sh"),
                  QStringList {"-c", R"sh(exec "$0" "$(printf '\055\055nos\303\274ch')")sh",
                               QStringLiteral(VELLUMBRA_EXECUTABLE)});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 2);
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(errors.contains("'--nos\xc3\xbc"
                             "ch'"),
             errors.toHex(' ').constData());
}

void tst_Startup::reportsAFailedWrite_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("what");

    QTest::newRow("--help") << "--help"
                            << "help";
    QTest::newRow("--version") << "--version"
                               << "version";
}

// A help or version that could not be written (a full disk) is no success.
void tst_Startup::reportsAFailedWrite()
{
    QFETCH(QString, option);
    QFETCH(QString, what);

    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(QStringLiteral(VELLUMBRA_EXECUTABLE), QStringList {option});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.startsWith(QStringLiteral("vellumbra: cannot write the %1: ").arg(what)),
             qPrintable(errors));
    QCOMPARE(errors.count(QLatin1Char('\n')), 1);
}

void tst_Startup::failsPromptly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("doesNotSay");
    QTest::addColumn<QStringList>("once");

    QTest::newRow("no display at all") << QStringList() << QStringList()
                                       << QStringList {"no display", "DISPLAY", "WAYLAND_DISPLAY"}
                                       << QStringList() << QStringList();
    QTest::newRow("-display that does not exist")
        << QStringList {"-display", ":64999"} << QStringList()
        << QStringList {"\":64999\"", "-display"} << QStringList() << QStringList();
    QTest::newRow("DISPLAY that does not exist")
        << QStringList() << QStringList {"DISPLAY=:64999"} << QStringList {"\":64999\"", "DISPLAY"}
        << QStringList() << QStringList();
    QTest::newRow("Wayland with no compositor")
        << QStringList() << QStringList {"QT_QPA_PLATFORM=wayland"}
        << QStringList {"Wayland compositor", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=wayland"}
        << QStringList() << QStringList();
    QTest::newRow("unknown -platform")
        << QStringList {"-platform", "nosuch"} << QStringList()
        << QStringList {"\"nosuch\"", "-platform", "offscreen"} << QStringList() << QStringList();
    QTest::newRow("unknown QT_QPA_PLATFORM")
        << QStringList() << QStringList {"QT_QPA_PLATFORM=nosuch"}
        << QStringList {"\"nosuch\"", "QT_QPA_PLATFORM=nosuch"} << QStringList() << QStringList();
    // A platform plugin that the toolkit finds but cannot load, and one that is not there:
    // the line tells the two apart, from the folders the toolkit looks in.
    const QStringList found {"\"brokenplatform\" could not start"};
    const QStringList notFound {"no platform plugin \"brokenplatform\"", "xcb", "offscreen"};
    QTest::newRow("QT_PLUGIN_PATH, -platform")
        << QStringList {"-platform", "brokenplatform"}
        << QStringList {"QT_PLUGIN_PATH=" BROKEN_PLUGINS} << found
        << QStringList {"no platform plugin"} << QStringList();
    QTest::newRow("QT_QPA_PLATFORM_PLUGIN_PATH, QT_QPA_PLATFORM")
        << QStringList()
        << QStringList {"QT_QPA_PLATFORM_PLUGIN_PATH=" BROKEN_PLUGINS "/platforms",
                        "QT_QPA_PLATFORM=brokenplatform"}
        << QStringList {"\"brokenplatform\" could not start", "QT_QPA_PLATFORM=brokenplatform"}
        << QStringList {"no platform plugin"} << QStringList();
    QTest::newRow("not in the folders")
        << QStringList {"-platform", "brokenplatform"} << QStringList() << notFound
        << QStringList {"could not start", "brokenplatform,"} << QStringList();
    // The plugin folder named by QT_QPA_PLATFORM_PLUGIN_PATH is also the "platforms" folder of
    // one in QT_PLUGIN_PATH: its plugin is one platform.
    QTest::newRow("one plugin in two of the folders")
        << QStringList {"-platform", "nosuch"}
        << QStringList {"QT_QPA_PLATFORM_PLUGIN_PATH=" BROKEN_PLUGINS "/platforms",
                        "QT_PLUGIN_PATH=" BROKEN_PLUGINS}
        << QStringList {"no platform plugin \"nosuch\""} << QStringList()
        << QStringList {"brokenplatform", "offscreen"};
    // Qt tries Wayland first in a Wayland session, then X11.
    QTest::newRow("Wayland session, WAYLAND_DISPLAY gone, no DISPLAY")
        << QStringList() << QStringList {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-9"}
        << QStringList {"wayland then xcb", "\"wayland-9\"", "DISPLAY is not set"}
        << QStringList {"QT_QPA_PLATFORM=wayland"} << QStringList {"wayland then xcb"};
    // libwayland says it before the toolkit does; the line is still the program's only one.
    QTest::newRow("Wayland without XDG_RUNTIME_DIR")
        << QStringList() << QStringList {"QT_QPA_PLATFORM=wayland", "XDG_RUNTIME_DIR="}
        << QStringList {"XDG_RUNTIME_DIR", "/run/user/", "QT_QPA_PLATFORM=xcb"}
        << QStringList {"set WAYLAND_DISPLAY"} << QStringList();
}

// Where the toolkit cannot start on any window system, the program ends at once with one line
// of its own that names what was tried and what to set, and with its own status; not with
// the toolkit's abort and its advice to reinstall.
void tst_Startup::failsPromptly()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QStringList, says);
    QFETCH(QStringList, doesNotSay);
    QFETCH(QStringList, once);

    // A runtime folder of its own, so that no compositor of this machine can answer.
    const QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment processEnvironment = withoutDisplay();
    processEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    for (const QString &variable : environment)
        processEnvironment.insert(variable.section(QLatin1Char('='), 0, 0),
                                  variable.section(QLatin1Char('='), 1));
    const Run run = runToEnd(arguments, processEnvironment);
    QVERIFY2(run.ended, "the program hung instead of failing");
    QVERIFY2(run.exitCode == 3, qPrintable(QString::number(run.exitCode) + run.errors));
    const QStringList lines = run.errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.size() == 1, qPrintable(run.errors));
    QVERIFY2(lines.first().startsWith(QLatin1String("vellumbra: ")), qPrintable(run.errors));
    for (const QString &words : says)
        QVERIFY2(lines.first().contains(words),
                 qPrintable(words + QStringLiteral(" not in: ") + run.errors));
    for (const QString &words : doesNotSay)
        QVERIFY2(!lines.first().contains(words),
                 qPrintable(words + QStringLiteral(" in: ") + run.errors));
    for (const QString &words : once)
        QVERIFY2(lines.first().count(words) == 1,
                 qPrintable(words + QStringLiteral(" not once in: ") + run.errors));
}

// Where Wayland cannot start for want of XDG_RUNTIME_DIR and the toolkit falls back to
// another platform, what libwayland said is passed on once the toolkit has started: its own
// line, without the line break libwayland ends it with, so that no empty line follows it.
void tst_Startup::passesOnLibwaylandsWarningWhole()
{
    QProcessEnvironment environment = withoutDisplay();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland;offscreen"));
    // Without a runtime folder the toolkit makes one in the temporary folder: in one of the
    // test's own.
    const QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardError);
    process.start(QStringLiteral(VELLUMBRA_EXECUTABLE), QStringList());
    QVERIFY(process.waitForStarted());
    // The toolkit's own message on Wayland follows libwayland's: once it is there, both are.
    QByteArray errors;
    while (!errors.contains("wl_display") && process.waitForReadyRead(20000))
        errors += process.readAllStandardError();
    process.kill();
    process.waitForFinished();
    errors += process.readAllStandardError();
    QVERIFY2(errors.contains("wl_display"), errors.constData());
    const QList<QByteArray> lines = errors.split('\n');
    const auto libwayland = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
        return line.contains("XDG_RUNTIME_DIR") && !line.contains("QStandardPaths");
    });
    QVERIFY2(libwayland != lines.cend(), errors.constData());
    QVERIFY2(!errors.startsWith('\n') && !errors.contains("\n\n"), errors.constData());
}

void tst_Startup::keepsRunning_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no arguments") << QStringList() << QString();
    QTest::newRow("known style") << QStringList {"-style", "Windows"} << QString();
    QTest::newRow("unknown style falls back")
        << QStringList {"-style", "nosuch"} << "invalid style override 'nosuch'";
    QTest::newRow("toolkit option with its value after =")
        << QStringList {"-style=Windows"} << QString();
    QTest::newRow("toolkit option with two dashes") << QStringList {"--style=Windows"} << QString();
    QTest::newRow("-display and its value") << QStringList {"-display", "%1"} << QString();
    QTest::newRow("toolkit options without values")
        << QStringList {"-reverse", "-widgetcount"} << QString();
    // How session managers restart a program.
    QTest::newRow("-session and its value") << QStringList {"-session", "abc"} << QString();
    QTest::newRow("the end of the options") << QStringList {"--"} << QString();
}

// The program shows its window and waits for input; the toolkit takes its own options and
// reports those it cannot use.
void tst_Startup::keepsRunning()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(),
             "Xvfb is not installed (script/bootstrap installs it)");
    const XServer server;
    QVERIFY2(!server.display.isEmpty(), "Xvfb did not start");
    QProcessEnvironment environment = withoutDisplay();
    environment.insert(QStringLiteral("DISPLAY"), server.display);
    arguments.replaceInStrings(QStringLiteral("%1"), server.display);
    QString errors;
    const std::optional<QString> failure = notShown(QStringList {"-platform", "xcb"} + arguments,
                                                    environment, server.display, &errors);
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    if (message.isEmpty())
        QVERIFY2(!errors.contains(QLatin1String("invalid style")), qPrintable(errors));
    else
        QVERIFY2(errors.contains(message), qPrintable(errors));
}

void tst_Startup::reachesX11_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("displayVariable");

    QTest::newRow("DISPLAY") << QStringList() << true;
    QTest::newRow("-display and no DISPLAY") << QStringList {"-display", "%1"} << false;
    QTest::newRow("-platform xcb -display")
        << QStringList {"-platform", "xcb", "-display", "%1"} << false;
    QTest::newRow("--display with a style")
        << QStringList {"--display", "%1", "-style", "Fusion"} << false;
}

// On a real X server the program shows its window and waits, wherever it was told the display:
// the value of -display reaches the toolkit.
void tst_Startup::reachesX11()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, displayVariable);

    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(),
             "Xvfb is not installed (script/bootstrap installs it)");
    const XServer server;
    QVERIFY2(!server.display.isEmpty(), "Xvfb did not start");
    QProcessEnvironment environment = withoutDisplay();
    if (displayVariable)
        environment.insert(QStringLiteral("DISPLAY"), server.display);
    arguments.replaceInStrings(QStringLiteral("%1"), server.display);
    const std::optional<QString> failure = notShown(arguments, environment, server.display);
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
}

QTEST_MAIN(tst_Startup)
#include "tst_startup.moc"

#include <QProcess>
#include <QTest>

// Starts the real executable and checks that the toolkit's options reach the toolkit, that
// the program answers its own options and refuses what nobody knows, and that a start-up
// that cannot work fails at once, with the toolkit's own message.

namespace {

// The environment of a machine with no window system at all.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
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

} // namespace

class tst_Startup : public QObject {
    Q_OBJECT

private slots:
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void refusesUnknownArguments_data();
    void refusesUnknownArguments();
    void failsPromptly_data();
    void failsPromptly();
    void keepsRunning_data();
    void keepsRunning();
};

void tst_Startup::answersWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("texts");

    const QStringList help {
        "Usage: vellumbra [options]", "-h, --help",        "-v, --version", "-style <style>",
        "-platform <name>",           "-display <display>"};
    const QStringList version {QStringLiteral("vellumbra " VELLUMBRA_VERSION "\n")};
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
    for (const QString &text : texts)
        QVERIFY2(run.output.contains(text), qPrintable(run.output));
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors));
}

void tst_Startup::refusesUnknownArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");

    QTest::newRow("mistyped toolkit option") << QStringList {"-stlye", "Fusion"} << "'stlye'";
    QTest::newRow("unknown long option") << QStringList {"--nosuch"} << "'nosuch'";
    QTest::newRow("argument that is no option") << QStringList {"extra"} << "'extra'";
    QTest::newRow("after a known toolkit option")
        << QStringList {"-style", "Windows", "--nosuch"} << "'nosuch'";
}

// On the in-memory platform a window would be shown and the program would wait; instead it
// must end at once with a usage error that names the argument and points to the help.
void tst_Startup::refusesUnknownArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);

    const Run run = runToEnd(QStringList {"-platform", "offscreen"} + arguments,
                             QProcessEnvironment::systemEnvironment());
    QVERIFY2(run.ended, "the program kept running");
    QCOMPARE(run.exitCode, 2);
    const QStringList lines = run.errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty(), "no message");
    const QString &message = lines.last();
    QVERIFY2(message.startsWith(QLatin1String("vellumbra: ")), qPrintable(message));
    QVERIFY2(message.contains(named), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("--help")), qPrintable(message));
    QVERIFY2(run.output.isEmpty(), qPrintable(run.output));
}

void tst_Startup::failsPromptly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown platform plugin") << QStringList {"-platform", "nosuch"} << QString()
                                             << "Could not find the Qt platform plugin \"nosuch\"";
    QTest::newRow("display that does not exist") << QStringList {"-platform", "xcb"} << ":64999"
                                                 << "could not connect to display";
    QTest::newRow("no display at all")
        << QStringList {"-platform", "xcb"} << QString() << "could not connect to display";
}

void tst_Startup::failsPromptly()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, display);
    QFETCH(QString, message);

    QProcessEnvironment environment = withoutDisplay();
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    const Run run = runToEnd(arguments, environment);
    QVERIFY2(run.ended, "the program hung instead of failing");
    QVERIFY2(run.exitCode != 0, qPrintable(run.errors));
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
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
}

// On the in-memory platform the program shows its window and waits for input; the toolkit
// takes its own options and reports those it cannot use.
void tst_Startup::keepsRunning()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QProcess process;
    process.start(QStringLiteral(VELLUMBRA_EXECUTABLE),
                  QStringList {"-platform", "offscreen"} + arguments);
    QVERIFY(process.waitForStarted());
    const bool ended = process.waitForFinished(1500);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    QVERIFY2(!ended,
             qPrintable(QStringLiteral("ended with %1: %2").arg(process.exitCode()).arg(errors)));
    if (message.isEmpty())
        QVERIFY2(!errors.contains(QLatin1String("invalid style")), qPrintable(errors));
    else
        QVERIFY2(errors.contains(message), qPrintable(errors));
}

QTEST_MAIN(tst_Startup)
#include "tst_startup.moc"

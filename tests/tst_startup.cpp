#include <QProcess>
#include <QTest>

// Starts the real executable and checks that the toolkit's options reach the toolkit and
// that a start-up that cannot work fails at once, with the toolkit's own message.

class tst_Startup : public QObject {
    Q_OBJECT

private slots:
    void failsPromptly_data();
    void failsPromptly();
    void keepsRunning_data();
    void keepsRunning();
};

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

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELLUMBRA_EXECUTABLE), arguments);
    QVERIFY(process.waitForStarted());

    const bool ended = process.waitForFinished(20000);
    if (!ended)
        process.kill();
    QVERIFY2(ended, "the program hung instead of failing");
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(process.exitStatus() == QProcess::CrashExit || process.exitCode() != 0,
             qPrintable(errors));
    QVERIFY2(errors.contains(message), qPrintable(errors));
}

void tst_Startup::keepsRunning_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no arguments") << QStringList() << QString();
    QTest::newRow("known style") << QStringList {"-style", "Windows"} << QString();
    QTest::newRow("unknown style falls back")
        << QStringList {"-style", "nosuch"} << "invalid style override 'nosuch'";
    QTest::newRow("arguments not for the toolkit") << QStringList {"extra", "--flag"} << QString();
}

// On the in-memory platform the program shows its window and waits for input; the toolkit
// reports the options it cannot use and ignores the arguments that are not its own.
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

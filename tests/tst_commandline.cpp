#include "commandline.h"

#include <QRegularExpression>
#include <QTest>

// The command line as the program reads it before the toolkit starts: what each set of
// arguments asks for, the errors as the user will read them, and a help that matches what is
// accepted.

Q_DECLARE_METATYPE(CommandLine::Action)

class tst_CommandLine : public QObject {
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void helpListsOnlyAcceptedOptions();
    void versionNamesQt_data();
    void versionNamesQt();
};

void tst_CommandLine::reads_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");

    using A = CommandLine::Action;
    const QString none;
    QTest::newRow("no arguments") << QStringList() << A::Run << none << none << none;
    QTest::newRow("--help") << QStringList {"--help"} << A::ShowHelp << none << none << none;
    QTest::newRow("-h") << QStringList {"-h"} << A::ShowHelp << none << none << none;
    QTest::newRow("-help") << QStringList {"-help"} << A::ShowHelp << none << none << none;
    QTest::newRow("--version") << QStringList {"--version"} << A::ShowVersion << none << none
                               << none;
    QTest::newRow("-v") << QStringList {"-v"} << A::ShowVersion << none << none << none;
    QTest::newRow("help wins over an unknown option")
        << QStringList {"--nosuch", "--help"} << A::ShowHelp << none << none << none;
    QTest::newRow("version after a toolkit option")
        << QStringList {"-platform", "nosuch", "--version"} << A::ShowVersion << none << "nosuch"
        << none;

    // The toolkit's options with their values, in every form the toolkit reads.
    QTest::newRow("-platform and -display with values")
        << QStringList {"-platform", "offscreen", "-display", ":0"} << A::Run << none << "offscreen"
        << ":0";
    QTest::newRow("two dashes") << QStringList {"--platform", "xcb", "--display", ":1"} << A::Run
                                << none << "xcb"
                                << ":1";
    QTest::newRow("the last -platform counts")
        << QStringList {"-platform", "xcb", "-platform", "wayland"} << A::Run << none << "wayland"
        << none;
    QTest::newRow("-style and its value")
        << QStringList {"-style", "Windows"} << A::Run << none << none << none;
    QTest::newRow("-style=") << QStringList {"-style=Windows"} << A::Run << none << none << none;
    QTest::newRow("--stylesheet=")
        << QStringList {"--stylesheet=a.qss"} << A::Run << none << none << none;
    QTest::newRow("a value that looks like an option")
        << QStringList {"-qwindowtitle", "--help"} << A::Run << none << none << none;
    QTest::newRow("options without values")
        << QStringList {"-reverse", "-widgetcount"} << A::Run << none << none << none;
    QTest::newRow("-qmljsdebugger=")
        << QStringList {"-qmljsdebugger=port:1234"} << A::Run << none << none << none;
    QTest::newRow("X11 options") << QStringList {"-geometry", "+10+10", "-display", ":2"} << A::Run
                                 << none << none << ":2";

    // Refused, naming the argument as typed.
    QTest::newRow("mistyped --help")
        << QStringList {"--hepl"} << A::RefuseUsage << "unknown option '--hepl'" << none << none;
    QTest::newRow("mistyped toolkit option") << QStringList {"-stlye", "Fusion"} << A::RefuseUsage
                                             << "unknown option '-stlye'" << none << none;
    QTest::newRow("unknown option with a value") << QStringList {"--nosuch=1"} << A::RefuseUsage
                                                 << "unknown option '--nosuch=1'" << none << none;
    QTest::newRow("argument that is no option")
        << QStringList {"extra"} << A::RefuseUsage << "unexpected argument 'extra'" << none << none;
    QTest::newRow("a lone dash") << QStringList {"-"} << A::RefuseUsage << "unexpected argument '-'"
                                 << none << none;
    QTest::newRow("three dashes") << QStringList {"---help"} << A::RefuseUsage
                                  << "unknown option '---help'" << none << none;
    QTest::newRow("after a known toolkit option")
        << QStringList {"-style", "Windows", "--nosuch"} << A::RefuseUsage
        << "unknown option '--nosuch'" << none << none;
    QTest::newRow("the first of two errors") << QStringList {"--one", "--two"} << A::RefuseUsage
                                             << "unknown option '--one'" << none << none;
    QTest::newRow("--version with a value")
        << QStringList {"--version=1"} << A::RefuseUsage
        << "option '--version' takes no value, in '--version=1'" << none << none;
    QTest::newRow("-h with a value") << QStringList {"-h=x"} << A::RefuseUsage
                                     << "option '-h' takes no value, in '-h=x'" << none << none;
    QTest::newRow("toolkit option without value with one")
        << QStringList {"--reverse=yes"} << A::RefuseUsage
        << "option '--reverse' takes no value, in '--reverse=yes'" << none << none;
    QTest::newRow("value missing at the end") << QStringList {"-style"} << A::RefuseUsage
                                              << "option '-style' needs a value" << none << none;
    QTest::newRow("-platform= the toolkit does not read")
        << QStringList {"-platform=offscreen"} << A::RefuseUsage
        << "option '-platform' takes its value as the next argument: write '-platform "
           "offscreen', not '-platform=offscreen'"
        << none << none;
    QTest::newRow("-qmljsdebugger without =")
        << QStringList {"-qmljsdebugger", "port:1"} << A::RefuseUsage
        << "option '-qmljsdebugger' needs its value after '=', as in '-qmljsdebugger=<port>'"
        << none << none;
}

void tst_CommandLine::reads()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, error);
    QFETCH(QString, platform);
    QFETCH(QString, display);

    const CommandLine commandLine(QStringList {"vellumbra"} + arguments);
    QCOMPARE(commandLine.action(), action);
    QCOMPARE(commandLine.error(), error);
    QCOMPARE(commandLine.platformArgument(), platform);
    QCOMPARE(commandLine.displayArgument(), display);
}

// help2man turns the help into the manual page: the first line, an "Options:" section, and
// each option two spaces in with two spaces before its description. Every option the help
// lists must also be accepted in the form it shows.
void tst_CommandLine::helpListsOnlyAcceptedOptions()
{
    const QStringList lines = CommandLine::helpText().split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), QStringLiteral("Usage: vellumbra [options]"));
    const qsizetype options = lines.indexOf(QStringLiteral("Options:"));
    QVERIFY2(options > 0, "no Options: section");

    int listed = 0;
    for (qsizetype i = options + 1; i < lines.size() && !lines.at(i).isEmpty(); ++i) {
        const QString &line = lines.at(i);
        QVERIFY2(line.startsWith(QLatin1String("  -")), qPrintable(line));
        const qsizetype gap = line.indexOf(QLatin1String("  "), 2);
        QVERIFY2(gap > 2 && !line.mid(gap).trimmed().isEmpty(), qPrintable(line));
        // "-h, --help" gives two spellings; "-style <style>" a value; "-x=<v>" a joined one.
        for (QString spelling : line.mid(2, gap - 2).split(QStringLiteral(", "))) {
            spelling.replace(QRegularExpression(QStringLiteral("=<[^>]*>")),
                             QStringLiteral("=value"));
            QStringList arguments {"vellumbra"};
            arguments += spelling
                             .replace(QRegularExpression(QStringLiteral(" <[^>]*>")),
                                      QStringLiteral(" value"))
                             .split(QLatin1Char(' '));
            const CommandLine commandLine(arguments);
            QVERIFY2(commandLine.action() != CommandLine::Action::RefuseUsage,
                     qPrintable(spelling + QStringLiteral(": ") + commandLine.error()));
            ++listed;
        }
    }
    QVERIFY2(listed > 0, "the Options: section lists no option");
}

void tst_CommandLine::versionNamesQt_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("expected");

    QTest::newRow("runs on the Qt it was built with")
        << QStringLiteral(QT_VERSION_STR)
        << QStringLiteral("vellumbra " VELLUMBRA_VERSION "\nQt " QT_VERSION_STR "\n");
    QTest::newRow("runs on another Qt")
        << QStringLiteral("6.99.1")
        << QStringLiteral("vellumbra " VELLUMBRA_VERSION "\nQt 6.99.1 (built with " QT_VERSION_STR
                          ")\n");
}

// The first line is read by help2man and by the package test, the second goes into bug
// reports.
void tst_CommandLine::versionNamesQt()
{
    QFETCH(QString, runtime);
    QFETCH(QString, expected);

    QCOMPARE(CommandLine::versionText(runtime), expected);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"

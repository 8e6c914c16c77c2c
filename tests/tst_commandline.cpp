#include "commandline.h"
#include "exitstatus.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <utility>
#include <vector>

// The command line as the program reads it before the toolkit starts: what each set of
// arguments asks for, the errors as the user will read them, and a help that matches what is
// accepted.

Q_DECLARE_METATYPE(CommandLine::Action)

class tst_CommandLine : public QObject {
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void readsTheToolkitsForms_data();
    void readsTheToolkitsForms();
    void helpListsOnlyAcceptedOptions();
    void helpFitsAndIsToThePoint();
    void helpTellsTheStatuses_data();
    void helpTellsTheStatuses();
    void manualPageAgreesWithTheHelp();
    void documentsAgreeOnTheControls();
    void documentsAgreeOnTheStatuses();
    void readsTheReportOption_data();
    void readsTheReportOption();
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
    // Help first, as other tools do, in either order.
    QTest::newRow("-h -v") << QStringList {"-h", "-v"} << A::ShowHelp << none << none << none;
    QTest::newRow("-v -h") << QStringList {"-v", "-h"} << A::ShowHelp << none << none << none;
    QTest::newRow("help wins over a toolkit option written wrong")
        << QStringList {"-platform=xcb", "--help"} << A::ShowHelp << none << "xcb" << none;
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

    // "--" ends the options, as in other programs.
    QTest::newRow("--") << QStringList {"--"} << A::Run << none << none << none;
    QTest::newRow("-- after the options")
        << QStringList {"-platform", "xcb", "--"} << A::Run << none << "xcb" << none;
    QTest::newRow("an option after --") << QStringList {"--", "--help"} << A::RefuseUsage
                                        << "Unexpected argument '--help'." << none << none;
    QTest::newRow("a value that is --")
        << QStringList {"-qwindowtitle", "--", "-reverse=1"} << A::RefuseUsage
        << "Option '-reverse' takes no value, in '-reverse=1'." << none << none;

    // Refused, naming the argument as typed.
    QTest::newRow("mistyped --help")
        << QStringList {"--hepl"} << A::RefuseUsage << "Unknown option '--hepl'." << none << none;
    QTest::newRow("mistyped toolkit option") << QStringList {"-stlye", "Fusion"} << A::RefuseUsage
                                             << "Unknown option '-stlye'." << none << none;
    QTest::newRow("unknown option with a value") << QStringList {"--nosuch=1"} << A::RefuseUsage
                                                 << "Unknown option '--nosuch=1'." << none << none;
    QTest::newRow("argument that is no option") << QStringList {"extra"} << A::RefuseUsage
                                                << "Unexpected argument 'extra'." << none << none;
    QTest::newRow("a lone dash") << QStringList {"-"} << A::RefuseUsage
                                 << "Unexpected argument '-'." << none << none;
    QTest::newRow("three dashes") << QStringList {"---help"} << A::RefuseUsage
                                  << "Unknown option '---help'." << none << none;
    QTest::newRow("after a known toolkit option")
        << QStringList {"-style", "Windows", "--nosuch"} << A::RefuseUsage
        << "Unknown option '--nosuch'." << none << none;
    QTest::newRow("a dash and no name")
        << QStringList {"-=x"} << A::RefuseUsage << "Unknown option '-=x'." << none << none;
    QTest::newRow("the first of two errors") << QStringList {"--one", "--two"} << A::RefuseUsage
                                             << "Unknown option '--one'." << none << none;
    QTest::newRow("--version with a value")
        << QStringList {"--version=1"} << A::RefuseUsage
        << "Option '--version' takes no value, in '--version=1'." << none << none;
    QTest::newRow("--report with a value")
        << QStringList {"--report=yes"} << A::RefuseUsage
        << "Option '--report' takes no value, in '--report=yes'." << none << none;
    // The program's own options are not overruled by the help, as the toolkit's are.
    QTest::newRow("--report with a value, and --help")
        << QStringList {"--report=yes", "--help"} << A::RefuseUsage
        << "Option '--report' takes no value, in '--report=yes'." << none << none;
    QTest::newRow("--report and --version")
        << QStringList {"--report", "--version"} << A::ShowVersion << none << none << none;
    QTest::newRow("-h with a value") << QStringList {"-h=x"} << A::RefuseUsage
                                     << "Option '-h' takes no value, in '-h=x'." << none << none;
    QTest::newRow("toolkit option without value with one")
        << QStringList {"--reverse=yes"} << A::RefuseUsage
        << "Option '--reverse' takes no value, in '--reverse=yes'." << none << none;
    QTest::newRow("value missing at the end") << QStringList {"-style"} << A::RefuseUsage
                                              << "Missing value after '-style'." << none << none;
    QTest::newRow("-platform= the toolkit does not read")
        << QStringList {"-platform=offscreen"} << A::RefuseUsage
        << "Option '-platform' takes its value as the next argument, not after '=', in "
           "'-platform=offscreen'."
        << none << none;
    // A long argument is cut, so that the message stays one line.
    const QString longOption = QStringLiteral("--") + QString(100000, QLatin1Char('x'));
    const QString cut
        = QStringLiteral("'--") + QString(38, QLatin1Char('x')) + QStringLiteral("...'");
    QTest::newRow("a long unknown option")
        << QStringList {longOption} << A::RefuseUsage
        << QStringLiteral("Unknown option %1.").arg(cut) << none << none;
    QTest::newRow("a long argument")
        << QStringList {longOption.mid(2)} << A::RefuseUsage
        << QStringLiteral("Unexpected argument '%1...'.").arg(QString(40, QLatin1Char('x'))) << none
        << none;
    // Forty characters are shown whole, a character beyond the 16-bit range (two code units)
    // counting as one; one more is cut, and never inside a character.
    const QString leaf = QString::fromUtf8("\xf0\x9f\x8c\xbf");
    const QString forty = QString(40, QLatin1Char('x'));
    QTest::newRow("forty characters")
        << QStringList {forty} << A::RefuseUsage
        << QStringLiteral("Unexpected argument '%1'.").arg(forty) << none << none;
    QTest::newRow("forty-one characters")
        << QStringList {forty + QStringLiteral("y")} << A::RefuseUsage
        << QStringLiteral("Unexpected argument '%1...'.").arg(forty) << none << none;
    QTest::newRow("an unknown option of forty characters")
        << QStringList {QStringLiteral("--") + QString(38, QLatin1Char('x'))} << A::RefuseUsage
        << QStringLiteral("Unknown option '--%1'.").arg(QString(38, QLatin1Char('x'))) << none
        << none;
    QTest::newRow("forty characters, the last of two code units")
        << QStringList {QString(39, QLatin1Char('x')) + leaf} << A::RefuseUsage
        << QStringLiteral("Unexpected argument '%1'.").arg(QString(39, QLatin1Char('x')) + leaf)
        << none << none;
    QTest::newRow("not cut inside a character")
        << QStringList {QString(39, QLatin1Char('x')) + leaf + QStringLiteral("y")}
        << A::RefuseUsage
        << QStringLiteral("Unexpected argument '%1...'.").arg(QString(39, QLatin1Char('x')) + leaf)
        << none << none;
    QTest::newRow("-qmljsdebugger without =")
        << QStringList {"-qmljsdebugger", "port:1"} << A::RefuseUsage
        << "Option '-qmljsdebugger' takes its value after '=', as in '-qmljsdebugger=<port>'."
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
    // A refused command line starts no toolkit, whatever it names.
    if (action != CommandLine::Action::RefuseUsage) {
        QCOMPARE(commandLine.platformArgument(), platform);
        QCOMPARE(commandLine.displayArgument(), display);
    }
}

void tst_CommandLine::readsTheToolkitsForms_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("read");

    // The forms Qt's documentation of QGuiApplication and QApplication gives, written out here
    // apart from the program's own list of options, which could be wrong in the same way.
    // Session managers restart a program with -session and the session it had.
    const std::vector<std::pair<QStringList, bool>> forms {
        {{"-style", "Windows"}, true},
        {{"-style=Windows"}, true},
        {{"-stylesheet", "a.qss"}, true},
        {{"-stylesheet=a.qss"}, true},
        {{"-platform", "offscreen"}, true},
        {{"-platform", "xcb:nograb"}, true},
        {{"-platformpluginpath", "/tmp"}, true},
        {{"-platformtheme", "gtk3"}, true},
        {{"-plugin", "evdevmouse"}, true},
        {{"-qwindowgeometry", "100x100+10+10"}, true},
        {{"-qwindowicon", "a.png"}, true},
        {{"-qwindowtitle", "a title"}, true},
        {{"-reverse"}, true},
        {{"-session", "abc"}, true},
        {{"-widgetcount"}, true},
        {{"-qmljsdebugger=port:1234"}, true},
        {{"-display", ":0"}, true},
        {{"-geometry", "+10+10"}, true},
        // Forms Qt does not read: it would leave them to the program, which knows none.
        {{"-platform=offscreen"}, false},
        {{"-display=:0"}, false},
        {{"-session=abc"}, false},
        {{"-reverse=yes"}, false},
        {{"-qmljsdebugger", "port:1234"}, false},
    };
    for (const auto &[arguments, read] : forms) {
        QTest::newRow(qPrintable(arguments.join(QLatin1Char(' ')))) << arguments << read;
        QStringList twoDashes = arguments;
        twoDashes.first().prepend(QLatin1Char('-'));
        QTest::newRow(qPrintable(twoDashes.join(QLatin1Char(' ')))) << twoDashes << read;
    }
}

// Each of the toolkit's own options is accepted exactly in the forms the toolkit reads, and
// takes exactly the arguments it reads: alone, then followed by the program's own option.
void tst_CommandLine::readsTheToolkitsForms()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, read);

    const CommandLine alone(QStringList {"vellumbra"} + arguments);
    QCOMPARE(alone.action(), read ? CommandLine::Action::Run : CommandLine::Action::RefuseUsage);
    QVERIFY2(read || alone.error().contains(arguments.first().section(QLatin1Char('='), 0, 0)),
             qPrintable(alone.error()));
    if (read) {
        const CommandLine followed(QStringList {"vellumbra"} + arguments + QStringList {"-v"});
        QVERIFY2(followed.action() == CommandLine::Action::ShowVersion,
                 qPrintable(followed.error()));
    }
}

// What stands under "Options:": each option two spaces in, its description after two spaces
// or more, longer descriptions carried on in lines further in.
QStringList optionLines(const QString &help)
{
    const QStringList lines = help.split(QLatin1Char('\n'));
    QStringList options;
    for (qsizetype i = lines.indexOf(QStringLiteral("Options:")) + 1;
         i > 0 && i < lines.size() && !lines.at(i).isEmpty(); ++i) {
        if (!lines.at(i).startsWith(QLatin1String("   ")))
            options += lines.at(i);
    }
    return options;
}

// What stands under "Exit status:": each status two spaces in, then what it means.
QStringList statusLines(const QString &help)
{
    const QStringList lines = help.split(QLatin1Char('\n'));
    QStringList statuses;
    for (qsizetype i = lines.indexOf(QStringLiteral("Exit status:")) + 1;
         i > 0 && i < lines.size() && !lines.at(i).isEmpty(); ++i) {
        if (QRegularExpression(QStringLiteral("^  \\d+ ")).match(lines.at(i)).hasMatch())
            statuses += lines.at(i);
    }
    return statuses;
}

void tst_CommandLine::helpListsOnlyAcceptedOptions()
{
    const QString help = CommandLine::helpText();
    QVERIFY2(help.startsWith(QLatin1String("Usage: vellumbra [options]\n")), qPrintable(help));
    const QStringList options = optionLines(help);
    QVERIFY2(!options.isEmpty(), "the help lists no option under Options:");
    for (const QString &line : options) {
        QVERIFY2(line.startsWith(QLatin1String("  -")), qPrintable(line));
        const qsizetype gap = line.indexOf(QLatin1String("  "), 2);
        QVERIFY2(gap > 2 && !line.mid(gap).trimmed().isEmpty(), qPrintable(line));
        // "-h, --help" gives two spellings; "--style <style>" one with a value.
        for (QString spelling : line.mid(2, gap - 2).split(QStringLiteral(", "))) {
            const QStringList arguments = QStringList {"vellumbra"}
                + spelling
                      .replace(QRegularExpression(QStringLiteral("<[^>]*>")),
                               QStringLiteral("value"))
                      .split(QLatin1Char(' '));
            const CommandLine commandLine(arguments);
            QVERIFY2(commandLine.action() != CommandLine::Action::RefuseUsage,
                     qPrintable(spelling + QStringLiteral(": ") + commandLine.error()));
        }
    }
}

// A terminal of 80 columns shows the help as written, and options that do nothing for this
// program do not take the reader's time.
void tst_CommandLine::helpFitsAndIsToThePoint()
{
    const QString help = CommandLine::helpText();
    for (const QString &line : help.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 80,
                 qPrintable(QString::number(line.size()) + QLatin1String(": ") + line));
    for (const char *unused : {"qmljsdebugger", "session"})
        QVERIFY2(!help.contains(QLatin1String(unused)), unused);
}

void tst_CommandLine::helpTellsTheStatuses_data()
{
    QTest::addColumn<QString>("meaning");
    QTest::addColumn<int>("status");

    QTest::newRow("closed") << "The window was closed" << exitCode(ExitStatus::Ok);
    QTest::newRow("not written") << "could not be written" << exitCode(ExitStatus::WriteFailed);
    QTest::newRow("refused") << "The command line was refused"
                             << exitCode(ExitStatus::UsageRefused);
    QTest::newRow("no window system")
        << "No window system could be reached" << exitCode(ExitStatus::NoWindowSystem);
    // What a shell reports for a program that a signal ended: 128 and the signal's number.
    QTest::newRow("Ctrl+C") << "Ctrl+C" << 130;
    QTest::newRow("SIGTERM") << "SIGTERM" << 143;
}

// The statuses the help gives are the ones the program ends with.
void tst_CommandLine::helpTellsTheStatuses()
{
    QFETCH(QString, meaning);
    QFETCH(int, status);

    const QStringList lines = CommandLine::helpText().split(QLatin1Char('\n'));
    const qsizetype section = lines.indexOf(QStringLiteral("Exit status:"));
    QVERIFY2(section > 0, "no Exit status: section");
    const QRegularExpression entry(QStringLiteral("^  (\\d+) +(.*)$"));
    for (qsizetype i = section + 1; i < lines.size() && !lines.at(i).isEmpty(); ++i) {
        const QRegularExpressionMatch match = entry.match(lines.at(i));
        if (match.hasMatch() && match.captured(2).contains(meaning)) {
            QCOMPARE(match.captured(1).toInt(), status);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no status for \"%1\"").arg(meaning)));
}

// The manual page is written apart from the help: it must list the same options and give the
// same statuses for the same ends.
void tst_CommandLine::manualPageAgreesWithTheHelp()
{
    QFile file(QFINDTESTDATA("../data/vellumbra.1.in"));
    QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), "no manual page source");
    const QString page = QString::fromUtf8(file.readAll());
    const QString help = CommandLine::helpText();

    for (const QString &line : optionLines(help)) {
        const QString synopsis = line.mid(2, line.indexOf(QLatin1String("  "), 2) - 2);
        for (const QString &written : synopsis.split(QStringLiteral(", "))) {
            // In man's macros, as in ".BR \-h , \-\-help" or ".BI \-style  style".
            const QString spelling = written.section(QLatin1Char(' '), 0, 0);
            const QString name
                = QString(spelling).replace(QLatin1Char('-'), QLatin1String(R"(\-)"));
            const QRegularExpression entry(
                QStringLiteral("^\\.B[IR]? (.* )?%1( |$)").arg(QRegularExpression::escape(name)),
                QRegularExpression::MultilineOption);
            QVERIFY2(page.contains(entry),
                     qPrintable(spelling + QLatin1String(" not in the page")));
        }
    }

    const QRegularExpression status(QStringLiteral("^  (\\d+) +([^:.]*)"));
    const QStringList statuses = statusLines(help);
    for (const QString &line : statuses) {
        const QRegularExpressionMatch match = status.match(line);
        const QRegularExpression entry(
            QStringLiteral("^\\.B %1\n%2")
                .arg(match.captured(1), QRegularExpression::escape(match.captured(2))),
            QRegularExpression::MultilineOption);
        QVERIFY2(page.contains(entry), qPrintable(line + QLatin1String(" not in the page")));
    }
    QVERIFY2(!statuses.isEmpty(), "the help gives no status");
}

// A document of the source tree, as text.
QString document(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(file.readAll())
                                                            : QString();
}

// The part of a text from a line that starts with `from` up to the next that starts with
// `to`.
QString section(const QString &text, const QString &from, const QString &to)
{
    const qsizetype start = text.indexOf(QLatin1Char('\n') + from);
    if (start < 0)
        return {};
    const qsizetype end = text.indexOf(QLatin1Char('\n') + to, start + 1);
    return text.mid(start, end < 0 ? -1 : end - start);
}

// The help's line on the controls, the manual page's Controls and the README's "Using it"
// name the same controls: each of the manual page, by its heading there, with the words the
// help's line uses for it (none: the line leaves it out; Ctrl+C is among the statuses) and
// those of the README.
void tst_CommandLine::documentsAgreeOnTheControls()
{
    struct Control {
        const char *heading;
        const char *help;
        const char *readme;
    };
    const std::vector<Control> controls {
        {"The button", "the button", "click the button"},
        {"Space", "Space", "press Space"},
        {"Right mouse button", "a right-button release", "release the right mouse button"},
        {"Double click on the button", "", "a double click on the button"},
        {"Left mouse button", "left drag moves", "drag it with the left mouse button"},
        {"Alt+F4", "", "Alt+F4"},
        {"Ctrl+C", "", "Ctrl+C"},
    };

    const QString page = section(document(QFINDTESTDATA("../data/vellumbra.1.in")),
                                 QStringLiteral(".SS Controls"), QStringLiteral(".S"));
    QVERIFY2(!page.isEmpty(), "no Controls in the manual page");
    const QRegularExpression entry(QStringLiteral("^\\.TP\n\\.B (.*)$"),
                                   QRegularExpression::MultilineOption);
    QStringList headings;
    for (auto match = entry.globalMatch(page); match.hasNext();)
        headings << match.next().captured(1);
    QStringList known;
    for (const Control &control : controls)
        known << QLatin1String(control.heading);
    QCOMPARE(headings, known);

    const QStringList help = CommandLine::helpText().split(QLatin1Char('\n'));
    const auto line = std::find_if(help.cbegin(), help.cend(), [](const QString &text) {
        return text.startsWith(QLatin1String("Controls: "));
    });
    QVERIFY2(line != help.cend(), "no Controls: line in the help");
    const QString readme = section(document(QFINDTESTDATA("../README.md")),
                                   QStringLiteral("## Using it"), QStringLiteral("## "));
    QVERIFY2(!readme.isEmpty(), "no \"Using it\" in the README");
    for (const Control &control : controls) {
        QVERIFY2(line->contains(QLatin1String(control.help)),
                 qPrintable(
                     QStringLiteral("%1: \"%2\" not in: %3")
                         .arg(QLatin1String(control.heading), QLatin1String(control.help), *line)));
        QVERIFY2(
            readme.contains(QLatin1String(control.readme), Qt::CaseInsensitive),
            qPrintable(QStringLiteral("%1: \"%2\" not in the README's \"Using it\"")
                           .arg(QLatin1String(control.heading), QLatin1String(control.readme))));
    }
}

// Every status the help gives is in the manual page (checked above, with its meaning) and in
// the README's tables of ends and statuses.
void tst_CommandLine::documentsAgreeOnTheStatuses()
{
    const QString readme = document(QFINDTESTDATA("../README.md"));
    QVERIFY2(!readme.isEmpty(), "no README");
    const QRegularExpression status(QStringLiteral("^  (\\d+) "));
    const QStringList statuses = statusLines(CommandLine::helpText());
    for (const QString &line : statuses) {
        const QRegularExpressionMatch match = status.match(line);
        // A cell that begins with the status: "| 130, the shell's status ... |" or "| 2 |".
        const QRegularExpression cell(QStringLiteral("\\| %1[ ,]").arg(match.captured(1)));
        QVERIFY2(readme.contains(cell),
                 qPrintable(line + QLatin1String(" not in the README's tables")));
    }
    QVERIFY2(!statuses.isEmpty(), "the help gives no status");
}

void tst_CommandLine::readsTheReportOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("report");

    QTest::newRow("not asked") << QStringList() << false;
    QTest::newRow("--report") << QStringList {"--report"} << true;
    QTest::newRow("-report, as the toolkit's options") << QStringList {"-report"} << true;
    QTest::newRow("with the toolkit's options")
        << QStringList {"-style", "Windows", "--report", "-platform", "xcb"} << true;
    QTest::newRow("as a value") << QStringList {"-qwindowtitle", "--report"} << false;
}

// --report leaves the program to run, and says so.
void tst_CommandLine::readsTheReportOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, report);

    const CommandLine commandLine(QStringList {"vellumbra"} + arguments);
    QVERIFY2(commandLine.action() == CommandLine::Action::Run, qPrintable(commandLine.error()));
    QCOMPARE(commandLine.reportRequested(), report);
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

// The first line is read by the package test and goes into bug reports with the second.
void tst_CommandLine::versionNamesQt()
{
    QFETCH(QString, runtime);
    QFETCH(QString, expected);

    QCOMPARE(CommandLine::versionText(runtime), expected);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"

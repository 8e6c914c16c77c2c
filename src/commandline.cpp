#include "commandline.h"

#include "exitstatus.h"

#include <QCommandLineParser>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// How the toolkit reads an option's value. The parser takes a value after '=' or as the next
// argument alike, but the toolkit reads most options in one form only.
enum class Form { Flag, Next, NextOrJoined, Joined };

// The program's own options are written with two dashes, the toolkit's with one; each takes
// either.
enum class Owner { Program, Toolkit };

struct Option {
    Owner owner;
    const char *shortName; // only some of the program's own options have one
    const char *name;
    Form form;
    const char *valueName;
    const char *description; // none: accepted, but of no use to this program; '\n' wraps it
};

// The program's options, then those QGuiApplication and QApplication document on every
// platform, and those of X11.
constexpr auto program = Owner::Program;
constexpr auto toolkit = Owner::Toolkit;
constexpr std::array<Option, 18> options {{
    {program, "h", "help", Form::Flag, nullptr, "Shows this help and exits."},
    {program, "v", "version", Form::Flag, nullptr,
     "Shows the program's and Qt's versions and exits."},
    {program, nullptr, "report", Form::Flag, nullptr,
     "Prints what it knows of where it runs, once shown\nand after the switch."},
    {toolkit, nullptr, "style", Form::NextOrJoined, "style",
     "Draws the widgets in this style (Fusion)."},
    {toolkit, nullptr, "platform", Form::Next, "name", "Uses this platform plugin (xcb, wayland)."},
    {toolkit, nullptr, "display", Form::Next, "display", "Connects to this X display, as in :0."},
    {toolkit, nullptr, "stylesheet", Form::NextOrJoined, "file",
     "Applies the style sheet in this file."},
    {toolkit, nullptr, "geometry", Form::Next, "geometry",
     "Places the window on X11, as in +100+50."},
    {toolkit, nullptr, "qwindowgeometry", Form::Next, "geometry",
     "Places the window, as in +100+50."},
    {toolkit, nullptr, "qwindowtitle", Form::Next, "title", "Gives the window this title."},
    {toolkit, nullptr, "qwindowicon", Form::Next, "file", "Gives the window this icon."},
    {toolkit, nullptr, "platformpluginpath", Form::Next, "path",
     "Looks for platform plugins here."},
    {toolkit, nullptr, "platformtheme", Form::Next, "name", "Uses this platform theme."},
    {toolkit, nullptr, "plugin", Form::Next, "plugin", "Loads this generic plugin, as evdevmouse."},
    {toolkit, nullptr, "reverse", Form::Flag, nullptr, "Lays the window out from right to left."},
    {toolkit, nullptr, "widgetcount", Form::Flag, nullptr,
     "Tells at the end how many widgets were left."},
    // Session managers restart a program with the session it had.
    {toolkit, nullptr, "session", Form::Next, "session", nullptr},
    {toolkit, nullptr, "qmljsdebugger", Form::Joined, "port", nullptr},
}};

// The statuses the help gives: the program's own, then those a shell reports for the signals
// that end it. '\n' wraps a meaning.
struct Status {
    int status;
    const char *meaning;
};
const std::array<Status, 6> statuses {{
    {exitCode(ExitStatus::Ok), "The window was closed, or the help or the version was shown."},
    {exitCode(ExitStatus::WriteFailed), "The help or the version could not be written."},
    {exitCode(ExitStatus::UsageRefused), "The command line was refused."},
    {exitCode(ExitStatus::NoWindowSystem),
     "No window system could be reached: no display, no compositor,\nor no such platform "
     "plugin."},
    {shellStatusOfSignal(SIGINT), "Ctrl+C ended it (SIGINT), as the shell reports it."},
    {shellStatusOfSignal(SIGTERM), "SIGTERM ended it, as the shell reports it."},
}};

// The option an argument names: "--style=Windows" and "-style" are both "style".
const Option *find(const QString &argument)
{
    const int dashes = argument.startsWith(QLatin1String("--")) ? 2 : 1;
    const QString name = argument.mid(dashes).section(QLatin1Char('='), 0, 0);
    const auto *found = std::find_if(options.begin(), options.end(), [&](const Option &option) {
        return name == QLatin1String(option.name)
            || (option.shortName != nullptr && name == QLatin1String(option.shortName));
    });
    return found == options.end() ? nullptr : found;
}

// An argument as a message quotes it: its first 40 characters, and "..." if it has more, so
// that the message stays a line. A character beyond the 16-bit range is two code units.
QString quoted(const QString &argument)
{
    constexpr int shown = 40;
    qsizetype end = 0;
    for (int characters = 0; characters < shown && end < argument.size(); ++characters)
        end += argument.at(end).isHighSurrogate() && end + 1 < argument.size()
                && argument.at(end + 1).isLowSurrogate()
            ? 2
            : 1;
    return QLatin1Char('\'') + argument.left(end)
        + QLatin1String(end < argument.size() ? "...'" : "'");
}

// The first option, before any "--", that nobody knows or the toolkit would not read as written.
std::pair<QString, const Option *> misuse(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size() && arguments.at(i) != QLatin1String("--"); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(QLatin1Char('-')) || argument.size() == 1)
            continue;
        const Option *option = find(argument);
        const QString written = argument.section(QLatin1Char('='), 0, 0);
        const bool joined = written.size() < argument.size();
        if (option == nullptr)
            return {QStringLiteral("Unknown option %1.").arg(quoted(argument)), nullptr};
        if (joined && (option->form == Form::Flag || option->form == Form::Next))
            return {QString::fromLatin1(option->form == Form::Flag
                                            ? "Option '%1' takes no value, in %2."
                                            : "Option '%1' takes its value as the next argument, "
                                              "not after '=', in %2.")
                        .arg(written, quoted(argument)),
                    option};
        if (!joined && option->form == Form::Joined)
            return {QStringLiteral("Option '%1' takes its value after '=', as in '%1=<%2>'.")
                        .arg(written, QLatin1String(option->valueName)),
                    option};
        if (!joined && option->form != Form::Flag)
            ++i;
    }
    return {};
}

QStringList argumentsOf(int argc, const char *const *argv)
{
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments += QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

CommandLine::CommandLine(int argc, const char *const *argv) : CommandLine(argumentsOf(argc, argv))
{
}

CommandLine::CommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    // -style Windows, --style=Windows and -h, as the toolkit's own tools read them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const Option &each : options) {
        QStringList names {QLatin1String(each.name)};
        if (each.shortName != nullptr)
            names.prepend(QLatin1String(each.shortName));
        parser.addOption(QCommandLineOption(names, QString(), QLatin1String(each.valueName)));
    }
    const bool parsed = parser.parse(arguments);
    // Like the toolkit, the last of several is the one that counts.
    platform = parser.value(QStringLiteral("platform"));
    display = parser.value(QStringLiteral("display"));
    report = parser.isSet(QStringLiteral("report"));

    const auto [error, option] = misuse(arguments);
    // Asked for help or the version, the user gets it whatever else is wrong, unless one of the
    // program's own options is; the help first, as other tools do.
    const bool ownOptionWrong = option != nullptr && option->owner == Owner::Program;
    if (parser.isSet(QStringLiteral("help")) && !ownOptionWrong)
        requested = Action::ShowHelp;
    else if (parser.isSet(QStringLiteral("version")) && !ownOptionWrong)
        requested = Action::ShowVersion;
    else if (!error.isEmpty())
        firstError = error;
    else if (!parsed)
        firstError = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        firstError = QStringLiteral("Unexpected argument %1.")
                         .arg(quoted(parser.positionalArguments().first()));
    if (!firstError.isEmpty())
        requested = Action::RefuseUsage;
}

int CommandLine::answer() const
{
    if (requested == Action::RefuseUsage) {
        std::fprintf(stderr, VELLUMBRA_NAME ": %s Try '" VELLUMBRA_NAME " --help'.\n",
                     qPrintable(firstError));
        return exitCode(ExitStatus::UsageRefused);
    }
    if (requested == Action::Run)
        return exitCode(ExitStatus::Ok);
    const bool help = requested == Action::ShowHelp;
    const QString text = help ? helpText() : versionText(QLatin1String(qVersion()));
    // A full disk or a closed output is a failure, not an answer given.
    if (std::fputs(qPrintable(text), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, VELLUMBRA_NAME ": cannot write the %s: %s\n",
                     help ? "help" : "version", std::strerror(errno));
        return exitCode(ExitStatus::WriteFailed);
    }
    return exitCode(ExitStatus::Ok);
}

QString CommandLine::helpText()
{
    // The parser's own help needs an application object on Qt 5, and words it differently on
    // each line.
    const auto synopsis = [](const Option &option) {
        QString text = QLatin1String(option.owner == Owner::Program ? "--" : "-")
            + QLatin1String(option.name);
        if (option.shortName != nullptr)
            text.prepend(QStringLiteral("-%1, ").arg(QLatin1String(option.shortName)));
        if (option.valueName != nullptr)
            text += QStringLiteral(" <%1>").arg(QLatin1String(option.valueName));
        return text;
    };
    // "  NAME  TEXT", TEXT carried on at its own column where it has a line break.
    const auto entry = [](const QString &name, int width, const char *text) {
        return QStringLiteral("  %1  %2\n")
            .arg(name, -width)
            .arg(QString::fromUtf8(text).replace(QLatin1Char('\n'),
                                                 QLatin1Char('\n') + QString(width + 4, ' ')));
    };
    int width = 0;
    for (const Option &option : options) {
        if (option.description != nullptr)
            width = std::max(width, int(synopsis(option).size()));
    }
    QString text = QStringLiteral(
        "Usage: " VELLUMBRA_NAME " [options]\n"
        "Shows a frameless, always-on-top window with a translucent light-green picture.\n"
        "The first activation switches its background to per-pixel translucency; the\n"
        "second ends the program.\n"
        "Controls: the button, Space or a right-button release activate; left drag moves.\n"
        "\n"
        "Options:\n");
    for (const Option &option : options) {
        if (option.description != nullptr)
            text += entry(synopsis(option), width, option.description);
    }
    text += QStringLiteral(
        "\n"
        "All but --help, --version and --report are Qt's own options, also with two\n"
        "dashes; -style and -stylesheet also take their value after '='. The options end\n"
        "at '--'.\n"
        "\n"
        "Exit status:\n");
    int statusWidth = 0;
    for (const Status &status : statuses)
        statusWidth = std::max(statusWidth, int(QString::number(status.status).size()));
    for (const Status &status : statuses)
        text += entry(QString::number(status.status), statusWidth, status.meaning);
    return text
        + QStringLiteral("\n"
                         "The manual page " VELLUMBRA_NAME
                         "(1) tells the controls and the environment.\n");
}

QString CommandLine::versionText(const QString &runtimeQtVersion)
{
    QString text
        = QStringLiteral(VELLUMBRA_NAME " " VELLUMBRA_VERSION "\nQt %1").arg(runtimeQtVersion);
    if (runtimeQtVersion != QLatin1String(QT_VERSION_STR))
        text += QStringLiteral(" (built with " QT_VERSION_STR ")");
    return text + QLatin1Char('\n');
}

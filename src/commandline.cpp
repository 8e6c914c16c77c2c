#include "commandline.h"

#include <QLatin1String>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// How a toolkit option takes its value; the toolkit reads each in these forms only.
enum class Value {
    None, // -reverse
    Next, // -platform xcb
    NextOrJoined, // -style Windows or -style=Windows
    Joined, // -qmljsdebugger=port:1234
};

struct ToolkitOption {
    const char *name;
    Value value;
    const char *valueName;
    const char *description;
};

// The options QGuiApplication and QApplication document on every platform, and those of
// X11. The toolkit takes them out of the arguments itself, with one dash or two.
constexpr std::array<ToolkitOption, 15> toolkitOptions {{
    {"style", Value::NextOrJoined, "style",
     "Draws the widgets in this style, for instance Fusion or Windows."},
    {"platform", Value::Next, "name",
     "Uses this platform plugin, for instance xcb, wayland or offscreen."},
    {"display", Value::Next, "display", "Connects to this X display, for instance :0."},
    {"stylesheet", Value::NextOrJoined, "file", "Applies the style sheet in this file."},
    {"geometry", Value::Next, "geometry", "Places the window on X11, for instance +100+50."},
    {"qwindowgeometry", Value::Next, "geometry", "Places the window, for instance +100+50."},
    {"qwindowtitle", Value::Next, "title", "Gives the window this title."},
    {"qwindowicon", Value::Next, "file", "Gives the window this icon."},
    {"platformpluginpath", Value::Next, "path", "Looks for platform plugins in this folder."},
    {"platformtheme", Value::Next, "name", "Uses this platform theme."},
    {"plugin", Value::Next, "plugin", "Loads this generic plugin, for instance evdevmouse."},
    {"session", Value::Next, "session", "Restores this session."},
    {"reverse", Value::None, nullptr, "Lays the window out from right to left."},
    {"widgetcount", Value::None, nullptr, "Reports at the end how many widgets were left."},
    {"qmljsdebugger", Value::Joined, "port", "Enables the QML debugger (unused here)."},
}};

struct ProgramOption {
    const char *shortName;
    const char *longName;
    CommandLine::Action action;
    const char *description;
};

constexpr std::array<ProgramOption, 2> programOptions {{
    {"h", "help", CommandLine::Action::ShowHelp, "Shows this help and exits."},
    {"v", "version", CommandLine::Action::ShowVersion,
     "Shows the version of the program and of Qt, and exits."},
}};

QString synopsis(const ProgramOption &option)
{
    return QStringLiteral("-%1, --%2")
        .arg(QLatin1String(option.shortName), QLatin1String(option.longName));
}

QString synopsis(const ToolkitOption &option)
{
    QString name = QStringLiteral("-") + QLatin1String(option.name);
    switch (option.value) {
    case Value::None:
        return name;
    case Value::Joined:
        return QStringLiteral("%1=<%2>").arg(name, QLatin1String(option.valueName));
    case Value::Next:
    case Value::NextOrJoined:
        break;
    }
    return QStringLiteral("%1 <%2>").arg(name, QLatin1String(option.valueName));
}

// An option as typed, split as the toolkit reads it: "--style=Windows" is written "--style",
// named "style", with "Windows" joined to it.
struct TypedOption {
    QString written;
    QString name;
    bool joined = false;
    QString joinedValue;
};

TypedOption split(const QString &argument)
{
    TypedOption option;
    const qsizetype dashes = argument.startsWith(QLatin1String("--")) ? 2 : 1;
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    option.joined = equals >= 0;
    option.written = option.joined ? argument.left(equals) : argument;
    option.name = option.written.mid(dashes);
    if (option.joined)
        option.joinedValue = argument.mid(equals + 1);
    return option;
}

const ProgramOption *programOption(const QString &name)
{
    const auto *found
        = std::find_if(programOptions.begin(), programOptions.end(), [&](const auto &option) {
              return name == QLatin1String(option.shortName)
                  || name == QLatin1String(option.longName);
          });
    return found == programOptions.end() ? nullptr : found;
}

const ToolkitOption *toolkitOption(const QString &name)
{
    const auto *found
        = std::find_if(toolkitOptions.begin(), toolkitOptions.end(),
                       [&](const auto &option) { return name == QLatin1String(option.name); });
    return found == toolkitOptions.end() ? nullptr : found;
}

QString takesNoValue(const TypedOption &option, const QString &argument)
{
    return QStringLiteral("option '%1' takes no value, in '%2'").arg(option.written, argument);
}

// A toolkit option's value, read the way the toolkit reads it, or why it cannot be.
struct ValueRead {
    int lastIndex; // of the arguments the option used
    QString value;
    QString error;
};

ValueRead readValue(const ToolkitOption &toolkit, const TypedOption &option,
                    const QStringList &arguments, int index)
{
    const QString &argument = arguments.at(index);
    switch (toolkit.value) {
    case Value::None:
        if (option.joined)
            return {index, {}, takesNoValue(option, argument)};
        return {index, {}, {}};
    case Value::Joined:
        if (!option.joined)
            return {index,
                    {},
                    QStringLiteral("option '%1' needs its value after '=', as in '%1=<%2>'")
                        .arg(option.written, QLatin1String(toolkit.valueName))};
        return {index, option.joinedValue, {}};
    case Value::Next:
        if (option.joined)
            return {index,
                    {},
                    QStringLiteral("option '%1' takes its value as the next argument: write "
                                   "'%1 %2', not '%3'")
                        .arg(option.written, option.joinedValue, argument)};
        break;
    case Value::NextOrJoined:
        if (option.joined)
            return {index, option.joinedValue, {}};
        break;
    }
    if (index + 1 == arguments.size())
        return {index, {}, QStringLiteral("option '%1' needs a value").arg(argument)};
    return {index + 1, arguments.at(index + 1), {}};
}

} // namespace

CommandLine::CommandLine(const QStringList &arguments)
{
    read(arguments);
}

CommandLine::CommandLine(int argc, const char *const *argv)
{
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments += QString::fromLocal8Bit(argv[i]);
    read(arguments);
}

void CommandLine::read(const QStringList &arguments)
{
    bool help = false;
    bool version = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(QLatin1Char('-')) || argument.size() == 1) {
            refuse(QStringLiteral("unexpected argument '%1'").arg(argument));
            continue;
        }
        const TypedOption option = split(argument);
        if (const ProgramOption *program = programOption(option.name)) {
            if (option.joined)
                refuse(takesNoValue(option, argument));
            else
                (program->action == Action::ShowHelp ? help : version) = true;
            continue;
        }
        const ToolkitOption *toolkit = toolkitOption(option.name);
        if (toolkit == nullptr) {
            refuse(QStringLiteral("unknown option '%1'").arg(argument));
            continue;
        }
        const ValueRead read = readValue(*toolkit, option, arguments, i);
        i = read.lastIndex;
        if (!read.error.isEmpty())
            refuse(read.error);
        // Like the toolkit, the last of several is the one that counts.
        else if (option.name == QLatin1String("platform"))
            platform = read.value;
        else if (option.name == QLatin1String("display"))
            display = read.value;
    }
    // Asked for help or the version, the user gets it, whatever else is wrong.
    if (help || version) {
        requested = help ? Action::ShowHelp : Action::ShowVersion;
        firstError.clear();
    }
}

void CommandLine::refuse(const QString &error)
{
    if (requested == Action::RefuseUsage)
        return;
    requested = Action::RefuseUsage;
    firstError = error;
}

int CommandLine::answer() const
{
    switch (requested) {
    case Action::ShowHelp:
        std::fputs(qPrintable(helpText()), stdout);
        return 0;
    case Action::ShowVersion:
        std::fputs(qPrintable(versionText(QLatin1String(qVersion()))), stdout);
        return 0;
    case Action::RefuseUsage:
        std::fputs(qPrintable(usageErrorLine(firstError)), stderr);
        return usageErrorStatus;
    case Action::Run:
        break;
    }
    return 0;
}

QString CommandLine::helpText()
{
    std::vector<std::pair<QString, const char *>> lines;
    lines.reserve(programOptions.size() + toolkitOptions.size());
    for (const ProgramOption &option : programOptions)
        lines.emplace_back(synopsis(option), option.description);
    for (const ToolkitOption &option : toolkitOptions)
        lines.emplace_back(synopsis(option), option.description);
    int width = 0;
    for (const auto &line : lines)
        width = std::max(width, int(line.first.size()));

    QString text = QStringLiteral(
        "Usage: " VELLUMBRA_NAME " [options]\n"
        "Shows a frameless, always-on-top window with a translucent light-green picture.\n"
        "The button, or a right-button release on the window, switches its background to\n"
        "per-pixel translucency; the second time it ends the program. Drag the window with\n"
        "the left mouse button.\n"
        "\n"
        "Options:\n");
    for (const auto &line : lines)
        text
            += QStringLiteral("  %1  %2\n").arg(line.first, -width).arg(QLatin1String(line.second));
    text += QStringLiteral(
        "\n"
        "All but --help and --version are Qt's own options; Qt takes them with one dash or\n"
        "two, and -style and -stylesheet also with their value after '='.\n"
        "\n"
        "Environment:\n"
        "  DISPLAY          The X display to show the window on.\n"
        "  WAYLAND_DISPLAY  The Wayland compositor to show the window on, with\n"
        "                   QT_QPA_PLATFORM=wayland.\n"
        "  QT_QPA_PLATFORM  The platform plugin, as -platform.\n"
        "\n"
        "Exit status:\n"
        "  0  The window was closed, or the help or the version was shown.\n"
        "  2  The command line was refused.\n"
        "  3  No window system could be reached: no display, no compositor, or no such\n"
        "     platform plugin.\n");
    return text;
}

QString CommandLine::versionText(const QString &runtimeQtVersion)
{
    QString text
        = QStringLiteral(VELLUMBRA_NAME " " VELLUMBRA_VERSION "\nQt %1").arg(runtimeQtVersion);
    if (runtimeQtVersion != QLatin1String(QT_VERSION_STR))
        text += QStringLiteral(" (built with " QT_VERSION_STR ")");
    return text + QLatin1Char('\n');
}

QString CommandLine::usageErrorLine(const QString &error)
{
    return QStringLiteral(VELLUMBRA_NAME ": %1. Try '" VELLUMBRA_NAME " --help'.\n").arg(error);
}

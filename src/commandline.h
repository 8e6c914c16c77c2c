#ifndef COMMANDLINE_H
#define COMMANDLINE_H

#include <QString>
#include <QStringList>

// The program's arguments, read before the toolkit starts: the help and the version need no
// display, and a mistyped option is refused before any display is looked for. The toolkit's
// own options are checked for their form and left in place for the toolkit to take; like
// any program of the toolkit, this one lets the toolkit ignore those of another platform
// (-display and -geometry off X11).
class CommandLine {
public:
    enum class Action { Run, ShowHelp, ShowVersion, RefuseUsage };

    // The arguments as the process got them, the program's name first.
    explicit CommandLine(const QStringList &arguments);
    CommandLine(int argc, const char *const *argv);

    Action action() const { return requested; }
    // What is wrong with the arguments, naming the argument as it was typed.
    QString error() const { return firstError; }
    // The value of the toolkit's -platform and -display options, empty where not given.
    QString platformArgument() const { return platform; }
    QString displayArgument() const { return display; }
    // --report: the program prints what it knows of where it runs, on standard output.
    bool reportRequested() const { return report; }

    // Prints the help or the version on standard output, or the usage error on standard
    // error, and returns the program's exit status for it.
    int answer() const;

    static QString helpText();
    static QString versionText(const QString &runtimeQtVersion);

private:
    Action requested = Action::Run;
    QString firstError;
    QString platform;
    QString display;
    bool report = false;
};

#endif // COMMANDLINE_H

#ifndef EXITSTATUS_H
#define EXITSTATUS_H

#include <csignal>

// The statuses the program ends with. The help and the manual page give them; scripts and
// the tests read them.
enum class ExitStatus : int {
    Ok = 0, // the window was closed, or the help or the version was shown
    WriteFailed = 1, // the help or the version could not be written
    UsageRefused = 2, // the command line was refused
    NoWindowSystem = 3, // no window system could be reached
};

constexpr int exitCode(ExitStatus status)
{
    return static_cast<int>(status);
}

// The program lets SIGINT (Ctrl+C) and SIGTERM end it as they end any program; a shell then
// reports 128 and the signal's number: 130 and 143.
constexpr int shellStatusOfSignal(int signal)
{
    return 128 + signal;
}

#endif // EXITSTATUS_H

#include "commandline.h"
#include "desktop.h"
#include "ending.h"
#include "platformsetup.h"
#include "startfailure.h"
#include "vellumbra.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const CommandLine commandLine(argc, argv);
    if (commandLine.action() != CommandLine::Action::Run)
        return commandLine.answer();

    StartFailureReport startFailure(StartRequest::fromProcess(commandLine));
    setX11DisplayName(commandLine.displayArgument());
    prepareRasterOnlyStart();
    QApplication app(argc, argv);
    startFailure.dismiss();

    int status = 0;
    {
        Vellumbra window;
        DesktopWatch watch(window, commandLine.reportRequested());
        window.show();
        status = runUntilEnd(window);
    }
    return status;
}

#include "desktop.h"
#include "frameprobe.h"
#include "platformsetup.h"
#include "vellumbra.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

// Times the switch on fresh test windows: from the delivery of the right-button release
// to the flush of the first frame painted after it. Its floor is a plain full repaint of
// the same window just before (an update() that changes nothing), timed the same way.
// Prints both medians in microseconds, then the number of hides, of destroyed native
// surfaces and of windows left without a translucent background over all switches. The
// toolkit starts as the program starts it, and each window is watched as the program watches
// its own, so that whatever the check for blending puts in front of the switch's frame is
// timed with it.
//   bench_switch [switches] [toolkit options]

namespace {

void sendRight(QWindow *window, QEvent::Type type)
{
    const QPoint pos(395, 100);
    QMouseEvent event(type, pos, window->mapToGlobal(pos), Qt::RightButton,
                      type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

// Runs the event loop until the probe has seen one more frame.
void waitForFrame(FrameProbe &probe)
{
    const int seen = probe.frames;
    while (probe.frames == seen)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs the event loop until what was queued before this call has run: the check for blending,
// queued by the switch's frame, is over before its window goes (on the rows measured it asks
// no one who could keep it waiting).
void runQueued(QObject *context)
{
    bool done = false;
    QTimer::singleShot(0, context, [&done] { done = true; });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

long long medianMicroseconds(std::vector<qint64> nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return static_cast<long long>(nanoseconds[nanoseconds.size() / 2] / 1000);
}

} // namespace

int main(int argc, char *argv[])
{
    prepareRasterOnlyStart();
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int switches = arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) : 200;

    std::vector<qint64> switchTimes;
    std::vector<qint64> repaintTimes;
    int hides = 0;
    int surfacesDestroyed = 0;
    int notTranslucent = 0;
    for (int i = 0; i < switches; ++i) {
        Vellumbra window;
        DesktopWatch watch(window, false);
        window.show();
        FrameProbe probe(&window);
        waitForFrame(probe);
        const WId nativeWindow = window.winId();

        // The first repaint after the window is shown does one-off work; time the second.
        window.update();
        waitForFrame(probe);
        QElapsedTimer repaintTimer;
        repaintTimer.start();
        window.update();
        waitForFrame(probe);
        repaintTimes.push_back(repaintTimer.nsecsElapsed());

        sendRight(window.windowHandle(), QEvent::MouseButtonPress);
        QElapsedTimer timer;
        timer.start();
        sendRight(window.windowHandle(), QEvent::MouseButtonRelease);
        waitForFrame(probe);
        switchTimes.push_back(timer.nsecsElapsed());
        runQueued(&window);

        if (!window.testAttribute(Qt::WA_TranslucentBackground))
            ++notTranslucent;
        hides += probe.hides;
        surfacesDestroyed += probe.surfacesDestroyed + (window.winId() != nativeWindow ? 1 : 0);
    }
    std::printf("%lld %lld %d %d %d\n", medianMicroseconds(switchTimes),
                medianMicroseconds(repaintTimes), hides, surfacesDestroyed, notTranslucent);
    return 0;
}

#include "frameprobe.h"
#include "vellumbra.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

// Times the switch on fresh test windows: from the delivery of the right-button release
// to the flush of the first frame painted after it. Prints the median in microseconds,
// then the number of hides and of destroyed native surfaces over all switches.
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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int switches = arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) : 200;

    std::vector<qint64> nanoseconds;
    int hides = 0;
    int surfacesDestroyed = 0;
    int notTranslucent = 0;
    for (int i = 0; i < switches; ++i) {
        Vellumbra window;
        window.show();
        FrameProbe probe(&window);
        waitForFrame(probe);
        const WId nativeWindow = window.winId();

        sendRight(window.windowHandle(), QEvent::MouseButtonPress);
        QElapsedTimer timer;
        timer.start();
        sendRight(window.windowHandle(), QEvent::MouseButtonRelease);
        waitForFrame(probe);
        nanoseconds.push_back(timer.nsecsElapsed());

        if (!window.testAttribute(Qt::WA_TranslucentBackground))
            ++notTranslucent;
        hides += probe.hides;
        surfacesDestroyed += probe.surfacesDestroyed + (window.winId() != nativeWindow ? 1 : 0);
    }
    std::sort(nanoseconds.begin(), nanoseconds.end());
    const qint64 median = nanoseconds[nanoseconds.size() / 2];
    std::printf("%lld %d %d %d\n", static_cast<long long>(median / 1000), hides, surfacesDestroyed,
                notTranslucent);
    return 0;
}

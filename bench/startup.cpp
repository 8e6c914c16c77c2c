#include "frameprobe.h"
#include "vellumbra.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

// Starts either the test window or a bare reference window and ends the process as soon
// as the first frame has reached the window system, printing the wall-clock time then
// (CLOCK_REALTIME, in microseconds) so that the caller can subtract its own start time.
//   bench_startup [--reference] [toolkit options]

namespace {

// The same picture and texts as the test window, on plain labels, and nothing else.
std::unique_ptr<QWidget> referenceWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QPixmap picture(400, 200);
    picture.fill(QColor(100, 255, 100, 150));
    auto *pictureLabel = new QLabel(window.get());
    pictureLabel->resize(picture.size());
    pictureLabel->setPixmap(picture);
    window->setFixedSize(picture.size());
    const std::array<std::pair<const char *, QRect>, 3> texts {{
        {"QGroupBox 1", {10, 10, 190, 20}},
        {"QGroupBox 2", {210, 10, 180, 20}},
        {"setAttribute(Qt::WA_TranslucentBackground,true)", {10, 170, 380, 20}},
    }};
    for (const auto &[text, geometry] : texts)
        (new QLabel(QString::fromLatin1(text), window.get()))->setGeometry(geometry);
    return window;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool reference = QCoreApplication::arguments().contains(QStringLiteral("--reference"));
    std::unique_ptr<QWidget> window
        = reference ? referenceWindow() : std::unique_ptr<QWidget>(new Vellumbra);
    window->show();

    FrameProbe probe(window.get());
    probe.onFrame = [] {
        QGuiApplication::sync();
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        std::printf("%lld\n", static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
        std::fflush(stdout);
        // What comes after the first frame is not start-up: skip the teardown.
        std::_Exit(0);
    };
    return QApplication::exec();
}

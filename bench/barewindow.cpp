#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <array>
#include <utility>

// The benchmark's reference: the same frameless window with the same picture and texts as the
// program, on plain labels, started the toolkit's default way and nothing else.
//   bench_barewindow [toolkit options]

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QPixmap picture(400, 200);
    picture.fill(QColor(100, 255, 100, 150));
    auto *pictureLabel = new QLabel(&window);
    pictureLabel->resize(picture.size());
    pictureLabel->setPixmap(picture);
    window.setFixedSize(picture.size());
    const std::array<std::pair<const char *, QRect>, 3> texts {{
        {"QGroupBox 1", {10, 10, 190, 20}},
        {"QGroupBox 2", {210, 10, 180, 20}},
        {"setAttribute(Qt::WA_TranslucentBackground,true)", {10, 170, 380, 20}},
    }};
    for (const auto &[text, geometry] : texts)
        (new QLabel(QString::fromLatin1(text), &window))->setGeometry(geometry);
    window.show();
    return QApplication::exec();
}

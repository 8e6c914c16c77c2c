// Draws a push button of the program's button size with the given caption, in memory, as a
// reference for the caption the program shows on the screen:
//   caption OUTPUT.png TEXT [toolkit options: -platform offscreen -style Fusion ...]

#include <QApplication>
#include <QPixmap>
#include <QPushButton>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 3) {
        qWarning("usage: caption OUTPUT.png TEXT");
        return 2;
    }
    QPushButton button(arguments.at(2));
    button.resize(380, 20);
    return button.grab().save(arguments.at(1)) ? 0 : 1;
}

#include "vellumbra.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Vellumbra window;
    window.show();
    return QApplication::exec();
}

#include "platformsetup.h"

#include <QCoreApplication>
#include <QTest>

// The start-up choices the program makes for the toolkit before it starts: they must leave
// whatever the user has set in the environment as it is.

class tst_PlatformSetup : public QObject {
    Q_OBJECT

private slots:
    void keepsUsersSetting_data();
    void keepsUsersSetting();
};

namespace {
constexpr const char *decorations = "QT_WAYLAND_DISABLE_WINDOWDECORATION";
}

void tst_PlatformSetup::keepsUsersSetting_data()
{
    QTest::addColumn<bool>("userSets");
    QTest::addColumn<QByteArray>("userValue");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("unset") << false << QByteArray() << QByteArray("1");
    QTest::newRow("user wants decorations") << true << QByteArray("0") << QByteArray("0");
    QTest::newRow("user disables them too") << true << QByteArray("1") << QByteArray("1");
    // Set but empty is the user's choice too: the toolkit then reads it as "not disabled".
    QTest::newRow("set but empty") << true << QByteArray("") << QByteArray("");
}

void tst_PlatformSetup::keepsUsersSetting()
{
    QFETCH(bool, userSets);
    QFETCH(QByteArray, userValue);
    QFETCH(QByteArray, expected);
    if (userSets)
        qputenv(decorations, userValue);
    else
        qunsetenv(decorations);
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, false);

    prepareRasterOnlyStart();

    QVERIFY(qEnvironmentVariableIsSet(decorations));
    QCOMPARE(qgetenv(decorations), expected);
    QVERIFY(QCoreApplication::testAttribute(Qt::AA_ForceRasterWidgets));
    qunsetenv(decorations);
}

// No application object: the program makes these choices before it creates one.
int main(int argc, char *argv[])
{
    tst_PlatformSetup test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_platformsetup.moc"

#include "startfailure.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QTest>

#include <algorithm>
#include <initializer_list>
#include <vector>

// The program's line for a toolkit that could not start on a window system, made from what
// was asked, from what Qt 5.15 and Qt 6 said, word for word, and from the plugins installed;
// the plugins read from their metadata; and the messages held back while the toolkit starts.

Q_DECLARE_METATYPE(StartRequest)
Q_DECLARE_METATYPE(std::vector<ToolkitMessage>)

namespace {

// What the toolkit's plugin folders hold on Debian, as each line lists them.
const QStringList qt6Plugins {"wayland-egl", "minimal", "linuxfb",      "offscreen",  "xcb",
                              "eglfs",       "vnc",     "vkkhrdisplay", "minimalegl", "wayland"};
const QStringList qt5Plugins {"eglfs",
                              "linuxfb",
                              "minimal",
                              "minimalegl",
                              "offscreen",
                              "vnc",
                              "wayland-egl",
                              "wayland",
                              "wayland-xcomposite-egl",
                              "wayland-xcomposite-glx",
                              "xcb"};

ToolkitMessage message(QtMsgType type, const char *category, const QString &text)
{
    ToolkitMessage message;
    message.type = type;
    message.category = category;
    message.text = text;
    return message;
}

std::vector<ToolkitMessage> pluginFound(const char *plugin, const ToolkitMessage &cause)
{
    return {cause,
            message(QtInfoMsg, "qt.qpa.plugin",
                    QStringLiteral("Could not load the Qt platform plugin \"%1\" in \"\" even "
                                   "though it was found.")
                        .arg(QLatin1String(plugin)))};
}

// What the toolkit says of several plugins tried in turn.
std::vector<ToolkitMessage> inTurn(std::initializer_list<std::vector<ToolkitMessage>> each)
{
    std::vector<ToolkitMessage> all;
    for (const std::vector<ToolkitMessage> &messages : each)
        all.insert(all.end(), messages.begin(), messages.end());
    return all;
}

std::vector<ToolkitMessage> pluginMissing(const char *plugin)
{
    return {message(QtWarningMsg, "qt.qpa.plugin",
                    QStringLiteral("Could not find the Qt platform plugin \"%1\" in \"\"")
                        .arg(QLatin1String(plugin)))};
}

StartRequest request(const QString &platformArgument, const QString &displayArgument,
                     const QString &platformVariable, const QString &xDisplay,
                     const QString &waylandDisplay,
                     const QString &runtimeFolder = QStringLiteral("/run/user/1000"),
                     const QString &sessionType = QString())
{
    return {platformArgument, displayArgument, platformVariable, xDisplay,
            waylandDisplay,   runtimeFolder,   sessionType};
}

QtMessageHandler testHandler = nullptr;
std::vector<ToolkitMessage> received;

void receive(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    received.push_back(message(type, context.category, text));
}

} // namespace

class tst_StartFailure : public QObject {
    Q_OBJECT

private slots:
    void describes_data();
    void describes();
    void readsInstalledPlugins();
    void passesOnHeldBackMessages();
};

void tst_StartFailure::describes_data()
{
    QTest::addColumn<StartRequest>("request");
    QTest::addColumn<std::vector<ToolkitMessage>>("messages");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("doesNotSay");

    const QString none;
    const ToolkitMessage noX
        = message(QtWarningMsg, "qt.qpa.xcb", QStringLiteral("could not connect to display "));
    const ToolkitMessage noX379
        = message(QtWarningMsg, "qt.qpa.xcb", QStringLiteral("could not connect to display :379"));
    const ToolkitMessage noWayland
        = message(QtWarningMsg, "default",
                  QStringLiteral("Failed to create wl_display (No such file or directory)"));

    for (const auto &[line, installed] :
         {std::pair {"Qt 6", qt6Plugins}, std::pair {"Qt 5", qt5Plugins}}) {
        const auto row = [line = line](const char *name) -> QTestData & {
            return QTest::addRow("%s, %s", line, name);
        };
        row("no display at all") << request(none, none, none, none, none) << pluginFound("xcb", noX)
                                 << installed
                                 << QStringList {"DISPLAY", "WAYLAND_DISPLAY", "xcb", "set "}
                                 << QStringList {"-display"};
        row("no X display, a Wayland one")
            << request(none, none, none, none, "wayland-1") << pluginFound("xcb", noX) << installed
            << QStringList {"DISPLAY is not set", "QT_QPA_PLATFORM=wayland", "wayland-1"}
            << QStringList();
        row("-display :379") << request(none, ":379", none, ":0", none)
                             << pluginFound("xcb", noX379) << installed
                             << QStringList {"\":379\"", "-display", "xcb"}
                             << QStringList {"\":0\""};
        row("DISPLAY=:379") << request(none, none, none, ":379", none) << pluginFound("xcb", noX379)
                            << installed << QStringList {"\":379\"", "DISPLAY"}
                            << QStringList {"-display"};
        row("QT_QPA_PLATFORM=wayland, no compositor")
            << request(none, none, "wayland", none, none) << pluginFound("wayland", noWayland)
            << installed
            << QStringList {"Wayland compositor", "WAYLAND_DISPLAY", "\"wayland-0\"",
                            "QT_QPA_PLATFORM=wayland", "QT_QPA_PLATFORM=xcb"}
            << QStringList {"-platform", "XDG_RUNTIME_DIR"};
        row("-platform wayland-egl, WAYLAND_DISPLAY gone")
            << request("wayland-egl", none, "xcb", none, "wayland-9")
            << pluginFound("wayland-egl", noWayland) << installed
            << QStringList {"\"wayland-9\"", "-platform wayland-egl", "-platform xcb"}
            << QStringList {"QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"};
        // libwayland needs the runtime folder to find a socket named by a relative path, and
        // says so itself; the advice is to set that folder, not WAYLAND_DISPLAY.
        row("QT_QPA_PLATFORM=wayland, no XDG_RUNTIME_DIR")
            << request(none, none, "wayland", none, none, none) << pluginFound("wayland", noWayland)
            << installed
            << QStringList {"XDG_RUNTIME_DIR", "\"wayland-0\"", "/run/user/",
                            "QT_QPA_PLATFORM=wayland", "QT_QPA_PLATFORM=xcb"}
            << QStringList {"set WAYLAND_DISPLAY"};
        row("WAYLAND_DISPLAY=wayland-3, XDG_RUNTIME_DIR not a full path")
            << request("wayland", none, none, none, "wayland-3", "run/user/1000")
            << pluginFound("wayland", noWayland) << installed
            << QStringList {"XDG_RUNTIME_DIR", "\"wayland-3\"", "-platform xcb"}
            << QStringList {"set WAYLAND_DISPLAY"};
        row("WAYLAND_DISPLAY a full path, no XDG_RUNTIME_DIR")
            << request("wayland", none, none, none, "/tmp/wayland-3", none)
            << pluginFound("wayland", noWayland) << installed
            << QStringList {"\"/tmp/wayland-3\"", "set WAYLAND_DISPLAY"}
            << QStringList {"XDG_RUNTIME_DIR"};
        row("-platform nosuch") << request("nosuch", none, none, ":0", none)
                                << pluginMissing("nosuch") << installed
                                << QStringList {"\"nosuch\"", "-platform", "QT_QPA_PLATFORM",
                                                "offscreen",  "xcb",       "wayland-egl"}
                                << QStringList {"DISPLAY", "compositor"};
        row("QT_QPA_PLATFORM=nosuch:option")
            << request(none, none, "nosuch:option", ":0", none) << pluginMissing("nosuch")
            << installed << QStringList {"\"nosuch\"", "QT_QPA_PLATFORM=nosuch:option"}
            << QStringList {"DISPLAY"};
        // QT_LOGGING_RULES can silence the plugin loader; what was asked still tells.
        row("plugin loader silenced, unknown platform")
            << request("NoSuch", none, none, none, none) << std::vector<ToolkitMessage>()
            << installed << QStringList {"\"nosuch\"", "-platform", "offscreen"}
            << QStringList {"DISPLAY"};
        row("plugin loader silenced, no display")
            << request(none, none, "xcb", none, none) << std::vector<ToolkitMessage>() << installed
            << QStringList {"DISPLAY", "WAYLAND_DISPLAY"} << QStringList {"\"xcb\""};
        row("another plugin that could not start")
            << request("eglfs", none, none, none, none)
            << pluginFound("eglfs", message(QtWarningMsg, "default", QStringLiteral("no DRM")))
            << installed << QStringList {"\"eglfs\"", "could not start", "-platform xcb"}
            << QStringList {"no platform plugin"};
        // Whether the plugin is there is the plugins' to tell, whatever the loader said.
        row("a plugin the loader met, gone from the folders")
            << request("eglfs", none, none, none, none)
            << pluginFound("eglfs", message(QtWarningMsg, "default", QStringLiteral("no DRM")))
            << QStringList(installed).filter(QStringLiteral("wayland"))
            << QStringList {"no platform plugin \"eglfs\"", "wayland-egl"}
            << QStringList {"could not start", "xcb"};
    }
    // Qt tries Wayland first in a Wayland session, then X11: the line names both, with
    // advice for each, and offers neither as the other's way out.
    const QString session = QStringLiteral("wayland");
    const QString runtime = QStringLiteral("/run/user/1000");
    const auto waylandThenX = [&](const ToolkitMessage &x11) {
        return inTurn({pluginFound("wayland", noWayland), pluginFound("xcb", x11)});
    };
    QTest::newRow("Wayland session, WAYLAND_DISPLAY gone, no DISPLAY")
        << request(none, none, none, none, "wayland-9", runtime, session) << waylandThenX(noX)
        << qt6Plugins
        << QStringList {"tried Qt's default platforms for XDG_SESSION_TYPE=wayland",
                        "wayland then xcb",
                        "\"wayland-9\" named by WAYLAND_DISPLAY",
                        "DISPLAY is not set",
                        "set WAYLAND_DISPLAY",
                        "set DISPLAY"}
        << QStringList {"QT_QPA_PLATFORM=", "default platform,", "neither DISPLAY"};
    QTest::newRow("Wayland session, no compositor, a dead X display")
        << request(none, none, none, ":379", none, runtime, session) << waylandThenX(noX379)
        << qt6Plugins
        << QStringList {"wayland then xcb", "\"wayland-0\"", "\":379\" named by DISPLAY",
                        "set WAYLAND_DISPLAY", "set DISPLAY to the display of a running X"}
        << QStringList {"QT_QPA_PLATFORM="};
    QTest::newRow("Wayland session, no XDG_RUNTIME_DIR, no DISPLAY")
        << request(none, none, none, none, none, none, session) << waylandThenX(noX) << qt6Plugins
        << QStringList {"wayland then xcb", "XDG_RUNTIME_DIR", "/run/user/", "set DISPLAY"}
        << QStringList {"QT_QPA_PLATFORM="};
    QTest::newRow("QT_QPA_PLATFORM=wayland;xcb")
        << request(none, none, "wayland;xcb", none, "wayland-9") << waylandThenX(noX) << qt6Plugins
        << QStringList {"tried QT_QPA_PLATFORM=wayland;xcb", "\"wayland-9\"", "set DISPLAY"}
        << QStringList {"QT_QPA_PLATFORM=xcb", "QT_QPA_PLATFORM=wayland "};
    QTest::newRow("-platform nosuch;xcb, no display")
        << request("nosuch;xcb", none, none, none, none)
        << inTurn({pluginMissing("nosuch"), pluginFound("xcb", noX)}) << qt6Plugins
        << QStringList {"no platform plugin \"nosuch\"", "no display", "-platform nosuch;xcb",
                        "one of: wayland-egl"}
        << QStringList {"QT_QPA_PLATFORM=nosuch"};
    // Silenced, the loader names none: what was asked still names each.
    QTest::newRow("plugin loader silenced, QT_QPA_PLATFORM=wayland;xcb")
        << request(none, none, "wayland;xcb", none, "wayland-9") << std::vector<ToolkitMessage>()
        << qt6Plugins << QStringList {"\"wayland-9\" named by WAYLAND_DISPLAY", "set DISPLAY"}
        << QStringList {"QT_QPA_PLATFORM=xcb"};
    QTest::newRow("no platform plugins installed")
        << request(none, none, none, ":0", none) << pluginMissing("xcb") << QStringList()
        << QStringList {"\"xcb\"", "none is installed", "QT_PLUGIN_PATH"}
        << QStringList {"X display"};
    QTest::newRow("nothing known")
        << request(none, none, none, none, none) << std::vector<ToolkitMessage>() << qt6Plugins
        << QStringList {"DISPLAY", "WAYLAND_DISPLAY", "-platform"} << QStringList();
}

void tst_StartFailure::describes()
{
    QFETCH(StartRequest, request);
    QFETCH(std::vector<ToolkitMessage>, messages);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, says);
    QFETCH(QStringList, doesNotSay);

    const QString line = describeStartFailure(request, messages, installed);
    QVERIFY2(line.startsWith(QLatin1String("vellumbra: ")), qPrintable(line));
    QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
    QVERIFY2(!line.contains(QLatin1String("einstall")), qPrintable(line));
    for (const QString &words : says)
        QVERIFY2(line.contains(words), qPrintable(words + QStringLiteral(" not in: ") + line));
    for (const QString &words : doesNotSay)
        QVERIFY2(!line.contains(words), qPrintable(words + QStringLiteral(" in: ") + line));
}

// The names come from the plugins' metadata: those of the toolkit's own folder, and the
// broken one, which can be read though it cannot be loaded; files that are no plugin give none.
void tst_StartFailure::readsInstalledPlugins()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QString toolkit = QLibraryInfo::path(QLibraryInfo::PluginsPath);
#else
    const QString toolkit = QLibraryInfo::location(QLibraryInfo::PluginsPath);
#endif
    const QStringList installed
        = installedPlatformPlugins({toolkit + QStringLiteral("/platforms")});
    for (const char *plugin : {"xcb", "offscreen", "minimal"})
        QVERIFY2(installed.contains(QLatin1String(plugin)), qPrintable(installed.join(' ')));
    QVERIFY2(!installed.contains(QLatin1String("brokenplatform")), qPrintable(installed.join(' ')));

    const QStringList broken = installedPlatformPlugins(
        {QStringLiteral(BROKEN_PLUGINS "/platforms"), QStringLiteral(BROKEN_PLUGINS)});
    QCOMPARE(broken, QStringList {"brokenplatform"});
    // The same plugin in a second folder is the same platform.
    const QTemporaryDir second;
    QVERIFY(second.isValid());
    const QDir first(QStringLiteral(BROKEN_PLUGINS "/platforms"));
    for (const QString &file : first.entryList(QDir::Files))
        QVERIFY(QFile::copy(first.filePath(file), second.filePath(file)));
    QCOMPARE(installedPlatformPlugins({first.path(), second.path()}),
             QStringList {"brokenplatform"});
    QCOMPARE(installedPlatformPlugins({QStringLiteral(BROKEN_PLUGINS "/nosuch")}), QStringList());
}

// A toolkit that starts keeps its messages (an unknown style, say), in their order and with
// their categories; after that they are no longer held.
void tst_StartFailure::passesOnHeldBackMessages()
{
    received.clear();
    testHandler = qInstallMessageHandler(receive);
    {
        StartFailureReport report(StartRequest {});
        qWarning("first");
        QMessageLogger(nullptr, 0, nullptr, "qt.test").info("second");
        const bool heldBack = received.empty();
        report.dismiss();
        qWarning("after");
        qInstallMessageHandler(testHandler);
        QVERIFY2(heldBack, "the messages went out while the toolkit started");
    }
    QCOMPARE(received.size(), std::size_t(3));
    QCOMPARE(received.at(0).text, QStringLiteral("first"));
    QCOMPARE(received.at(0).type, QtWarningMsg);
    QCOMPARE(received.at(1).text, QStringLiteral("second"));
    QCOMPARE(received.at(1).category, QByteArray("qt.test"));
    QCOMPARE(received.at(2).text, QStringLiteral("after"));
}

QTEST_GUILESS_MAIN(tst_StartFailure)
#include "tst_startfailure.moc"

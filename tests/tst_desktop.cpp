#include "desktop.h"
#include "desktop_p.h"
#include "vellumbra.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QWindow>

#if QT_VERSION >= QT_VERSION_CHECK(6, 2, 0)
#include <QtGui/qguiapplication_platform.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

// What the program asks of an X11 desktop, on X servers and a session bus of the test's own:
// window managers and compositing managers are played by the test's own X clients, KWin's
// answer on the bus by an object of its own.

namespace {

// A daemon of the test's, stopped by its process id. It writes one line that says where it
// can be reached (a display number, a bus address) on the descriptor put in for "{fd}".
class Daemon {
public:
    explicit Daemon(QList<QByteArray> arguments)
    {
        std::array<int, 2> ends {};
        if (pipe(ends.data()) != 0)
            return;
        for (QByteArray &argument : arguments)
            argument.replace("{fd}", QByteArray::number(ends[1]));
        pid = fork();
        if (pid == 0) {
            close(ends[0]);
            const int null = open("/dev/null", O_RDWR);
            if (null < 0)
                _exit(127);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::vector<char *> argv;
            for (QByteArray &argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execvp(argv.front(), argv.data());
            _exit(127);
        }
        close(ends[1]);
        pollfd readable {ends[0], POLLIN, 0};
        char byte = 0;
        while (poll(&readable, 1, 10000) == 1 && read(ends[0], &byte, 1) == 1 && byte != '\n')
            where.append(byte);
        close(ends[0]);
    }
    ~Daemon()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    Q_DISABLE_COPY_MOVE(Daemon)

    QByteArray where;

private:
    pid_t pid = -1;
};

struct Disconnect {
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

xcb_atom_t atom(xcb_connection_t *connection, const QByteArray &name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
            nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_screen_t *screenOf(xcb_connection_t *connection, int number)
{
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (; roots.rem != 0 && number > 0; --number)
        xcb_screen_next(&roots);
    return roots.rem != 0 ? roots.data : nullptr;
}

xcb_window_t createWindow(xcb_connection_t *connection, const xcb_screen_t *screen)
{
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    return window;
}

void setProperty(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property,
                 xcb_atom_t type, int format, const void *data, uint32_t length)
{
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type,
                        static_cast<uint8_t>(format), length, data);
}

// Returns once the server has carried out everything the connection sent.
void sync(xcb_connection_t *connection)
{
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

enum class Owner { Nobody, WindowManager, OtherClient };

// A window manager and a compositing manager on one X screen, each as the real ones announce
// themselves: the window manager by its check window and the name on it, the compositing
// manager by owning the screen's selection _NET_WM_CM_Sn. Both go with the object.
class FakeDesktop {
public:
    FakeDesktop(const QByteArray &display, int screenNumber, const QByteArray &windowManager,
                Owner owner, const QByteArray &ownerName = {})
    {
        manager.reset(xcb_connect(display.constData(), nullptr));
        other.reset(xcb_connect(display.constData(), nullptr));
        const xcb_screen_t *screen = screenOf(manager.get(), screenNumber);
        root = screen->root;
        const xcb_atom_t selection
            = atom(manager.get(), "_NET_WM_CM_S" + QByteArray::number(screenNumber));
        if (!windowManager.isEmpty()) {
            const xcb_window_t check = createWindow(manager.get(), screen);
            setProperty(manager.get(), check, atom(manager.get(), "_NET_WM_NAME"),
                        atom(manager.get(), "UTF8_STRING"), 8, windowManager.constData(),
                        static_cast<uint32_t>(windowManager.size()));
            setProperty(manager.get(), root, atom(manager.get(), "_NET_SUPPORTING_WM_CHECK"),
                        XCB_ATOM_WINDOW, 32, &check, 1);
        }
        xcb_connection_t *ownerConnection
            = owner == Owner::WindowManager ? manager.get() : other.get();
        if (owner != Owner::Nobody) {
            const xcb_window_t window = createWindow(ownerConnection, screen);
            if (!ownerName.isEmpty())
                setProperty(ownerConnection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            ownerName.constData(), static_cast<uint32_t>(ownerName.size()));
            xcb_set_selection_owner(ownerConnection, window, selection, XCB_CURRENT_TIME);
        }
        sync(other.get());
        sync(manager.get());
    }
    ~FakeDesktop()
    {
        xcb_delete_property(manager.get(), root, atom(manager.get(), "_NET_SUPPORTING_WM_CHECK"));
        sync(manager.get());
    }
    Q_DISABLE_COPY_MOVE(FakeDesktop)

private:
    Connection manager;
    Connection other;
    xcb_window_t root = XCB_NONE;
};

// A window manager that is handed moves: it redirects the root window's children as window
// managers do and waits for _NET_WM_MOVERESIZE, then takes the pointer as it would to carry
// the move out.
class MoveTaker {
public:
    explicit MoveTaker(const QByteArray &display)
        : connection(xcb_connect(display.constData(), nullptr))
    {
        root = screenOf(connection.get(), 0)->root;
        moveResize = atom(connection.get(), "_NET_WM_MOVERESIZE");
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        xcb_change_window_attributes(connection.get(), root, XCB_CW_EVENT_MASK, &mask);
        sync(connection.get());
    }
    Q_DISABLE_COPY_MOVE(MoveTaker)

    // The move's message, once it has come; whether the pointer could be taken then.
    bool waitForMove()
    {
        pollfd readable {xcb_get_file_descriptor(connection.get()), POLLIN, 0};
        for (int waits = 0; waits < 100; ++waits) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection.get())) {
                const bool move = (event->response_type & ~0x80) == XCB_CLIENT_MESSAGE
                    && reinterpret_cast<xcb_client_message_event_t *>(event)->type == moveResize;
                if (move)
                    message = *reinterpret_cast<xcb_client_message_event_t *>(event);
                std::free(event);
                if (move) {
                    std::unique_ptr<xcb_grab_pointer_reply_t, decltype(&std::free)> grab(
                        xcb_grab_pointer_reply(connection.get(),
                                               xcb_grab_pointer(connection.get(), 0, root, 0,
                                                                XCB_GRAB_MODE_ASYNC,
                                                                XCB_GRAB_MODE_ASYNC, XCB_NONE,
                                                                XCB_NONE, XCB_CURRENT_TIME),
                                               nullptr),
                        &std::free);
                    pointerTaken = grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
                    xcb_ungrab_pointer(connection.get(), XCB_CURRENT_TIME);
                    sync(connection.get());
                    return true;
                }
            }
            poll(&readable, 1, 100);
        }
        return false;
    }

    xcb_client_message_event_t message {};
    bool pointerTaken = false;

private:
    Connection connection;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t moveResize = XCB_ATOM_NONE;
};

// KWin's side of the bus: whether it composites, as org.kde.KWin answers it, or no answer at
// all, as from a KWin that hangs.
class FakeKWin : public QDBusVirtualObject {
public:
    enum class Answer { CompositingOff, CompositingOn, Never };
    Answer answer = Answer::CompositingOff;
    int asked = 0;

    QString introspect(const QString & /*path*/) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.DBus.Properties")
            || message.member() != QLatin1String("Get"))
            return false;
        ++asked;
        if (answer == Answer::Never) {
            message.setDelayedReply(true);
            return true;
        }
        const bool active = answer == Answer::CompositingOn;
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(active))));
        return true;
    }
};

// What the program writes on standard error meanwhile.
class CapturedStandardError {
public:
    CapturedStandardError()
    {
        if (!file.open())
            qFatal("no temporary file for standard error");
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        dup2(file.handle(), STDERR_FILENO);
    }
    ~CapturedStandardError()
    {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    Q_DISABLE_COPY_MOVE(CapturedStandardError)

    QString text()
    {
        std::fflush(stderr);
        QFile reader(file.fileName());
        if (!reader.open(QIODevice::ReadOnly))
            return QStringLiteral("(standard error could not be read)");
        return QString::fromLocal8Bit(reader.readAll());
    }

private:
    QTemporaryFile file;
    int saved = -1;
};

// The window, noting what the program had said on standard error when the frame of its
// switch was painted.
class WatchedWindow : public Vellumbra {
public:
    explicit WatchedWindow(CapturedStandardError *standardError = nullptr)
        : standardError(standardError)
    {
    }
    int paints = 0;
    bool translucentPaint = false;
    QString saidAtTheSwitchedFrame;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        Vellumbra::paintEvent(event);
        ++paints;
        if (!translucentPaint && testAttribute(Qt::WA_TranslucentBackground)) {
            translucentPaint = true;
            if (standardError != nullptr)
                saidAtTheSwitchedFrame = standardError->text();
        }
    }

private:
    CapturedStandardError *standardError;
};

struct Servers {
    // Two X screens; another server without the Composite extension, and so without 32-bit
    // visuals; a session bus.
    Daemon twoScreens {{"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-screen", "0",
                        "640x480x24", "-screen", "1", "640x480x24"}};
    Daemon noComposite {{"Xvfb", "-displayfd", "{fd}", "-nolisten", "tcp", "-extension",
                         "Composite", "-screen", "0", "640x480x24"}};
    Daemon bus {{"dbus-daemon", "--session", "--nofork", "--print-address={fd}"}};

    bool ready() const
    {
        return !twoScreens.where.isEmpty() && !noComposite.where.isEmpty() && !bus.where.isEmpty();
    }
    QByteArray display(bool composite) const
    {
        return ':' + (composite ? twoScreens.where : noComposite.where);
    }
};

Servers *servers = nullptr;

} // namespace

Q_DECLARE_METATYPE(Owner)
Q_DECLARE_METATYPE(FakeKWin::Answer)
Q_DECLARE_METATYPE(X11Facts::KWinSays)

class tst_Desktop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void x11Facts_data();
    void x11Facts();

    void kwinAsked_data();
    void kwinAsked();
    void kwinThatNeverAnswersHoldsNothingUp();

    void lineFollowsTheSwitchedFrame();

    void dragHandedToTheWindowManager();

private:
    FakeKWin kwin;
    QDBusConnection kwinBus {QStringLiteral("none")};
};

void tst_Desktop::initTestCase()
{
    kwinBus = QDBusConnection::connectToBus(QString::fromLatin1(servers->bus.where),
                                            QStringLiteral("fake KWin"));
    QVERIFY(kwinBus.isConnected());
    QVERIFY(kwinBus.registerService(QStringLiteral("org.kde.KWin")));
    QVERIFY(kwinBus.registerVirtualObject(QStringLiteral("/Compositor"), &kwin));
}

void tst_Desktop::x11Facts_data()
{
    QTest::addColumn<bool>("composite");
    QTest::addColumn<int>("screen");
    QTest::addColumn<QByteArray>("windowManager");
    QTest::addColumn<Owner>("owner");
    QTest::addColumn<QByteArray>("ownerName");
    QTest::addColumn<bool>("selectionOwned");
    QTest::addColumn<bool>("ownerIsWindowManager");
    QTest::addColumn<QString>("compositingManager");
    QTest::addColumn<bool>("argbVisual");

    QTest::newRow("nobody at all") << true << 0 << QByteArray() << Owner::Nobody << QByteArray()
                                   << false << false << QString() << true;
    QTest::newRow("a window manager alone") << true << 0 << QByteArray("Openbox") << Owner::Nobody
                                            << QByteArray() << false << false << QString() << true;
    QTest::newRow("a compositing manager of its own")
        << true << 0 << QByteArray("Openbox") << Owner::OtherClient << QByteArray("xcompmgr")
        << true << false << "xcompmgr" << true;
    QTest::newRow("an unnamed compositing manager")
        << true << 0 << QByteArray() << Owner::OtherClient << QByteArray() << true << false
        << "unnamed" << true;
    QTest::newRow("the window manager composites")
        << true << 0 << QByteArray("KWin") << Owner::WindowManager << QByteArray() << true << true
        << "KWin" << true;
    // The selection of screen 0 is owned; the window is on screen 1, whose is not.
    QTest::newRow("the second screen") << true << 1 << QByteArray("Openbox") << Owner::Nobody
                                       << QByteArray() << false << false << QString() << true;
    QTest::newRow("no 32-bit visual")
        << false << 0 << QByteArray("Openbox") << Owner::OtherClient << QByteArray("xcompmgr")
        << true << false << "xcompmgr" << false;
}

void tst_Desktop::x11Facts()
{
    QFETCH(bool, composite);
    QFETCH(int, screen);
    QFETCH(QByteArray, windowManager);
    QFETCH(Owner, owner);
    QFETCH(QByteArray, ownerName);
    QFETCH(bool, selectionOwned);
    QFETCH(bool, ownerIsWindowManager);
    QFETCH(QString, compositingManager);
    QFETCH(bool, argbVisual);

    const QByteArray display = servers->display(composite);
    // Another desktop on the other screen must not count for this one.
    const FakeDesktop elsewhere(servers->display(true), 1 - screen, "Elsewhere", Owner::OtherClient,
                                "elsewhere");
    const FakeDesktop desktop(display, screen, windowManager, owner, ownerName);
    const Connection program(xcb_connect(display.constData(), nullptr));
    const xcb_window_t window = createWindow(program.get(), screenOf(program.get(), screen));

    bool alphaChannel = true;
    const X11Facts facts = ::x11Facts(program.get(), window, &alphaChannel);
    QCOMPARE(facts.screen, screen);
    QCOMPARE(facts.selectionOwned, selectionOwned);
    QCOMPARE(facts.ownerIsWindowManager, ownerIsWindowManager);
    QVERIFY2(facts.compositingManager.startsWith(compositingManager),
             qPrintable(facts.compositingManager));
    QCOMPARE(facts.compositingManager.isEmpty(), compositingManager.isEmpty());
    QCOMPARE(facts.windowManager, QString::fromUtf8(windowManager));
    QCOMPARE(facts.argbVisual, argbVisual);
    QVERIFY(!facts.xwayland);
    QVERIFY(!alphaChannel); // a window of the root's depth
    // Asking took no error to the connection's event queue.
    std::free(xcb_poll_for_event(program.get()));
    QCOMPARE(xcb_connection_has_error(program.get()), 0);
}

void tst_Desktop::kwinAsked_data()
{
    QTest::addColumn<FakeKWin::Answer>("answer");
    QTest::addColumn<X11Facts::KWinSays>("says");
    QTest::addColumn<bool>("blends");

    QTest::newRow("compositing off")
        << FakeKWin::Answer::CompositingOff << X11Facts::KWinSays::DoesNotComposite << false;
    QTest::newRow("compositing on")
        << FakeKWin::Answer::CompositingOn << X11Facts::KWinSays::Composites << true;
}

// Where KWin owns the compositing selection itself, its word on the bus decides.
void tst_Desktop::kwinAsked()
{
    QFETCH(FakeKWin::Answer, answer);
    QFETCH(X11Facts::KWinSays, says);
    QFETCH(bool, blends);

    const FakeDesktop desktop(servers->display(true), 0, "KWin", Owner::WindowManager);
    kwin.answer = answer;
    kwin.asked = 0;
    Vellumbra window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    std::unique_ptr<DesktopFacts> facts;
    gatherDesktopFacts(window, &window, [&](const DesktopFacts &gathered) {
        facts = std::make_unique<DesktopFacts>(gathered);
    });
    QTRY_VERIFY(facts != nullptr);
    QCOMPARE(kwin.asked, 1);
    QVERIFY(facts->onX11);
    QCOMPARE(facts->x11.kwin, says);
    QCOMPARE(facts->x11.blends(), blends);
    QVERIFY(facts->alphaChannel);
}

// A KWin that never answers costs the window nothing: the question is left to the event
// loop, the window takes input and repaints meanwhile, and after a bounded wait the
// selection's word holds.
void tst_Desktop::kwinThatNeverAnswersHoldsNothingUp()
{
    const FakeDesktop desktop(servers->display(true), 0, "KWin", Owner::WindowManager);
    kwin.answer = FakeKWin::Answer::Never;
    kwin.asked = 0;
    WatchedWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    std::unique_ptr<DesktopFacts> facts;
    gatherDesktopFacts(window, &window, [&](const DesktopFacts &gathered) {
        facts = std::make_unique<DesktopFacts>(gathered);
    });
    QVERIFY2(facts == nullptr, "the facts were gathered by waiting for KWin");
    QTest::mouseClick(window.findChild<QPushButton *>(), Qt::LeftButton);
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    QTRY_VERIFY(window.translucentPaint);
    QTRY_COMPARE(kwin.asked, 1);
    QVERIFY2(facts == nullptr, "KWin's answer came without its being given");

    QTRY_VERIFY_WITH_TIMEOUT(facts != nullptr, 10000);
    QCOMPARE(facts->x11.kwin, X11Facts::KWinSays::Nothing);
    QVERIFY(facts->x11.blends());
}

// The switch's frame goes to the window system first; the program asks after it, and says
// then, once, that nothing blends the window.
void tst_Desktop::lineFollowsTheSwitchedFrame()
{
    const FakeDesktop desktop(servers->display(true), 0, "Openbox", Owner::Nobody);
    CapturedStandardError standardError;
    WatchedWindow window(&standardError);
    DesktopWatch watch(window, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.translucentEnable();
    const QString line = QStringLiteral(
        "vellumbra: the desktop cannot show through the window: no compositing manager runs on "
        "X screen 0 (nobody owns _NET_WM_CM_S0); start a compositing manager, for instance "
        "picom or xcompmgr\n");
    QTRY_VERIFY(standardError.text().contains(line));
    QVERIFY(window.translucentPaint);
    QVERIFY2(window.saidAtTheSwitchedFrame.isEmpty(),
             "the program asked before the switched frame was painted");
    const int paints = window.paints;
    window.update();
    QTRY_VERIFY(window.paints > paints);
    QTest::qWait(50);
    QCOMPARE(standardError.text().count(line), 1);
}

// Under Xwayland the program hands a left drag to the window manager: it lets the pointer go
// first (the button's grab would keep an X11 window manager from taking it), and tells where
// the press was in the X server's pixels, whatever the toolkit's scale.
void tst_Desktop::dragHandedToTheWindowManager()
{
    Vellumbra window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Taken over once the window is mapped: nobody would map it otherwise.
    MoveTaker windowManager(servers->display(true));
#if QT_VERSION >= QT_VERSION_CHECK(6, 2, 0)
    // The button's press grabs the pointer for the connection the window was made on.
    xcb_connection_t *toolkit
        = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    std::free(xcb_grab_pointer_reply(toolkit,
                                     xcb_grab_pointer(toolkit, 0, window.winId(), 0,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                      XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                     nullptr));
#endif

    const QPoint pressedAt(150, 60);
    QVERIFY(handDragToWindowManager(window.windowHandle(), pressedAt));
    QVERIFY(windowManager.waitForMove());
    const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")).toDouble();
    QCOMPARE(windowManager.message.window, static_cast<xcb_window_t>(window.winId()));
    QCOMPARE(windowManager.message.data.data32[0], static_cast<uint32_t>(150 * scale));
    QCOMPARE(windowManager.message.data.data32[1], static_cast<uint32_t>(60 * scale));
    QCOMPARE(windowManager.message.data.data32[2], 8U); // a move
    QCOMPARE(windowManager.message.data.data32[3], 1U); // by the left button
#if QT_VERSION >= QT_VERSION_CHECK(6, 2, 0)
    QVERIFY2(windowManager.pointerTaken, "the program kept the pointer from the window manager");
#endif
}

int main(int argc, char *argv[])
{
    Servers started;
    if (!started.ready()) {
        std::fprintf(stderr, "tst_desktop: could not start Xvfb and dbus-daemon\n");
        return 1;
    }
    servers = &started;
    qputenv("DISPLAY", started.display(true));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DBUS_SESSION_BUS_ADDRESS", started.bus.where);
    const QTemporaryDir runtimeFolder;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder.path()));
    int status = 0;
    {
        QApplication app(argc, argv);
        tst_Desktop test;
        status = QTest::qExec(&test, argc, argv);
    }
    servers = nullptr;
    return status;
}

#include "tst_desktop.moc"

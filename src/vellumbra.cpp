#include "vellumbra.h"

#include "compositing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWindow>

#ifdef VELLUMBRA_HAVE_XCB
#include "x11connection.h"
#endif

namespace {

// Qt 6 reports the screen position as a QPointF and deprecates the QPoint accessor.
QPoint screenPosition(const QMouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->globalPosition().toPoint();
#else
    return event->globalPos();
#endif
}

// A Wayland client cannot place its own top-level window: only the compositor moves it.
bool platformPlacesWindows()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

#ifdef VELLUMBRA_HAVE_XCB
bool serverHasExtension(xcb_connection_t *connection, const char *name)
{
    const XcbReply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(
        connection, xcb_query_extension(connection, std::strlen(name), name), nullptr));
    return reply != nullptr && reply->present != 0;
}

// Asks the window manager to move the window as if the move had begun where the left button
// went down (rootPosition, in the X server's pixels): the window manager then moves it by the
// pointer's whole way from the press, however far the pointer has gone since.
bool handMoveToWindowManager(const QWindow *window, QPoint rootPosition)
{
    xcb_connection_t *connection = x11Connection();
    if (connection == nullptr)
        return false;
    const xcb_atom_t moveResize = x11Atom(connection, "_NET_WM_MOVERESIZE");
    if (moveResize == XCB_ATOM_NONE)
        return false;

    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window->winId());
    message.type = moveResize;
    message.data.data32[0] = static_cast<uint32_t>(rootPosition.x());
    message.data.data32[1] = static_cast<uint32_t>(rootPosition.y());
    message.data.data32[2] = 8; // move
    message.data.data32[3] = XCB_BUTTON_INDEX_1;
    message.data.data32[4] = 1; // asked by an application
    // An X11 window manager cannot take the pointer while the button's implicit grab holds it
    // (a connection of the program's own holds none; Xwayland's compositors need no grab).
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    // Xwayland has one X screen.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    return true;
}
#endif

// An X11 client of a Wayland compositor: the compositor places its windows as it likes
// (sway ignores their own position requests), but it carries out a move handed to the
// window manager. Xwayland says so with an X extension of its name since 23.1; before that
// it named its outputs XWAYLAND0, XWAYLAND1 and so on (later ones take the compositor's
// names for them).
bool runsOnXwayland()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    static const bool xwayland = [] {
#ifdef VELLUMBRA_HAVE_XCB
        xcb_connection_t *connection = x11Connection();
        if (connection != nullptr && serverHasExtension(connection, "XWAYLAND"))
            return true;
#endif
        const auto screens = QGuiApplication::screens();
        return std::any_of(screens.cbegin(), screens.cend(), [](const QScreen *screen) {
            return screen->name().startsWith(QLatin1String("XWAYLAND"));
        });
    }();
    return xwayland;
}

// Where a screen position of the toolkit's is in the X server's pixels: the toolkit scales
// each screen's content around the screen's own top-left corner.
QPoint nativePosition(const QWindow *window, QPoint position)
{
    const QScreen *screen = window->screen();
    if (screen == nullptr)
        return position;
    const QPoint origin = screen->geometry().topLeft();
    return origin + (position - origin) * window->devicePixelRatio();
}

} // namespace

Vellumbra::Vellumbra(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    QPixmap picture(400, 200);
    picture.fill(QColor(100, 255, 100, 150));

    auto *pictureLabel = new QLabel(this);
    pictureLabel->resize(picture.size());
    pictureLabel->setPixmap(picture);

    setFixedSize(picture.size());

    auto *groupBox1 = new QGroupBox(this);
    groupBox1->setGeometry(10, 10, 190, 150);
    groupBox1->setTitle(QStringLiteral("QGroupBox 1"));
    groupBox1->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto *groupBox2 = new QGroupBox(this);
    groupBox2->setGeometry(210, 10, 180, 150);
    groupBox2->setTitle(QStringLiteral("QGroupBox 2"));
    groupBox2->setAttribute(Qt::WA_TransparentForMouseEvents);

    button = new QPushButton(this);
    button->setGeometry(10, 170, 380, 20);
    button->setText(QStringLiteral("setAttribute(Qt::WA_TranslucentBackground,true)"));

    connect(button, SIGNAL(clicked()), this, SLOT(translucentEnable()));

    // The toolkit picks the native surface's pixel format only when the native window
    // is created; turning on a translucent background later leaves an opaque surface
    // that shows no desktop and is never cleared between frames. So create the native
    // window now with an alpha channel, then go back to painting the ordinary opaque
    // background (the attribute turned off the system background too) until the switch.
    // Qt 5 also drops the alpha channel from the window's requested format when the
    // attribute goes off, and its Wayland plugin then declares the whole surface opaque
    // for good: ask for the alpha channel again.
    if (isWindow()) {
        setAttribute(Qt::WA_TranslucentBackground);
        create();
        setAttribute(Qt::WA_TranslucentBackground, false);
        setAttribute(Qt::WA_NoSystemBackground, false);
        QSurfaceFormat format = windowHandle()->requestedFormat();
        format.setAlphaBufferSize(8);
        windowHandle()->setFormat(format);
    }
}

Vellumbra::~Vellumbra() = default;

void Vellumbra::translucentEnable()
{
    // Quitting only asks the event loop to end once control returns to it; what follows
    // then repeats what is already in place.
    if (translucentEnabled) {
        QCoreApplication::quit();
    } else {
        // The switch is reported as done only where the window system can carry it out.
        const QString shortfall = blendingShortfall(*this);
        if (!shortfall.isEmpty())
            std::fprintf(stderr, VELLUMBRA_NAME ": %s\n", qPrintable(shortfall));
    }

    translucentEnabled = true;
    button->setText(QStringLiteral("Now is no QGroupBox Border. Press this button to Exit"));
    setAttribute(Qt::WA_TranslucentBackground);
    update();
}

void Vellumbra::paintEvent(QPaintEvent *event)
{
    // With a translucent background whatever the buffer held before shows through what is
    // drawn over it. The toolkit is meant to hand over a cleared region, but not every
    // backing store does: Qt 6.8's Wayland shared-memory store fills a buffer it has just
    // created with the previous frame and leaves it uncleared, so the switch, painted into
    // a new buffer while the older ones are still on screen, lays the picture over the
    // opaque frame from before it. Clear the region here, on every platform.
    if (!testAttribute(Qt::WA_TranslucentBackground))
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &rect : event->region())
        painter.fillRect(rect, Qt::transparent);
}

void Vellumbra::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        dragPosition = screenPosition(event) - frameGeometry().topLeft();
        if (windowHandle() != nullptr)
            pressedAt = nativePosition(windowHandle(), screenPosition(event));
        moveHandedOver = false;
        // Where the window cannot move itself, the compositor takes the drag over from here,
        // until the left button is released.
        if (!platformPlacesWindows() && event->buttons() == Qt::LeftButton
            && windowHandle() != nullptr)
            windowHandle()->startSystemMove();
    }
    event->accept();
}

void Vellumbra::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton)
        translucentEnable();
    event->accept();
}

void Vellumbra::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (event->buttons() != Qt::LeftButton || !platformPlacesWindows())
        return;
    // Under Xwayland the window manager takes the drag over on its first move, not on the
    // press: handed over on a bare press, a move can swallow the clicks that follow
    // (mutter's Xwayland). It is told where the press was, not where the pointer is now,
    // so that the step that brought this event is not lost.
    if (!moveHandedOver && runsOnXwayland() && windowHandle() != nullptr) {
#ifdef VELLUMBRA_HAVE_XCB
        moveHandedOver = handMoveToWindowManager(windowHandle(), pressedAt);
#else
        moveHandedOver = windowHandle()->startSystemMove();
#endif
    }
    if (!moveHandedOver)
        move(screenPosition(event) - dragPosition);
}

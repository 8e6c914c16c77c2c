#include "desktop.h"
#include "desktop_p.h"

#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QScreen>
#include <QStyle>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#ifdef VELLUMBRA_HAVE_XCB
#if QT_VERSION >= QT_VERSION_CHECK(6, 2, 0)
#include <QtGui/qguiapplication_platform.h>
#define VELLUMBRA_TOOLKIT_X11_CONNECTION
#endif
#endif
#ifdef VELLUMBRA_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QVariant>
#endif

namespace {

QByteArray &displayName()
{
    static QByteArray name;
    return name;
}

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

#ifdef VELLUMBRA_HAVE_XCB

// xcb hands out its replies with malloc().
struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template<typename Reply> using XcbReply = std::unique_ptr<Reply, FreeReply>;

// The toolkit's own connection to the X server where it hands it out (Qt 6, once the
// application object exists); otherwise one of the program's own to the same display, opened
// at the first call and kept for the program's life: an X server whose last client leaves
// resets, and would refuse the toolkit's connection that follows at once. Null where the
// server cannot be reached.
xcb_connection_t *x11Connection()
{
#ifdef VELLUMBRA_TOOLKIT_X11_CONNECTION
    if (qGuiApp != nullptr) {
        if (const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            return x11->connection();
    }
#endif
    struct Disconnect {
        void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
    };
    static const std::unique_ptr<xcb_connection_t, Disconnect> own(
        xcb_connect(displayName().isEmpty() ? nullptr : displayName().constData(), nullptr));
    return xcb_connection_has_error(own.get()) == 0 ? own.get() : nullptr;
}

xcb_intern_atom_cookie_t internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    return xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData());
}

// Reads a reply, taking any error in with it: an error left to the connection would reach the
// toolkit's event handler, or pile up unread on a connection of the program's own.
template<typename Reply, typename Cookie>
XcbReply<Reply> replyOf(Reply *(*read)(xcb_connection_t *, Cookie, xcb_generic_error_t **),
                        xcb_connection_t *connection, Cookie cookie)
{
    xcb_generic_error_t *error = nullptr;
    XcbReply<Reply> reply(read(connection, cookie, &error));
    std::free(error);
    return reply;
}

xcb_atom_t atomOf(xcb_connection_t *connection, xcb_intern_atom_cookie_t cookie)
{
    const auto reply = replyOf(xcb_intern_atom_reply, connection, cookie);
    return reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Up to maxBytes of a window's property of that type, the length asked for in 32-bit units;
// nothing is asked of no window.
std::optional<xcb_get_property_cookie_t> getProperty(xcb_connection_t *connection,
                                                     xcb_window_t window, xcb_atom_t property,
                                                     xcb_atom_t type, uint32_t maxBytes)
{
    if (window == XCB_NONE || property == XCB_ATOM_NONE || type == XCB_ATOM_NONE)
        return std::nullopt;
    return xcb_get_property(connection, 0, window, property, type, 0, (maxBytes + 3) / 4);
}

// The value asked for; empty where the window has no such property.
QByteArray propertyOf(xcb_connection_t *connection,
                      const std::optional<xcb_get_property_cookie_t> &cookie)
{
    if (!cookie)
        return {};
    const auto reply = replyOf(xcb_get_property_reply, connection, *cookie);
    if (reply == nullptr)
        return {};
    return {static_cast<const char *>(xcb_get_property_value(reply.get())),
            xcb_get_property_value_length(reply.get())};
}

xcb_window_t windowOf(const QByteArray &property)
{
    xcb_window_t window = XCB_NONE;
    if (property.size() == sizeof window)
        std::memcpy(&window, property.constData(), sizeof window);
    return window;
}

xcb_window_t firstRoot(xcb_connection_t *connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

bool hasArgbVisual(const xcb_screen_t &screen)
{
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem != 0;
         xcb_depth_next(&depths)) {
        if (depths.data->depth != 32)
            continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem != 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                return true;
        }
    }
    return false;
}

xcb_query_extension_cookie_t queryXwayland(xcb_connection_t *connection)
{
    const QByteArray name = QByteArrayLiteral("XWAYLAND");
    return xcb_query_extension(connection, static_cast<uint16_t>(name.size()), name.constData());
}

bool extensionPresent(xcb_connection_t *connection, xcb_query_extension_cookie_t cookie)
{
    const auto reply = replyOf(xcb_query_extension_reply, connection, cookie);
    return reply != nullptr && reply->present != 0;
}

// Xwayland says so with an X extension of its name since 23.1; before that it named its
// outputs XWAYLAND0, XWAYLAND1 and so on (later ones take the compositor's names for them).
bool outputsNamedByXwayland()
{
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.cbegin(), screens.cend(), [](const QScreen *screen) {
        return screen->name().startsWith(QLatin1String("XWAYLAND"));
    });
}

bool runsOnXwayland()
{
    static const bool xwayland = [] {
        xcb_connection_t *connection = x11Connection();
        return (connection != nullptr && extensionPresent(connection, queryXwayland(connection)))
            || outputsNamedByXwayland();
    }();
    return xwayland;
}

} // namespace

X11Facts x11Facts(xcb_connection_t *connection, xcb_window_t window, bool *alphaChannel)
{
    // Three rounds, each sent whole before its replies are read: what a round answers names
    // what the next asks about.
    X11Facts facts;
    const xcb_setup_t *setup = xcb_get_setup(connection);

    // The window's screen and depth, and the atoms; the compositing manager of X screen N
    // owns the selection _NET_WM_CM_Sn.
    const auto geometryCookie = xcb_get_geometry(connection, window);
    std::vector<xcb_intern_atom_cookie_t> selectionCookies;
    selectionCookies.reserve(static_cast<std::size_t>(xcb_setup_roots_length(setup)));
    for (int number = 0; number < xcb_setup_roots_length(setup); ++number)
        selectionCookies.push_back(
            internAtom(connection, "_NET_WM_CM_S" + QByteArray::number(number)));
    const auto checkCookie = internAtom(connection, "_NET_SUPPORTING_WM_CHECK");
    const auto nameCookie = internAtom(connection, "_NET_WM_NAME");
    const auto utf8Cookie = internAtom(connection, "UTF8_STRING");
    const auto xwaylandCookie = queryXwayland(connection);

    const auto geometry = replyOf(xcb_get_geometry_reply, connection, geometryCookie);
    std::vector<xcb_atom_t> selections;
    selections.reserve(selectionCookies.size());
    for (const auto cookie : selectionCookies)
        selections.push_back(atomOf(connection, cookie));
    const xcb_atom_t checkAtom = atomOf(connection, checkCookie);
    const xcb_atom_t nameAtom = atomOf(connection, nameCookie);
    const xcb_atom_t utf8Atom = atomOf(connection, utf8Cookie);
    facts.xwayland = extensionPresent(connection, xwaylandCookie);
    if (geometry == nullptr)
        return facts;
    if (alphaChannel != nullptr)
        *alphaChannel = geometry->depth == 32;

    const xcb_screen_t *screen = nullptr;
    int number = 0;
    for (auto roots = xcb_setup_roots_iterator(setup); roots.rem != 0;
         xcb_screen_next(&roots), ++number) {
        if (roots.data->root == geometry->root) {
            screen = roots.data;
            break;
        }
    }
    if (screen == nullptr)
        return facts;
    facts.screen = number;
    facts.argbVisual = hasArgbVisual(*screen);

    // Who owns the selection, and which window manager runs.
    const auto ownerCookie = xcb_get_selection_owner(connection, selections.at(number));
    const auto managerCookie
        = getProperty(connection, screen->root, checkAtom, XCB_ATOM_WINDOW, sizeof(xcb_window_t));
    const auto ownerReply = replyOf(xcb_get_selection_owner_reply, connection, ownerCookie);
    const xcb_window_t owner = ownerReply != nullptr ? ownerReply->owner : XCB_NONE;
    const xcb_window_t manager = windowOf(propertyOf(connection, managerCookie));
    facts.selectionOwned = owner != XCB_NONE;

    // Their names. X hands each client a range of resource ids of its own, so the owner's
    // id tells whether the window manager owns the selection itself.
    const auto ownerNameCookie = getProperty(connection, owner, nameAtom, utf8Atom, 256);
    const auto ownerOldNameCookie
        = getProperty(connection, owner, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 256);
    const auto managerNameCookie = getProperty(connection, manager, nameAtom, utf8Atom, 256);
    QString ownerName = QString::fromUtf8(propertyOf(connection, ownerNameCookie));
    const QString ownerOldName = QString::fromLatin1(propertyOf(connection, ownerOldNameCookie));
    facts.windowManager = QString::fromUtf8(propertyOf(connection, managerNameCookie));
    const uint32_t clientBits = ~setup->resource_id_mask;
    facts.ownerIsWindowManager = owner != XCB_NONE && manager != XCB_NONE
        && (owner & clientBits) == (manager & clientBits);
    if (ownerName.isEmpty())
        ownerName = ownerOldName;
    if (ownerName.isEmpty() && facts.ownerIsWindowManager)
        ownerName = facts.windowManager;
    if (ownerName.isEmpty() && owner != XCB_NONE)
        ownerName = QStringLiteral("unnamed (window 0x%1)").arg(owner, 0, 16);
    facts.compositingManager = ownerName;
    return facts;
}

namespace {

#endif // VELLUMBRA_HAVE_XCB

// KWin tells on the session bus whether it composites. Asked without waiting: a KWin that
// does not answer within a second, or answers otherwise, has said nothing.
void askKWin(QObject *context, const std::function<void(X11Facts::KWinSays)> &done)
{
#ifdef VELLUMBRA_HAVE_QTDBUS
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.KWin"), QStringLiteral("/Compositor"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.kwin.Compositing") << QStringLiteral("active");
    auto *watcher
        = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, 1000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            return done(X11Facts::KWinSays::Nothing);
        const QVariant active
            = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
        if (active.userType() != QMetaType::Bool)
            return done(X11Facts::KWinSays::Nothing);
        done(active.toBool() ? X11Facts::KWinSays::Composites
                             : X11Facts::KWinSays::DoesNotComposite);
    });
#else
    Q_UNUSED(context)
    done(X11Facts::KWinSays::Nothing);
#endif
}

// Where a screen position of the toolkit's is in the window system's pixels: the toolkit
// scales each screen's content around the screen's own top-left corner.
QPoint nativePosition(const QWindow *window, QPoint position)
{
    const QScreen *screen = window->screen();
    if (screen == nullptr)
        return position;
    const QPoint origin = screen->geometry().topLeft();
    return origin + (position - origin) * window->devicePixelRatio();
}

void printLines(std::FILE *stream, const QStringList &lines)
{
    for (const QString &line : lines)
        std::fprintf(stream, "%s\n", qPrintable(line));
    std::fflush(stream);
}

} // namespace

void setX11DisplayName(const QString &name)
{
    displayName() = name.toLocal8Bit();
}

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool x11ResourcesGiveResolution()
{
#ifdef VELLUMBRA_HAVE_XCB
    xcb_connection_t *connection = x11Connection();
    if (connection == nullptr)
        return false;
    // xrdb keeps the resource database on the first screen's root window. It has a few
    // kilobytes; ask for up to 4 MB of it.
    const QByteArray resources
        = propertyOf(connection,
                     getProperty(connection, firstRoot(connection), XCB_ATOM_RESOURCE_MANAGER,
                                 XCB_ATOM_STRING, 4 << 20));
    const auto lines = resources.split('\n');
    return std::any_of(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
        const auto colon = line.indexOf(':');
        return colon > 0 && line.left(colon).trimmed() == "Xft.dpi"
            && line.mid(colon + 1).trimmed().toDouble() > 0;
    });
#else
    return false;
#endif
}

bool windowManagerMovesWindows()
{
#ifdef VELLUMBRA_HAVE_XCB
    return onX11() && runsOnXwayland();
#else
    return false;
#endif
}

bool handDragToWindowManager(QWindow *window, QPoint pressedAt)
{
#ifdef VELLUMBRA_HAVE_XCB
    xcb_connection_t *connection = x11Connection();
    if (connection == nullptr)
        return false;
    // The program has one connection to one X server: its atom never changes.
    static const xcb_atom_t moveResize
        = atomOf(connection, internAtom(connection, "_NET_WM_MOVERESIZE"));
    if (moveResize == XCB_ATOM_NONE)
        return false;

    const QPoint rootPosition = nativePosition(window, pressedAt);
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
    xcb_send_event(connection, 0, firstRoot(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    return true;
#else
    Q_UNUSED(pressedAt)
    return window->startSystemMove();
#endif
}

bool isWindowDestroyedEvent(const QByteArray &eventType, const void *message, const QWidget &window)
{
#ifdef VELLUMBRA_HAVE_XCB
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    return (event->response_type & ~0x80) == XCB_DESTROY_NOTIFY
        && static_cast<const xcb_destroy_notify_event_t *>(message)->window == window.winId();
#else
    Q_UNUSED(eventType)
    Q_UNUSED(message)
    Q_UNUSED(window)
    return false;
#endif
}

void gatherDesktopFacts(const QWidget &window, QObject *context,
                        const std::function<void(const DesktopFacts &)> &done)
{
    DesktopFacts facts;
    facts.toolkitVersion = QString::fromLatin1(qVersion());
    facts.platform = QGuiApplication::platformName();
    facts.style = QApplication::style()->objectName();
    if (const QScreen *screen = window.screen()) {
        const QRect geometry = screen->geometry();
        facts.screen = QStringLiteral("%1 %2x%3+%4+%5")
                           .arg(screen->name())
                           .arg(geometry.width())
                           .arg(geometry.height())
                           .arg(geometry.x())
                           .arg(geometry.y());
    }
    const QWindow *handle = window.windowHandle();
    if (handle != nullptr) {
        facts.scale = handle->devicePixelRatio();
        // Where the X server does not say (below), the window system takes what the toolkit
        // asked for: Qt's Wayland plugin declares a surface opaque unless its requested
        // format has an alpha channel.
        facts.alphaChannel = handle->requestedFormat().hasAlpha();
    }
    facts.onWayland = onWayland();

#ifdef VELLUMBRA_HAVE_XCB
    xcb_connection_t *connection = onX11() ? x11Connection() : nullptr;
    if (connection != nullptr && handle != nullptr) {
        facts.onX11 = true;
        facts.x11
            = x11Facts(connection, static_cast<xcb_window_t>(window.winId()), &facts.alphaChannel);
        facts.x11.xwayland = facts.x11.xwayland || outputsNamedByXwayland();
        if (facts.x11.selectionOwned && facts.x11.ownerIsWindowManager
            && facts.x11.windowManager == QLatin1String("KWin")) {
            askKWin(context, [facts, done](X11Facts::KWinSays says) mutable {
                facts.x11.kwin = says;
                done(facts);
            });
            return;
        }
    }
#endif
    Q_UNUSED(context)
    done(facts);
}

DesktopWatch::DesktopWatch(QWidget &window, bool report) : window(window), report(report)
{
    window.installEventFilter(this);
}

DesktopWatch::~DesktopWatch()
{
    window.removeEventFilter(this);
}

bool DesktopWatch::eventFilter(QObject *watched, QEvent *event)
{
    // The frame is painted and handed to the window system in one go once the paint event
    // has been delivered: whatever is queued now runs after it.
    if (watched == &window && event->type() == QEvent::Paint) {
        if (!shownSeen && report)
            QTimer::singleShot(0, this, [this] { afterFrame(false); });
        shownSeen = true;
        if (!switchSeen && window.testAttribute(Qt::WA_TranslucentBackground)) {
            switchSeen = true;
            QTimer::singleShot(0, this, [this] { afterFrame(true); });
        }
    }
    return false;
}

void DesktopWatch::afterFrame(bool switched)
{
    gatherDesktopFacts(window, this, [this, switched](const DesktopFacts &facts) {
        if (switched && facts.onX11) {
            const QString shortfall = blendingShortfall(facts.x11);
            if (!shortfall.isEmpty())
                printLines(stderr, {QStringLiteral(VELLUMBRA_NAME ": ") + shortfall});
        }
        if (report)
            printLines(stdout,
                       reportLines(
                           facts, switched ? QStringLiteral("switched") : QStringLiteral("shown")));
    });
}

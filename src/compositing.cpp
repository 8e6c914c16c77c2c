#include "compositing.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#include <cstring>

#ifdef VELLUMBRA_HAVE_XCB
#include "x11connection.h"
#endif
#ifdef VELLUMBRA_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>
#endif

namespace {

#ifdef VELLUMBRA_HAVE_XCB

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

// KWin on X11 names itself on the window manager's check window, and KWin 6 keeps the
// compositing selection while its compositing is off. Whether the selection's owner window
// is that KWin's: X hands each client a range of resource ids of its own.
bool kwinOwns(xcb_connection_t *connection, xcb_window_t root, xcb_window_t owner)
{
    const xcb_atom_t checkAtom = x11Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t nameAtom = x11Atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8Atom = x11Atom(connection, "UTF8_STRING");
    if (checkAtom == XCB_ATOM_NONE || nameAtom == XCB_ATOM_NONE || utf8Atom == XCB_ATOM_NONE)
        return false;
    const QByteArray check
        = x11Property(connection, root, checkAtom, XCB_ATOM_WINDOW, sizeof(xcb_window_t));
    if (check.size() != sizeof(xcb_window_t))
        return false;
    xcb_window_t manager = XCB_NONE;
    std::memcpy(&manager, check.constData(), sizeof manager);
    const uint32_t clientBits = ~xcb_get_setup(connection)->resource_id_mask;
    if ((manager & clientBits) != (owner & clientBits))
        return false;
    return x11Property(connection, manager, nameAtom, utf8Atom, 64) == "KWin";
}

// KWin tells on the session bus whether it composites; a KWin that does not answer within a
// second, or answers otherwise, is taken at its selection's word.
bool kwinSaysItDoesNotComposite()
{
#ifdef VELLUMBRA_HAVE_QTDBUS
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.KWin"), QStringLiteral("/Compositor"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.kwin.Compositing") << QStringLiteral("active");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return false;
    const QVariant active = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    return active.userType() == QMetaType::Bool && !active.toBool();
#else
    return false;
#endif
}

QString x11Shortfall(xcb_connection_t *connection, xcb_window_t window)
{
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry)
        return {};

    // The compositing manager of X screen N owns the selection _NET_WM_CM_Sn.
    int number = 0;
    const xcb_screen_t *screen = nullptr;
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection)); roots.rem != 0;
         xcb_screen_next(&roots), ++number) {
        if (roots.data->root == geometry->root) {
            screen = roots.data;
            break;
        }
    }
    if (screen == nullptr)
        return {};

    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(number);
    const xcb_atom_t atom = x11Atom(connection, selection);
    if (atom == XCB_ATOM_NONE)
        return {};
    const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom), nullptr));
    const bool owned = owner && owner->owner != XCB_NONE;
    const bool kwinOff
        = owned && kwinOwns(connection, screen->root, owner->owner) && kwinSaysItDoesNotComposite();
    const bool argb = hasArgbVisual(*screen);
    if (owned && !kwinOff && argb)
        return {};

    QString noCompositing;
    QString remedy;
    if (kwinOff) {
        noCompositing
            = QStringLiteral("KWin does not composite on X screen %1 (its compositing is off)")
                  .arg(number);
        remedy = QStringLiteral("turn on KWin's compositing (Alt+Shift+F12 toggles it)");
    } else if (!owned) {
        noCompositing
            = QStringLiteral("no compositing manager runs on X screen %1 (nobody owns %2)")
                  .arg(number)
                  .arg(QLatin1String(selection));
        remedy = QStringLiteral("start a compositing manager, for instance picom or xcompmgr");
    }
    const QString noVisual
        = QStringLiteral("the X server offers no 32-bit visual with an alpha channel on screen %1")
              .arg(number);
    QString why;
    if (!argb && !noCompositing.isEmpty())
        why = QStringLiteral("%1 and %2; run an X server that offers one, and %3")
                  .arg(noCompositing, noVisual, remedy);
    else if (!argb)
        why = QStringLiteral("%1; run an X server that offers one").arg(noVisual);
    else
        why = QStringLiteral("%1; %2").arg(noCompositing, remedy);
    return QStringLiteral("the desktop cannot show through the window: ") + why;
}

QString x11Shortfall(const QWidget &window)
{
    xcb_connection_t *connection = x11Connection();
    return connection != nullptr
        ? x11Shortfall(connection, static_cast<xcb_window_t>(window.winId()))
        : QString();
}

#endif // VELLUMBRA_HAVE_XCB

} // namespace

QString blendingShortfall(const QWidget &window)
{
    // Every Wayland compositor blends a surface's alpha channel; so do the other platforms'
    // window systems, where the toolkit gives the window one.
#ifdef VELLUMBRA_HAVE_XCB
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return x11Shortfall(window);
#else
    Q_UNUSED(window)
#endif
    return {};
}

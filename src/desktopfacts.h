#ifndef DESKTOPFACTS_H
#define DESKTOPFACTS_H

#include <QString>
#include <QStringList>

// What the program has found out about the desktop it runs on, and what it says of it. The
// facts are gathered by desktop.cpp; everything said here follows from them alone.

// On X11 the window's translucent pixels are blended with what lies beneath only by a
// compositing manager, on a screen that offers a 32-bit visual with an alpha channel.
struct X11Facts {
    int screen = 0; // the window's X screen
    bool argbVisual = true;
    // Somebody owns the screen's compositing selection, _NET_WM_CM_S<screen>.
    bool selectionOwned = false;
    // The selection's owner is the window manager's own client.
    bool ownerIsWindowManager = false;
    QString compositingManager; // the owner's name, where it gives one
    QString windowManager; // the name on the window manager's check window
    // What KWin says on the session bus of its compositing, where it owns the selection.
    enum class KWinSays { Nothing, Composites, DoesNotComposite };
    KWinSays kwin = KWinSays::Nothing;
    bool xwayland = false;

    // KWin 6 keeps the selection with its compositing off; KWin alone says so.
    bool kwinOwnsSelectionWithoutCompositing() const
    {
        return selectionOwned && ownerIsWindowManager && windowManager == QLatin1String("KWin")
            && kwin == KWinSays::DoesNotComposite;
    }
    bool blends() const
    {
        return selectionOwned && argbVisual && !kwinOwnsSelectionWithoutCompositing();
    }
};

// Why the X11 desktop will not show through the window, as one line for a person to read
// with what to do about it; empty where it will.
QString blendingShortfall(const X11Facts &facts);

struct DesktopFacts {
    QString toolkitVersion;
    QString platform;
    QString style;
    QString screen; // name and geometry
    qreal scale = 1;
    bool alphaChannel = false; // the window's surface has one
    enum class Blending { Yes, No, Unknown };
    // Where the facts below hold (the toolkit runs on X11).
    bool onX11 = false;
    X11Facts x11;
    // Every Wayland compositor blends a surface's alpha channel.
    bool onWayland = false;

    Blending blending() const;
};

// What the program knows of where it runs, one "name: value" a line, headed by the moment
// it was asked ("shown" or "switched"), for a person to paste into a bug report.
QStringList reportLines(const DesktopFacts &facts, const QString &moment);

#endif // DESKTOPFACTS_H

"""The table of rows: every display the on-screen checks run on, each started by one
function, with what it can give as fields. The checks select rows by these fields; where a
row cannot give a behaviour, the check expects what the row shows instead.

Run on its own it lists the rows: `python3 rows.py [--ctest]`."""

import dataclasses
import importlib
import re
import subprocess
import sys

BLUE_ROOT = "the root window's background (and _XROOTPMAP_ID)"


@dataclasses.dataclass(frozen=True)
class Row:
    name: str                 # for the command line, pytest and CTest
    title: str                # as the README's table names it
    system: str               # "X11", "Wayland" or "Xwayland": how the gallery groups rows
    module: str               # the session class, and what it is given
    session: str
    options: tuple = ()
    platform: str = "xcb"     # the toolkit's platform plugin the program runs with
    blends: bool = True       # a compositor blends the window with the desktop
    keeps_above: bool = True  # the window stays above a window raised over it
    inactive_opacity: float = 1.0   # how opaque it is drawn while another window has focus
    moves_itself: bool = True       # the program moves its window with move(), exactly
    # A compositor's move puts the window back when the pointer comes back to where the move
    # began (mutter's takes no motion back to that point for a move, and leaves the window
    # where the motion before put it).
    follows_back_to_start: bool = True
    # A left drag moves the window by the pointer's whole way from the press. Where not, the
    # compositor moves it only by the way from where its pointer is when it takes the move
    # over: natively the program hands it over on the press; sway's Xwayland window manager
    # reads neither the press's position in the request nor the program's own moves.
    drags_from_press: bool = True
    # Under Xwayland, the session's fence() returns once the X server and its clients have
    # the motions sent before. Where not, sway's round trip proves only that sway read them,
    # and App.fence() steps the pointer until the X server has it (desktops.md, Xwayland).
    fence_reaches_x11_clients: bool = True
    # Under Xwayland, a window shows whose surface Xwayland committed before the session paired
    # the two. Where not, App.wait_shown() has Xwayland commit it again (desktops.md, Xwayland).
    shows_early_commits: bool = True
    closes: bool = True       # someone carries out a close command (a window manager)
    covers: bool = True       # the session opens windows of its own over the program's
    sets_output_scale: bool = False  # the session changes the output's scale
    input: str = "XTEST"      # how input reaches the program
    desktop: str = BLUE_ROOT  # what shows behind every window
    scale: float = 1.0        # how much larger the toolkit draws the window than 400x200
    dpi: int = 0              # Xft.dpi in the X resources (0: none), which gives that scale
    label: str = "desktops"   # x11 and wayland: what script/test runs; desktops: the rest
    executables: tuple = ()   # what the row needs installed
    # X11 clients only: the window manager's name on its check window
    # (_NET_SUPPORTING_WM_CHECK), and the compositing manager's, the owner of the compositing
    # selection (_NET_WM_CM_S0); "" for none.
    window_manager: str = ""
    compositing_manager: str = ""
    # Why the window manager may move a window under a storm of input unasked, if it may.
    moves_windows_unasked: str = ""
    # A function that says why this row cannot run on this system ("" where it can): the
    # row's checks are skipped with that reason.
    unavailable: object = None

    def start(self, folder):
        module = importlib.import_module(self.module)
        return getattr(module, self.session)(folder, **dict(self.options))


def x11(name, title, setup, executables, **fields):
    """An X11 row: QT_SCALE_FACTOR gives its scale, or the X resources' resolution does, with
    no variable of the toolkit's, as a desktop's settings set it."""
    options = (("setup", setup),)
    if fields.get("dpi"):
        options += (("dpi", fields["dpi"]),)
        fields["scale"] = fields["dpi"] / 96
    elif fields.get("scale", 1.0) != 1.0:
        options += (("scale", fields["scale"]),)
    return Row(name, title, "X11", "x11", "X11", options,
               executables=("Xvfb", "dbus-daemon") + executables, **fields)


def openbox(name, title, setup, compositor, **fields):
    """An X11 row of openbox with a compositing manager (xcompmgr or picom)."""
    return x11(name, title, setup, ("openbox", compositor), window_manager="Openbox",
               compositing_manager=compositor, **fields)


def sway(name, title, system, options, executables, **fields):
    """A sway row: sway keeps no window above and opens none of the suite's own; it moves a
    dragged window itself, from where its pointer is when it takes the drag over."""
    return Row(name, title, system, "sway", "Sway", options, keeps_above=False,
               moves_itself=False, drags_from_press=False, desktop=SWAY_BACKGROUND,
               label="wayland", executables=("sway", "grim") + executables, covers=False,
               sets_output_scale=True, **fields)


def since_picom_12(why):
    """A row's `unavailable`: what picom 12 and later do under Xvfb (docs/testing.md)."""
    def unavailable():
        shown = subprocess.run(["picom", "--version"], capture_output=True,
                               text=True).stdout.strip()
        major = shown.lstrip("v").split(".")[0]
        return f"picom {shown}{why}" if major.isdigit() and int(major) >= 12 else ""
    return unavailable


PICOM_GLX = since_picom_12("'s glx backend never repaints a window after its first frame on "
                           "Mesa's software rasteriser under Xvfb")
PICOM_SAMPLE = since_picom_12(" with its sample configuration shows a new window part way faded"
                              " in and then never again under Xvfb")


def mutter_x11_unavailable():
    """GNOME 50's mutter has no X11 mode any more: it refuses `--x11` (and no longer lists
    it in its help), and a GNOME session runs X11 programs through Xwayland only, which the
    mutter-xwayland row checks."""
    shown = subprocess.run(["mutter", "--help"], capture_output=True, text=True).stdout
    if re.search(r"^\s*--x11\s", shown, re.MULTILINE):
        return ""
    version = subprocess.run(["mutter", "--version"], capture_output=True,
                             text=True).stdout.strip() or "this mutter"
    return (f"{version} has no X11 mode (no --x11 option): GNOME 50 runs X11 programs "
            "through Xwayland only")


XFWM4_MOVES = ("now and then, during a left drag, xfwm4 moves the window itself (it ends up "
               "at y = -3, where the program never puts it)")
DESKTOP_WINDOW = "a desktop window of the suite's own over the root window"
CLIENT_DESKTOP = "a full-screen client of the suite's own"
WLR_POINTER = "the wlroots virtual pointer protocol (the suite's virtualpointer)"
SWAY_BACKGROUND = "sway's output background"

# Titles name no versions: every row runs on Debian 12, 13 and testing alike (sway 1.7, 1.10
# and 1.12, KWin 5.27, 6.3 and 6.7, mutter 43, 48 and 50, Xwayland 22 and 24), but where its
# `unavailable` says why not.
ROWS = [
    openbox("openbox+xcompmgr", "X11, openbox with xcompmgr", "openbox+xcompmgr", "xcompmgr",
            label="x11"),
    sway("sway", "native Wayland, sway (wlroots)", "Wayland", (), (), platform="wayland",
         input=WLR_POINTER),
    sway("sway-wayland-egl", "native Wayland, sway, `-platform wayland-egl`", "Wayland",
         (("platform", "wayland-egl"),), (), platform="wayland-egl", input=WLR_POINTER),
    sway("sway-xwayland", "Xwayland under sway (the program with `-platform xcb`)",
         "Xwayland", (("xwayland", True),), ("Xwayland",), fence_reaches_x11_clients=False,
         shows_early_commits=False, input=WLR_POINTER + ", through Xwayland",
         window_manager="wlroots wm", compositing_manager="wlroots wm"),
    openbox("openbox+picom-xrender", "X11, openbox with picom `--backend xrender`",
            "openbox+picom-xrender", "picom"),
    openbox("openbox+picom-glx", "X11, openbox with picom `--backend glx`", "openbox+picom-glx",
            "picom", unavailable=PICOM_GLX),
    openbox("openbox+picom-xrender-sample",
            "X11, openbox with picom `--backend xrender` and its sample configuration",
            "openbox+picom-xrender-sample", "picom", inactive_opacity=0.8,
            unavailable=PICOM_SAMPLE),
    openbox("openbox+picom-glx-sample",
            "X11, openbox with picom `--backend glx` and its sample configuration",
            "openbox+picom-glx-sample", "picom", inactive_opacity=0.8, unavailable=PICOM_GLX),
    x11("xfwm4", "X11, xfwm4 with its compositor", "xfwm4", ("xfwm4", "dbus-daemon"),
        window_manager="Xfwm4", compositing_manager="Xfwm4", moves_windows_unasked=XFWM4_MOVES),
    x11("xfwm4-nocompositor", "X11, xfwm4 without compositor", "xfwm4-nocompositor",
        ("xfwm4", "dbus-daemon"), blends=False, window_manager="Xfwm4",
        moves_windows_unasked=XFWM4_MOVES),
    x11("kwin-x11", "X11, KWin with OpenGL compositing (`KWIN_COMPOSE=O2`, llvmpipe)", "kwin",
        ("kwin_x11", "dbus-daemon"), desktop=DESKTOP_WINDOW, window_manager="KWin",
        compositing_manager="KWin"),
    x11("kwin-x11-nocompositor", "X11, KWin without compositing (`KWIN_COMPOSE=N`)",
        "kwin-nocompositor", ("kwin_x11", "dbus-daemon"), blends=False,
        desktop=DESKTOP_WINDOW, window_manager="KWin"),
    x11("mutter-x11", "X11, mutter (`--x11`, always compositing)", "mutter",
        ("mutter", "dbus-daemon"), desktop=DESKTOP_WINDOW, window_manager="Mutter",
        compositing_manager="Mutter", unavailable=mutter_x11_unavailable),
    openbox("openbox+xcompmgr-scale2", "X11, openbox with xcompmgr, `QT_SCALE_FACTOR=2`",
            "openbox+xcompmgr", "xcompmgr", scale=2.0),
    openbox("openbox+xcompmgr-scale1.5", "X11, openbox with xcompmgr, `QT_SCALE_FACTOR=1.5`",
            "openbox+xcompmgr", "xcompmgr", scale=1.5),
    # 1.5: Qt 5 must be told not to round the factor, as Qt 6 does not.
    openbox("openbox+xcompmgr-dpi144",
            "X11, openbox with xcompmgr, `Xft.dpi: 144` in the X resources", "openbox+xcompmgr",
            "xcompmgr", dpi=144),
    openbox("openbox+xcompmgr-dpi192",
            "X11, openbox with xcompmgr, `Xft.dpi: 192` in the X resources", "openbox+xcompmgr",
            "xcompmgr", dpi=192),
    # In script/test's rows, so that its suite sees the line that says nothing blends.
    x11("none", "X11 with neither window manager nor compositor", "none", (), blends=False,
        keeps_above=False, closes=False, desktop="the root window's background", label="x11"),
]

# KWin and mutter on Wayland, and their Xwayland servers. Their desktop is a full-screen
# client of the suite's own; mutter tells no window positions (the window is where the
# screen is not the desktop).
OTHER_COMPOSITORS = [
    ("kwin", "KWin", "KWin", ("kwin_wayland", "dbus-daemon"),
     "KWin's fake input protocol (org_kde_kwin_fake_input)"),
    ("mutter", "Mutter", "GNOME's mutter", ("mutter", "dbus-daemon", "pipewire"),
     "mutter's remote desktop session (org.gnome.Mutter.RemoteDesktop)"),
]
for _module, _session, _title, _needs, _input in OTHER_COMPOSITORS:
    _desktop = CLIENT_DESKTOP
    # Natively the compositor carries out the close command: KWin's close of the window,
    # mutter's Alt+F4 key binding. Under Xwayland the program asks to be kept above, and
    # both do; it hands a left drag to the window manager there too.
    _mutter = _module == "mutter"
    ROWS.append(Row(_module, f"native Wayland, {_title}", "Wayland", _module, _session,
                    platform="wayland", keeps_above=False, moves_itself=False,
                    drags_from_press=False, input=_input, desktop=_desktop,
                    executables=_needs, follows_back_to_start=not _mutter))
    ROWS.append(Row(f"{_module}-xwayland", f"Xwayland under {_title}", "Xwayland", _module,
                    _session, (("xwayland", True),), keeps_above=True, moves_itself=False,
                    input=_input + ", through Xwayland", desktop=_desktop,
                    executables=_needs + ("Xwayland",), follows_back_to_start=not _mutter,
                    window_manager=_session, compositing_manager=_session))

# The pointer client each session module needs from the build, by the conftest option that
# passes it (CMake gives the built target's path).
POINTER_CLIENTS = {"sway": "virtualpointer", "kwin": "fakeinput"}

BY_NAME = {row.name: row for row in ROWS}
DEFAULT_X11 = "openbox+xcompmgr"
DEFAULT_WAYLAND = "sway"


def select(wanted):
    """Rows by a comma-separated list of names, or "all", "default" (what script/test runs)
    or "others" (all but those)."""
    if wanted == "all":
        return list(ROWS)
    if wanted == "default":
        return [row for row in ROWS if row.label != "desktops"]
    if wanted == "others":
        return [row for row in ROWS if row.label == "desktops"]
    names = wanted.split(",")
    unknown = [name for name in names if name not in BY_NAME]
    if unknown:
        raise KeyError(f"unknown rows {unknown}; known: {list(BY_NAME)}")
    return [BY_NAME[name] for name in names]


if __name__ == "__main__":
    for row in ROWS:
        if "--ctest" in sys.argv:
            # name, label, the pointer client of the suite's own it needs ("-": none), and
            # whether a Wayland compositor runs
            print(row.name, row.label, POINTER_CLIENTS.get(row.module, "-"),
                  int(row.system != "X11"))
        else:
            print(f"{row.name:32} {row.label:9} {row.title}")

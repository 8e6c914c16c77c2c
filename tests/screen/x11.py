"""X11 sessions: a private Xvfb with one of the set-ups people use (a window manager and a
compositor, or neither), real input through the XTEST extension, the screen read back with
GetImage; and what the checks need of any X server, Xwayland too: a program's window found
by its process id, its properties, and a fence through the window manager's ping."""

import contextlib
import dataclasses
import os
import pathlib
import select
import subprocess
import time

from PIL import Image
from Xlib import X, Xatom, Xutil, display, error, protocol
from Xlib.ext import shape, xtest

from harness import (DESKTOP_BLUE, SCREEN, Pointer, Session, StartFailed, clean_environment,
                     read_line, solid, start_session_bus, wait_for)

PICOM_SAMPLE = pathlib.Path("/usr/share/doc/picom/examples/picom.sample.conf")
BUTTON_NUMBERS = {"left": 1, "middle": 2, "right": 3}

# One desktop, and no mouse bindings of the window manager's own, so that clicks that miss
# the program's window open no desktop menus and switch no desktops.
OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <desktops><number>1</number></desktops>
  <mouse></mouse>
</openbox_config>
"""


@dataclasses.dataclass
class Setup:
    """What runs on an X11 session's server besides the program (a window manager, a
    compositor, or neither): the programs started in order, as (log name, command, extra
    environment), and what the session needs for them."""
    programs: list
    manager: bool = True
    compositor: bool = True
    # KWin and mutter paint no root background of their own: a desktop window does.
    desktop_window: bool = False
    # How long the pointer rests after a button's release before it moves on.
    rest_after_release: float = 0.0
    # Whether the compositor repaints for a new root background only once a window over the
    # whole screen has gone (xcompmgr: without one it may never).
    repaint_for_desktop: bool = False


def openbox():
    return ("openbox", ["openbox", "--config-file", "{folder}/openbox-rc.xml"], {})


def picom(backend, config):
    return (f"picom-{backend}", ["picom", "--backend", backend, "--config", config], {})


XCOMPMGR = ("xcompmgr", ["xcompmgr"], {})
# xfwm4 now and then moves a window with the pointer itself when the pointer moves within a
# few milliseconds of a quick click's release (none in 120 with this rest; docs/testing.md).
RELEASE_REST = 0.4
SETUPS = {
    "openbox+xcompmgr": Setup([openbox(), XCOMPMGR], repaint_for_desktop=True),
    "none": Setup([], manager=False, compositor=False),
    "openbox+picom-xrender": Setup([openbox(), picom("xrender", "/dev/null")]),
    "openbox+picom-glx": Setup([openbox(), picom("glx", "/dev/null")]),
    "openbox+picom-xrender-sample": Setup([openbox(), picom("xrender", "{folder}/picom.conf")]),
    "openbox+picom-glx-sample": Setup([openbox(), picom("glx", "{folder}/picom.conf")]),
    "xfwm4": Setup([("xfwm4", ["xfwm4", "--compositor=on"], {})],
                   rest_after_release=RELEASE_REST),
    "xfwm4-nocompositor": Setup([("xfwm4", ["xfwm4", "--compositor=off"], {})],
                                compositor=False, rest_after_release=RELEASE_REST),
    "kwin": Setup([("kwin", ["kwin_x11", "--replace"], {"KWIN_COMPOSE": "O2"})],
                  desktop_window=True),
    "kwin-nocompositor": Setup([("kwin", ["kwin_x11", "--replace"], {"KWIN_COMPOSE": "N"})],
                               compositor=False, desktop_window=True),
    # mutter on X11 now and then takes no click that comes at once after a drag's release
    # (Qt 5.15, 2 runs in 4): it rests as after xfwm4's.
    "mutter": Setup([("mutter", ["mutter", "--x11", "--replace", "--sm-disable"], {})],
                    desktop_window=True, rest_after_release=RELEASE_REST),
}


# python-xlib falls back to TCP, not to the abstract socket, where a display's socket file
# goes as it connects (KWin's Xwayland removes those of lockless servers, docs/testing.md):
# once the file is gone the abstract socket serves.
CONNECTION_TRIES = 3


def connect(name, xauthority=None):
    """A connection of its own to an X server: python-xlib otherwise shares one event table
    between its connections, and one to a server with other extensions (Xvfb, then
    Xwayland) could not register them. The authority file, where given, is read from the
    environment only, so it goes there for the connection's set-up."""
    saved = os.environ.get("XAUTHORITY")
    if xauthority is not None:
        os.environ["XAUTHORITY"] = xauthority
    try:
        for attempt in range(CONNECTION_TRIES):
            protocol.display.Display.event_classes = protocol.event.event_class.copy()
            try:
                connection = display.Display(name)
                break
            except (error.DisplayConnectionError, error.ConnectionClosedError):
                if attempt == CONNECTION_TRIES - 1:
                    raise
        connection.display.event_classes = protocol.display.Display.event_classes
        return connection
    finally:
        if saved is None:
            os.environ.pop("XAUTHORITY", None)
        else:
            os.environ["XAUTHORITY"] = saved


def bgrx(image):
    return image.convert("RGB").tobytes("raw", "BGRX")


class Server:
    """A connection to an X server, with what the checks ask of any of them."""

    def __init__(self, name, xauthority=None):
        self.display_name = name
        self.x = connect(name, xauthority)
        self.root = self.x.screen().root
        self.covers = []

    def atom(self, name):
        return self.x.intern_atom(name)

    def windows_of(self, pid):
        """The viewable windows whose _NET_WM_PID is pid."""
        found = []
        pid_atom = self.atom("_NET_WM_PID")

        def walk(window):
            try:
                for child in window.query_tree().children:
                    owner = child.get_full_property(pid_atom, Xatom.CARDINAL)
                    if owner and owner.value[0] == pid \
                            and child.get_attributes().map_state == X.IsViewable:
                        found.append(child)
                    walk(child)
            except error.BadWindow:
                pass
        walk(self.root)
        return found

    @staticmethod
    def viewable(window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except error.BadWindow:
            return False

    def geometry(self, window):
        """Where the window is on the screen and its size, as the X server has it."""
        try:
            size = window.get_geometry()
            origin = window.translate_coords(self.root, 0, 0)
        except (error.BadWindow, error.BadDrawable):
            return None
        return -origin.x, -origin.y, size.width, size.height

    def screenshot(self, size):
        """The screen (of that size) as the server shows it: as composited, if it is."""
        reply = self.root.get_image(0, 0, size[0], size[1], X.ZPixmap, 0xffffffff)
        return Image.frombytes("RGB", size, reply.data, "raw", "BGRX")

    def compositing(self):
        """Whether a compositing manager claims X screen 0 (owns _NET_WM_CM_S0)."""
        return self.x.get_selection_owner(self.atom("_NET_WM_CM_S0")) != X.NONE

    def commit_again(self, window):
        """Has Xwayland commit the window's surface once more, with the picture it has: a
        change of the window's input region does (to the whole window, then back to none)."""
        size = window.get_geometry()
        window.shape_rectangles(shape.SO.Set, shape.SK.Input, X.Unsorted, 0, 0,
                                [(0, 0, size.width, size.height)])
        window.shape_mask(shape.SO.Set, shape.SK.Input, 0, 0, X.NONE)
        self.x.sync()

    def property(self, window, name, kind=X.AnyPropertyType):
        value = window.get_full_property(self.atom(name), kind)
        return None if value is None else list(value.value)

    def client_message(self, window, type_name, data, to_root=True):
        event = protocol.event.ClientMessage(window=window, client_type=self.atom(type_name),
                                             data=(32, (data + [0] * 5)[:5]))
        if to_root:
            self.root.send_event(event, event_mask=X.SubstructureRedirectMask
                                 | X.SubstructureNotifyMask)
        else:
            window.send_event(event, event_mask=0)
        self.x.sync()

    def pointer(self):
        """The pointer's position on the screen and the top-level window it is over (0: none)."""
        reply = self.root.query_pointer()
        return (reply.root_x, reply.root_y), getattr(reply.child, "id", reply.child)

    def ping(self, window):
        """Returns once the program that owns window has handled all events sent to it
        before: it answers a window manager's ping in order with them, and twice, so that
        the events read in the same batch as the first ping were handled too."""
        listener = Listener(self.display_name, self.root.id,
                            X.StructureNotifyMask | X.SubstructureNotifyMask)
        ping = self.atom("_NET_WM_PING")
        try:
            for stamp in (1, 2):
                self.client_message(window, "WM_PROTOCOLS", [ping, stamp, window.id],
                                    to_root=False)
                listener.wait(lambda event: event.type == X.ClientMessage
                              and event.data[1][0] == ping and event.data[1][1] == stamp,
                              "the program's answer to a ping")
        finally:
            listener.close()

    def cover(self, x, y, width, height, colour):
        """Maps a plain window of one colour at the given rectangle of the screen and raises
        it, as a person opens and clicks on another window, on any X server with a window
        manager; remove_covers takes it away."""
        pixel = colour[0] << 16 | colour[1] << 8 | colour[2]
        window = self.root.create_window(x, y, width, height, 0, X.CopyFromParent,
                                         background_pixel=pixel)
        self.covers.append(window)
        window.set_wm_name("cover")
        window.set_wm_class("cover", "VellumbraCover")
        window.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.PPosition, x=x, y=y)
        # No frame, so that the window itself goes where it is asked to.
        hints = self.atom("_MOTIF_WM_HINTS")
        window.change_property(hints, hints, 32, [2, 0, 0, 0, 0])
        window.map()
        self.x.sync()
        wait_for(lambda: self.viewable(window), "the cover window")
        window.configure(x=x, y=y)
        self.x.sync()
        wait_for(lambda: self.geometry(window)[:2] == (x, y),
                 f"the cover window to move to {x},{y}")
        # Raised and activated, as a pager or a task bar asks the window manager.
        window.configure(stack_mode=X.Above)
        self.client_message(window, "_NET_ACTIVE_WINDOW", [2, X.CurrentTime])

    def remove_covers(self):
        while self.covers:
            self.covers.pop().destroy()
        self.x.sync()

    def close(self):
        with contextlib.suppress(Exception):
            self.x.close()


class Listener:
    """A connection of its own that listens to a window's events: it proves it listens by
    setting a property of the window and seeing the change come back."""

    def __init__(self, display_name, window_id, mask):
        self.x = connect(display_name)
        self.window = self.x.create_resource_object("window", window_id)
        self.window.change_attributes(event_mask=mask | X.PropertyChangeMask)
        self.events = []
        probe = self.x.intern_atom("_VELLUMBRA_PROBE")
        self.window.change_property(probe, Xatom.STRING, 8, b"listening")
        self.x.flush()
        self.wait(lambda event: event.type == X.PropertyNotify and event.atom == probe,
                  "the listener's own property change")

    def read(self, timeout=0.0):
        if not self.x.pending_events() and not select.select([self.x], [], [], timeout)[0]:
            return
        while self.x.pending_events():
            self.events.append(self.x.next_event())

    def wait(self, matches, what, timeout=10.0):
        def found():
            for event in self.events:
                if matches(event):
                    self.events.remove(event)
                    return event
            self.read(0.05)
        return wait_for(found, what, timeout)

    def count(self, event_type):
        self.read()
        return sum(1 for event in self.events if event.type == event_type)

    def close(self):
        self.x.close()


def start_xvfb(processes, size, folder):
    """An Xvfb of that size, started among processes; returns its display name once it has
    announced it."""
    read, write = os.pipe()
    try:
        processes.spawn(
            "xvfb", ["Xvfb", "-displayfd", str(write), "-screen", "0",
                     f"{size[0]}x{size[1]}x24", "-nolisten", "tcp", "-noreset"],
            None, pass_fds=(write,))
    finally:
        os.close(write)
    with os.fdopen(read) as announced:
        number = read_line(announced, f"Xvfb (see {folder}/xvfb.log)", 20)
    if not number:
        raise StartFailed(f"Xvfb did not start; see {folder}/xvfb.log")
    return f":{number}"


class XTestPointer(Pointer):
    """Input through the XTEST extension: to the server it is the real pointer. rest: how
    long it rests after a release (xfwm4)."""

    def __init__(self, connection, rest=0.0):
        super().__init__()
        self.x = connection
        self.rest = rest

    def move(self, x, y):
        xtest.fake_input(self.x, X.MotionNotify, x=int(x), y=int(y))
        self.x.sync()

    def _button(self, button, pressed):
        xtest.fake_input(self.x, X.ButtonPress if pressed else X.ButtonRelease,
                         BUTTON_NUMBERS[button])
        self.x.sync()
        if not pressed:
            time.sleep(self.rest)


class X11(Session):
    """Xvfb with one set-up of the table and a solid blue desktop background; input through
    XTEST, which the server takes for the real pointer."""

    def __init__(self, folder, xwayland=False, size=SCREEN, setup="openbox+xcompmgr",
                 scale=1.0, dpi=0):
        if xwayland:
            raise ValueError("an X11 session has no Xwayland")
        self.setup_name = setup
        self.setup = SETUPS[setup]
        self.scale = scale
        self.dpi = dpi
        self.server = None
        self.desktop_window = None
        self.desktop_pixmap = None
        self._windows = {}
        # Until the set-up runs, a new desktop is set only, never waited for on the screen.
        self._started = False
        super().__init__(folder, size)

    def _start(self):
        (self.folder / "openbox-rc.xml").write_text(OPENBOX_RC)
        if PICOM_SAMPLE.exists():
            # The sample's vsync is fatal without a real display's vertical blank.
            (self.folder / "picom.conf").write_text(
                PICOM_SAMPLE.read_text().replace("vsync = true", "vsync = false"))
        self.display_name = start_xvfb(self.processes, self.size, self.folder)
        self.own_environment = clean_environment()
        runtime = self.folder / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        self.own_environment.update(DISPLAY=self.display_name, HOME=str(self.folder),
                                    XDG_CONFIG_HOME=str(self.folder / "config"),
                                    XDG_RUNTIME_DIR=str(runtime))
        # Every set-up gets a bus of its own: the window managers that use one, and the
        # toolkit, which would otherwise start one that outlives the session.
        self.own_environment["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(
            self.processes, self.own_environment)
        self.server = Server(self.display_name)
        self.x, self.root = self.server.x, self.server.root
        self.pointer = XTestPointer(self.x, self.setup.rest_after_release)
        if self.dpi:
            # As xrdb sets it from a desktop's settings, before any client starts.
            self.root.change_property(Xatom.RESOURCE_MANAGER, Xatom.STRING, 8,
                                      f"Xft.dpi:\t{self.dpi}\n".encode())
            self.x.sync()
        self.set_desktop(solid(DESKTOP_BLUE, self.size))
        # Without a font cache openbox never manages a window (seen on a freshly installed
        # system): make sure one is there for the session's home before it starts.
        subprocess.run(["fc-cache"], env=self.own_environment, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        for name, command, extra in self.setup.programs:
            command = [part.format(folder=self.folder) for part in command]
            self.processes.spawn(name, command, dict(self.own_environment, **extra))
        if self.setup.manager:
            wait_for(self._manager_running, f"the window manager of {self.setup_name}", 20)
        if self.setup.compositor:
            wait_for(self._compositor_running, f"the compositor of {self.setup_name}", 20)
        # A set-up that starts its compositor may paint the root afresh: set it again.
        self._started = True
        self.set_desktop(self.desktop_image)
        self.move(self.size[0] - 24, self.size[1] - 28)

    def _manager_running(self):
        return self.processes.check() and self.server.property(
            self.root, "_NET_SUPPORTING_WM_CHECK", Xatom.WINDOW)

    def _compositor_running(self):
        return self.processes.check() and self.server.compositing()

    def environment(self):
        environment = dict(self.own_environment, QT_QPA_PLATFORM="xcb")
        if self.scale != 1:
            environment["QT_SCALE_FACTOR"] = str(self.scale)
        return environment

    def set_desktop(self, image):
        """Shows image as the desktop: as the root window's background, where compositors
        look for it, and on a desktop window where the set-up paints none itself."""
        self.desktop_image = image
        width, height = self.size
        pixmap = self.root.create_pixmap(width, height, self.x.screen().root_depth)
        gc = pixmap.create_gc()
        data = bgrx(image)
        rows = 32
        for top in range(0, height, rows):
            pixmap.put_image(gc, 0, top, width, min(rows, height - top), X.ZPixmap, 24, 0,
                             data[top * width * 4:(top + rows) * width * 4])
        gc.free()
        self.root.change_attributes(background_pixmap=pixmap)
        self.root.clear_area()
        for name in ("_XROOTPMAP_ID", "ESETROOT_PMAP_ID"):
            self.root.change_property(self.server.atom(name), Xatom.PIXMAP, 32, [pixmap.id])
        if self.setup.desktop_window:
            if self.desktop_window is None:
                self.desktop_window = self.root.create_window(
                    0, 0, width, height, 0, X.CopyFromParent, background_pixmap=pixmap)
                self.desktop_window.change_property(
                    self.server.atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                    [self.server.atom("_NET_WM_WINDOW_TYPE_DESKTOP")])
                self.desktop_window.set_wm_class("desktop", "VellumbraDesktop")
                self.desktop_window.map()
            else:
                self.desktop_window.change_attributes(background_pixmap=pixmap)
                self.desktop_window.clear_area()
        if self.desktop_pixmap is not None:
            self.desktop_pixmap.free()
        self.desktop_pixmap = pixmap
        self.x.sync()
        if not self._started or not self.setup.compositor:
            return
        if self.setup.repaint_for_desktop:
            cover = self.root.create_window(0, 0, width, height, 0, X.CopyFromParent,
                                            override_redirect=True)
            cover.map()
            self.x.sync()
            cover.destroy()
            self.x.sync()
        corners = [(1, 1), (self.size[0] - 2, 1), (1, self.size[1] - 2)]
        wait_for(lambda: any(self.screenshot().getpixel(corner) == image.getpixel(corner)
                             for corner in corners), "the compositor to show the new desktop", 5)

    def screenshot(self):
        return self.server.screenshot(self.size)

    def window_of(self, pid):
        window = self._windows.get(pid)
        if window is not None and self.server.viewable(window):
            return window
        windows = self.server.windows_of(pid)
        if not windows:
            return None
        self._windows[pid] = windows[0]
        return windows[0]

    def window_rect(self, pid):
        window = self.window_of(pid)
        return None if window is None else self.server.geometry(window)

    def fence(self):
        """The server handles XTEST input as it reads it and queues the events for their
        clients then: a round trip after it is enough."""
        self.x.sync()

    def close(self, pid):
        """The window manager's close command, as a task bar sends it."""
        window = self.window_of(pid)
        if window is not None:
            self.server.client_message(window, "_NET_CLOSE_WINDOW", [X.CurrentTime, 2])

    def cover(self, x, y, width, height, colour=(255, 0, 0)):
        self.server.cover(x, y, width, height, colour)

    def remove_covers(self):
        self.server.remove_covers()

    def _close(self):
        if self.server is not None:
            self.server.close()
            self.server = None

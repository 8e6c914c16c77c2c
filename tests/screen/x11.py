"""A private X server with one of the desktops people use (a window manager and a
compositor, or neither), real input through the XTEST extension, and the program under test,
each process stopped again by its process id."""

import dataclasses
import os
import pathlib
import select
import shutil
import subprocess
import time

from PIL import Image
from Xlib import X, Xatom, Xutil, display, error, protocol
from Xlib.ext import xtest

from harness import DESKTOP_BLUE, SCREEN, Program, stop, wait_for

PICOM_SAMPLE = pathlib.Path("/usr/share/doc/picom/examples/picom.sample.conf")
# Where the pointer rests while the screen is read, off the program's window.
PARKED = (1000, 740)


@dataclasses.dataclass
class Desktop:
    """One row of the table: how a desktop is started and what it can give."""
    name: str
    # Programs started in order: (log name, command, extra environment).
    programs: list
    manager: bool = True
    compositor: bool = True
    # KWin and mutter paint no root background of their own: a desktop window does.
    desktop_window: bool = False
    # A session bus for desktops that look for one.
    session_bus: bool = False
    # QT_SCALE_FACTOR for the program.
    scale: float = 1.0
    # How opaque the compositor draws a window that does not have the focus.
    inactive_opacity: float = 1.0
    # How long the pointer rests after a button's release before it moves on. xfwm4 now and
    # then moves a window with the pointer itself when the pointer moves within a few
    # milliseconds of a quick click's release, though the program sees no motion (about one
    # click in 15 here; none in 120 with a rest of 0.4 s): such input tests xfwm4, not the
    # program.
    rest_after_release: float = 0.0
    # Why the window manager may move a window under a storm of input itself, if it may.
    moves_windows_itself: str = ""

    def executables(self):
        return [command[0] for _, command, _ in self.programs]


# One desktop, and no mouse bindings of the window manager's own, so that clicks that miss
# the program's window open no desktop menus and switch no desktops.
OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <desktops><number>1</number></desktops>
  <mouse></mouse>
</openbox_config>
"""


XFWM4_MOVES = ("now and then, during a left drag, xfwm4 moves the window itself (it ends up "
               "at y = -3, where the program never puts it)")


def openbox():
    return ("openbox", ["openbox", "--config-file", "{folder}/openbox-rc.xml"], {})


def picom(backend, config):
    return (f"picom-{backend}", ["picom", "--backend", backend, "--config", config], {})


DESKTOPS = {desktop.name: desktop for desktop in [
    Desktop("openbox+xcompmgr", [openbox(), ("xcompmgr", ["xcompmgr"], {})]),
    Desktop("bare", [], manager=False, compositor=False),
    Desktop("openbox+xcompmgr scale 2", [openbox(), ("xcompmgr", ["xcompmgr"], {})], scale=2),
    Desktop("openbox+xcompmgr scale 1.5", [openbox(), ("xcompmgr", ["xcompmgr"], {})],
            scale=1.5),
    Desktop("openbox+picom xrender", [openbox(), picom("xrender", "/dev/null")]),
    Desktop("openbox+picom glx", [openbox(), picom("glx", "/dev/null")]),
    # The sample configuration adds shadows, fading and inactive windows at 0.8 opacity.
    Desktop("openbox+picom xrender sample", [openbox(), picom("xrender", "{folder}/picom.conf")],
            inactive_opacity=0.8),
    Desktop("openbox+picom glx sample", [openbox(), picom("glx", "{folder}/picom.conf")],
            inactive_opacity=0.8),
    Desktop("xfwm4", [("xfwm4", ["xfwm4", "--compositor=on"], {})], session_bus=True,
            rest_after_release=0.4, moves_windows_itself=XFWM4_MOVES),
    Desktop("xfwm4 no compositor", [("xfwm4", ["xfwm4", "--compositor=off"], {})],
            compositor=False, session_bus=True, rest_after_release=0.4,
            moves_windows_itself=XFWM4_MOVES),
    Desktop("kwin", [("kwin", ["kwin_x11", "--replace"], {"KWIN_COMPOSE": "O2"})],
            desktop_window=True, session_bus=True),
    Desktop("kwin no compositor", [("kwin", ["kwin_x11", "--replace"], {"KWIN_COMPOSE": "N"})],
            compositor=False, desktop_window=True, session_bus=True),
    Desktop("mutter", [("mutter", ["mutter", "--x11", "--replace", "--sm-disable"], {})],
            desktop_window=True, session_bus=True),
]}
DEFAULT = "openbox+xcompmgr"


def bgrx(image):
    return image.convert("RGB").tobytes("raw", "BGRX")


class Session:
    """Xvfb with one desktop of the table and a solid blue desktop background."""

    def __init__(self, folder, desktop):
        self.folder = folder
        self.desktop = desktop
        folder.mkdir(parents=True, exist_ok=True)
        self.processes = []
        self.covers = []
        (folder / "openbox-rc.xml").write_text(OPENBOX_RC)
        if PICOM_SAMPLE.exists():
            # The sample's vsync is fatal without a real display's vertical blank.
            (folder / "picom.conf").write_text(
                PICOM_SAMPLE.read_text().replace("vsync = true", "vsync = false"))
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        self.display_name = self._start_server()
        self.environment = {key: value for key, value in os.environ.items()
                            if key not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        runtime = self.folder / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        self.environment.update(DISPLAY=self.display_name, HOME=str(self.folder),
                                XDG_CONFIG_HOME=str(self.folder / "config"),
                                XDG_RUNTIME_DIR=str(runtime))
        if self.desktop.session_bus:
            self._start_session_bus()
        self.x = display.Display(self.display_name)
        self.root = self.x.screen().root
        self.desktop_window = None
        self.desktop_pixmap = None
        self.set_desktop(Image.new("RGB", SCREEN, DESKTOP_BLUE))
        for name, command, extra in self.desktop.programs:
            command = [part.format(folder=self.folder) for part in command]
            self.spawn(name, command, extra)
        if self.desktop.manager:
            wait_for(self._manager_running, f"the window manager of {self.desktop.name}", 20)
        if self.desktop.compositor:
            wait_for(self._compositor_running, f"the compositor of {self.desktop.name}", 20)
        # A desktop that starts its compositor may paint the root afresh: set it again.
        self.set_desktop(self.desktop_image)
        self.app_environment = dict(self.environment, QT_QPA_PLATFORM="xcb")
        if self.desktop.scale != 1:
            self.app_environment["QT_SCALE_FACTOR"] = str(self.desktop.scale)
        self.park()

    def _start_server(self):
        read, write = os.pipe()
        log = open(self.folder / "xvfb.log", "w")
        self.processes.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT))
        os.close(write)
        with os.fdopen(read) as announced:
            if not select.select([announced], [], [], 20)[0]:
                raise AssertionError("Xvfb did not start")
            number = announced.readline().strip()
        if not number:
            raise AssertionError(f"Xvfb did not start; see {log.name}")
        return f":{number}"

    def _start_session_bus(self):
        log = open(self.folder / "session-bus.log", "w")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log,
                               text=True, env=self.environment)
        self.processes.append(bus)
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()

    def spawn(self, name, command, extra=None):
        log = open(self.folder / f"{name}.log", "w")
        process = subprocess.Popen(command, env=dict(self.environment, **(extra or {})),
                                   stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def atom(self, name):
        return self.x.intern_atom(name)

    def _manager_running(self):
        for process in self.processes:
            if process.poll() is not None:
                raise AssertionError(f"{process.args[0]} ended; see the logs in {self.folder}")
        check = self.root.get_full_property(self.atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW)
        return check is not None and len(check.value) > 0

    def _compositor_running(self):
        owner = self.x.get_selection_owner(self.atom("_NET_WM_CM_S0"))
        return owner != X.NONE

    def set_desktop(self, image):
        """Shows image as the desktop: as the root window's background, where compositors
        look for it, and on a desktop window where the desktop paints none itself."""
        self.desktop_image = image
        pixmap = self.root.create_pixmap(SCREEN[0], SCREEN[1], self.x.screen().root_depth)
        gc = pixmap.create_gc()
        data = bgrx(image)
        rows = 32
        for top in range(0, SCREEN[1], rows):
            pixmap.put_image(gc, 0, top, SCREEN[0], rows, X.ZPixmap, 24, 0,
                             data[top * SCREEN[0] * 4:(top + rows) * SCREEN[0] * 4])
        gc.free()
        self.root.change_attributes(background_pixmap=pixmap)
        self.root.clear_area()
        for name in ("_XROOTPMAP_ID", "ESETROOT_PMAP_ID"):
            self.root.change_property(self.atom(name), Xatom.PIXMAP, 32, [pixmap.id])
        if self.desktop.desktop_window:
            if self.desktop_window is None:
                self.desktop_window = self.root.create_window(
                    0, 0, SCREEN[0], SCREEN[1], 0, X.CopyFromParent, background_pixmap=pixmap)
                self.desktop_window.change_property(
                    self.atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                    [self.atom("_NET_WM_WINDOW_TYPE_DESKTOP")])
                self.desktop_window.set_wm_class("desktop", "VellumbraDesktop")
                self.desktop_window.map()
            else:
                self.desktop_window.change_attributes(background_pixmap=pixmap)
                self.desktop_window.clear_area()
        if self.desktop_pixmap is not None:
            self.desktop_pixmap.free()
        self.desktop_pixmap = pixmap
        self.x.sync()

    def screenshot(self, path=None):
        """The whole screen as the compositor shows it."""
        reply = self.root.get_image(0, 0, SCREEN[0], SCREEN[1], X.ZPixmap, 0xffffffff)
        image = Image.frombytes("RGB", SCREEN, reply.data, "raw", "BGRX")
        if path:
            image.save(path)
        return image

    # Input, through the XTEST extension: to the server it is the real pointer.
    def move(self, x, y):
        xtest.fake_input(self.x, X.MotionNotify, x=int(x), y=int(y))
        self.x.sync()

    def press(self, button):
        xtest.fake_input(self.x, X.ButtonPress, button)
        self.x.sync()

    def release(self, button):
        xtest.fake_input(self.x, X.ButtonRelease, button)
        self.x.sync()
        time.sleep(self.desktop.rest_after_release)

    def park(self):
        self.move(*PARKED)

    def pointer(self):
        reply = self.root.query_pointer()
        return reply.root_x, reply.root_y

    def buttons_held(self):
        mask = self.root.query_pointer().mask
        return [button for button in (1, 2, 3) if mask & (X.Button1Mask << (button - 1))]

    def release_all(self):
        for button in self.buttons_held():
            self.release(button)

    def client_message(self, window, type_name, data, to_root=True):
        event = protocol.event.ClientMessage(window=window, client_type=self.atom(type_name),
                                             data=(32, (data + [0] * 5)[:5]))
        if to_root:
            self.root.send_event(event, event_mask=X.SubstructureRedirectMask
                                 | X.SubstructureNotifyMask)
        else:
            window.send_event(event, event_mask=0)
        self.x.sync()

    def activate(self, window):
        """Raises and activates a window, as a pager or a task bar asks the window manager."""
        window.configure(stack_mode=X.Above)
        self.client_message(window, "_NET_ACTIVE_WINDOW", [2, X.CurrentTime])

    def cover(self, x, y, width, height, colour=(255, 0, 0)):
        """Maps a plain window of one colour and moves it to the given rectangle of the
        screen (window managers place new windows as they like); remove_covers takes it
        away again."""
        pixel = colour[0] << 16 | colour[1] << 8 | colour[2]
        window = self.root.create_window(x, y, width, height, 0, X.CopyFromParent,
                                         background_pixel=pixel)
        window.set_wm_name("cover")
        window.set_wm_class("cover", "VellumbraCover")
        window.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.PPosition, x=x, y=y)
        # No frame, so that the window itself goes where it is asked to.
        hints = self.atom("_MOTIF_WM_HINTS")
        window.change_property(hints, hints, 32, [2, 0, 0, 0, 0])
        window.map()
        self.x.sync()
        self.covers.append(window)
        wait_for(lambda: window.get_attributes().map_state == X.IsViewable, "the cover window")
        window.configure(x=x, y=y)
        self.x.sync()

        def placed():
            origin = window.translate_coords(self.root, 0, 0)
            return (-origin.x, -origin.y) == (x, y)
        wait_for(placed, f"the cover window to move to {x},{y}")
        return window

    def remove_covers(self):
        for window in self.covers:
            window.destroy()
        self.covers = []
        self.x.sync()

    def windows_of(self, pid):
        """The viewable windows whose _NET_WM_PID is pid."""
        found = []
        pid_atom = self.atom("_NET_WM_PID")

        def walk(window):
            try:
                children = window.query_tree().children
                for child in children:
                    owner = child.get_full_property(pid_atom, Xatom.CARDINAL)
                    if owner and owner.value[0] == pid \
                            and child.get_attributes().map_state == X.IsViewable:
                        found.append(child)
                    walk(child)
            except error.BadWindow:
                pass
        walk(self.root)
        return found

    def stop(self):
        if getattr(self, "x", None) is not None:
            try:
                self.x.close()
            except Exception:
                pass
            self.x = None
        for process in reversed(self.processes):
            stop(process)
        self.processes = []


class Listener:
    """A connection of its own that listens to a window's events: it proves it listens by
    setting a property of the window and seeing the change come back."""

    def __init__(self, session, window_id, mask):
        self.x = display.Display(session.display_name)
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
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for event in self.events:
                if matches(event):
                    self.events.remove(event)
                    return event
            self.read(0.05)
        raise AssertionError(f"timed out after {timeout} s waiting for {what}")

    def count(self, event_type):
        self.read()
        return sum(1 for event in self.events if event.type == event_type)

    def close(self):
        self.x.close()


class App(Program):
    """The program under test as an X11 client."""

    def __init__(self, session, executable, log, arguments=()):
        super().__init__(executable, arguments, session.app_environment, log)
        self.session = session
        self.scale = session.desktop.scale
        windows = wait_for(self._windows, "the program's window", 20)
        self.window = windows[0]
        # The first frame has reached the screen once the window's pixels stop changing
        # (some compositors fade windows in).
        self._last = None
        wait_for(self._drawn, "the program's first frame")

    def _windows(self):
        self.check_started()
        return self.session.windows_of(self.pid)

    def _drawn(self):
        colour = self.pixel((200, 100))
        drawn = colour == self._last and colour != self.session.desktop_image.getpixel(
            self.to_screen((200, 100)))
        self._last = colour
        return drawn

    def rect(self):
        """Where the window is on the screen and its size, as the X server has it."""
        geometry = self.window.get_geometry()
        origin = self.window.translate_coords(self.session.root, 0, 0)
        return -origin.x, -origin.y, geometry.width, geometry.height

    def position(self):
        return self.rect()[:2]

    def to_screen(self, point):
        x, y, _, _ = self.rect()
        return x + round(point[0] * self.scale), y + round(point[1] * self.scale)

    def pixel(self, point, image=None):
        image = image or self.session.screenshot()
        return image.getpixel(self.to_screen(point))

    def property(self, name, kind=X.AnyPropertyType):
        value = self.window.get_full_property(self.session.atom(name), kind)
        return None if value is None else list(value.value)

    def fence(self):
        """Returns once the program has handled all input sent so far: it answers a window
        manager's ping only after the events read before it, twice to be sure the events
        of the same read were delivered too."""
        listener = Listener(self.session, self.session.root.id,
                            X.StructureNotifyMask | X.SubstructureNotifyMask)
        ping = self.session.atom("_NET_WM_PING")
        try:
            for stamp in (1, 2):
                self.session.client_message(self.window, "WM_PROTOCOLS",
                                            [ping, stamp, self.window.id], to_root=False)
                listener.wait(lambda event: event.type == X.ClientMessage
                              and event.data[1][0] == ping and event.data[1][1] == stamp,
                              "the program's answer to a ping")
        finally:
            listener.close()


if __name__ == "__main__":
    import sys
    import tempfile

    # Starts one desktop of the table, prints its DISPLAY as a shell export and stops it
    # again at the end of its input.
    folder = pathlib.Path(tempfile.mkdtemp(prefix="x11-session-"))
    session = Session(folder, DESKTOPS[sys.argv[1] if len(sys.argv) > 1 else DEFAULT])
    try:
        print(f"export DISPLAY={session.display_name}", flush=True)
        sys.stdin.read()
    finally:
        session.stop()
        shutil.rmtree(folder, ignore_errors=True)

"""GNOME's mutter as a headless Wayland compositor, natively or with its Xwayland server, on
a private session bus with PipeWire beside it; input through mutter's remote desktop
interface and the screen through its screen cast. Every process is stopped by its id."""

import getpass
import os
import pathlib
import socket
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gio, GLib, Gst  # noqa: E402
from PIL import Image, ImageChops  # noqa: E402

from harness import (BUTTON_CODES, DESKTOP_BLUE, SCREEN, WINDOW_SIZE, Pointer,  # noqa: E402
                     Session, TimedOut, ask, clean_environment, private_environment,
                     record_retry, solid, start_session_bus, wait_for)
from Xlib import X  # noqa: E402

from x11 import Server  # noqa: E402

REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"
SCREEN_CAST = "org.gnome.Mutter.ScreenCast"
IDLE_MONITOR = "org.gnome.Mutter.IdleMonitor"
# Linux input event codes (linux/input-event-codes.h).
KEY_LEFTALT = 56
KEY_F4 = 62
# The time kept between one input event's handling and the next event, in ns, so that the
# idle time, in whole milliseconds, tells them apart.
INPUT_GAP = 3000000


class Mutter(Session):
    """mutter headless (`mutter --wayland --headless --virtual-monitor WxH`, with `--no-x11`
    natively) on a bus of its own, with `pipewire` and `wireplumber`, as the calling user
    (root too) in a private runtime folder, settings in memory. Input goes through one remote
    desktop session linked to a screen cast of the virtual monitor, whose frames (GStreamer's
    pipewiresrc) are the screen; the desktop is a full-screen client of the suite's own
    (desktop.py), mapped first and so below every later window. mutter's quirks, and how the
    session meets each: docs/testing.md."""

    def __init__(self, folder, xwayland=False, size=SCREEN, executable="mutter"):
        self.xwayland = xwayland
        self.executable = executable
        self.pointer = RemoteDesktopPointer(self)
        # By when mutter had surely handled the last input event sent, or when it started.
        self._handled = time.monotonic_ns()
        self._pipeline = None
        self._pipewire = None
        self._bus = None
        self._covered = {}
        self._last_rects = {}
        self._shown_windows = set()
        self.x_server = None
        self.desktop_image = solid(DESKTOP_BLUE, tuple(size))
        super().__init__(folder, size)

    # Start-up, step by step.

    def _start(self):
        self.runtime = self.processes.temporary_folder("vellumbra-mutter-")
        base = dict(private_environment(self.runtime), GSETTINGS_BACKEND="memory",
                    NO_AT_BRIDGE="1")
        self.bus_address = start_session_bus(self.processes, base)
        base["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        self._start_pipewire(base)
        self._start_mutter(base)
        if self.xwayland:
            self._connect_xwayland()
        self._start_remote_desktop()
        self._start_desktop(base)

    def _start_pipewire(self, base):
        pipewire = self.processes.spawn("pipewire", ["pipewire"], base)
        self._wait_for_file(self.runtime / "pipewire-0", pipewire)
        self.processes.spawn("wireplumber", ["wireplumber"], base)

    def _start_mutter(self, base):
        """Starts mutter and waits for its socket and its remote desktop on the bus."""
        command = [self.executable, "--wayland", "--headless",
                   f"--virtual-monitor={self.size[0]}x{self.size[1]}"]
        if not self.xwayland:
            command.append("--no-x11")
        self._mutter = self.processes.spawn("mutter", command, base)
        self._wait_for_file(self.runtime / "wayland-0", self._mutter)
        self._bus = Gio.DBusConnection.new_for_address_sync(
            self.bus_address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        wait_for(lambda: self.processes.check(self._mutter) and self._has_name(REMOTE_DESKTOP),
                 "mutter's remote desktop on the bus")

    def _connect_xwayland(self):
        """Waits for mutter's Xwayland and its cookie, and connects to it."""
        self.display = wait_for(self._x11_display, "mutter's Xwayland display")
        # mutter lets into its Xwayland only the holders of its cookie.
        self.xauthority = str(wait_for(lambda: next(self.runtime.glob(
            ".mutter-Xwaylandauth.*"), None), "mutter's Xwayland cookie"))
        self.x_server = Server(self.display, self.xauthority)
        # Whoever runs the checks may connect without the cookie too (the checks' own
        # connections to the program's X server).
        self.x_server.x.change_hosts(X.HostInsert, X.FamilyServerInterpreted,
                                     b"localuser\0" + getpass.getuser().encode())
        # Its unmaps, read by _x11_window_rect: mutter animates a window mapped again as a new
        # one.
        self.x_server.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.x_server.x.sync()

    def _start_desktop(self, base):
        """Starts the desktop client and waits until the screen shows it."""
        self._desktop_picture = self.runtime / "desktop.png"
        self._desktop_environment = dict(base, WAYLAND_DISPLAY="wayland-0",
                                         GDK_BACKEND="wayland")
        self.desktop_client = self._open_window("desktop", (), self._desktop_environment)
        self.set_desktop(self.desktop_image)
        # mutter fades a new window in: the desktop is painted once the screen is all of it.
        wait_for(lambda: not ImageChops.difference(self.screenshot(), self.desktop_image)
                 .getbbox(), "the desktop to be shown")

    def _wait_for_file(self, path, process):
        wait_for(lambda: self.processes.check(process) and path.exists(),
                 f"{path.name} from {process.name}")

    def _has_name(self, name):
        reply = self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")
        return reply[0]

    def _x11_display(self):
        self.processes.check(self._mutter)
        for line in (self.folder / "mutter.log").read_text(errors="replace").splitlines():
            # "Using public X11 display :1, (using :2 for managed services)"
            if "Using public X11 display" in line:
                return line.split("display", 1)[1].split(",")[0].strip()
        return None

    def _call(self, destination, path, interface, method, arguments=None, reply=None):
        result = self._bus.call_sync(destination, path, interface, method, arguments,
                                     GLib.VariantType(reply) if reply else None,
                                     Gio.DBusCallFlags.NONE, 10000, None)
        return result.unpack() if result is not None else None

    def _start_remote_desktop(self):
        self._session = self._call(REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop",
                                   REMOTE_DESKTOP, "CreateSession", None, "(o)")[0]
        session_id = self._call(REMOTE_DESKTOP, self._session, "org.freedesktop.DBus.Properties",
                                "Get", GLib.Variant("(ss)", (REMOTE_DESKTOP + ".Session",
                                                             "SessionId")), "(v)")[0]
        cast = self._call(SCREEN_CAST, "/org/gnome/Mutter/ScreenCast", SCREEN_CAST,
                          "CreateSession",
                          GLib.Variant("(a{sv})", ({"remote-desktop-session-id":
                                                    GLib.Variant("s", session_id)},)), "(o)")[0]
        state = self._call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                           "org.gnome.Mutter.DisplayConfig", "GetCurrentState", None,
                           "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")
        connector = state[1][0][0][0]
        # The pointer is left out of the pictures: its motion is input, not screen.
        self._stream = self._call(SCREEN_CAST, cast, SCREEN_CAST + ".Session", "RecordMonitor",
                                  GLib.Variant("(sa{sv})",
                                               (connector, {"cursor-mode": GLib.Variant("u", 0)})),
                                  "(o)")[0]
        nodes = []
        subscription = self._bus.signal_subscribe(
            None, SCREEN_CAST + ".Stream", "PipeWireStreamAdded", self._stream, None,
            Gio.DBusSignalFlags.NONE, lambda *signal: nodes.append(signal[5].unpack()[0]))
        self._call(REMOTE_DESKTOP, self._session, REMOTE_DESKTOP + ".Session", "Start")
        context = GLib.MainContext.default()
        deadline = time.monotonic() + 10
        while not nodes and time.monotonic() < deadline:
            context.iteration(False)
            time.sleep(0.01)
        self._bus.signal_unsubscribe(subscription)
        if not nodes:
            raise RuntimeError("mutter's screen cast gave no PipeWire stream")
        # GStreamer's registry in the session's folder, not the home folder's cache.
        os.environ["GST_REGISTRY_1_0"] = str(self.folder / "gstreamer-registry.bin")
        Gst.init(None)
        # Now and then a stream that WirePlumber has linked to the screen cast never starts
        # (mutter 48, PipeWire 1.4; pipewiresrc gives up after 30 s); a second one starts.
        if not self._read_screen_cast(nodes[0]):
            record_retry(self.folder, "mutter's screen cast did not start; read it again")
            if not self._read_screen_cast(nodes[0]):
                raise RuntimeError("GStreamer could not read mutter's screen cast")

    def _read_screen_cast(self, node):
        """Reads mutter's screen cast from PipeWire's node; false if it does not start."""
        self._close_screen_cast()
        # PipeWire in this session's runtime folder, not the caller's.
        self._pipewire = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._pipewire.connect(str(self.runtime / "pipewire-0"))
        # The stream's own pixel format, so that nothing converts on the way.
        self._pipeline = Gst.parse_launch(
            f"pipewiresrc fd={self._pipewire.fileno()} path={node} always-copy=true ! "
            "video/x-raw,format=BGRx ! "
            "appsink name=frames max-buffers=1 drop=true sync=false")
        self._frames = self._pipeline.get_by_name("frames")
        return self._pipeline.set_state(Gst.State.PLAYING) != Gst.StateChangeReturn.FAILURE

    def _close_screen_cast(self):
        if self._pipeline is not None:
            self._pipeline.set_state(Gst.State.NULL)
            self._pipeline = None
        if self._pipewire is not None:
            self._pipewire.close()
            self._pipewire = None

    # The interface.

    def environment(self):
        environment = clean_environment()
        environment.update(XDG_RUNTIME_DIR=str(self.runtime),
                           DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        if self.xwayland:
            environment.update(DISPLAY=self.display, XAUTHORITY=self.xauthority,
                               QT_QPA_PLATFORM="xcb")
        else:
            environment.update(WAYLAND_DISPLAY="wayland-0", QT_QPA_PLATFORM="wayland")
        return environment

    def set_desktop(self, image):
        """Shows image (RGB, of the screen's size) behind every window; returns once mutter
        has composited it."""
        self._show_desktop(image, self._desktop_picture)

    def screenshot(self):
        """The screen as mutter composited it after this call: its frames' timestamps do not
        tell such a frame, so the desktop's corner is marked and the first frame that shows
        the mark is the one, with the corner as the desktop has it."""
        colour = self.desktop_image.getpixel((0, self.size[1] - 1))
        corner, mark = self._mark_desktop()
        for _ in range(20):
            deadline = time.monotonic() + 0.5
            while time.monotonic() < deadline:
                sample = self._frames.emit("try-pull-sample", 100 * Gst.MSECOND)
                if sample is None:
                    continue
                buffer = sample.get_buffer()
                found, mapping = buffer.map(Gst.MapFlags.READ)
                try:
                    image = Image.frombytes("RGB", self.size, bytes(mapping.data), "raw",
                                            "BGRX")
                finally:
                    buffer.unmap(mapping)
                if image.getpixel(corner) == mark:
                    image.putpixel(corner, colour)
                    return image
            # mutter paints only what changed: the desktop paints again.
            ask(self.desktop_client, "repaint", "painted", 10)
        raise RuntimeError("mutter's screen cast sent no frame that shows the desktop's mark")

    def window_rect(self, pid):
        if self.xwayland:
            return self._x11_window_rect(pid)
        if not _running(pid):
            return None
        if self.cover_clients:
            return self._covered.get(pid)
        # mutter tells nobody where a native window is: it is the part of the screen of the
        # window's size that differs from the desktop.
        # mutter 48 animates a window that closes out, for a while after its program has
        # ended: a window already seen is looked for again until that has passed.
        deadline = time.monotonic() + (2 if pid in self._last_rects else 0)
        while True:
            difference = ImageChops.difference(self.screenshot(), self.desktop_image)
            box = difference.convert("L").point(lambda value: 255 if value else 0).getbbox()
            if box is not None:
                left, top, right, bottom = box
                if (right - left, bottom - top) == WINDOW_SIZE:
                    self._last_rects[pid] = left, top, right - left, bottom - top
                    return self._last_rects[pid]
            if time.monotonic() >= deadline or not _running(pid):
                return None
            time.sleep(0.05)

    def _x11_window_rect(self, pid):
        # A window unmapped since it was seen counts as shown only once mutter has animated
        # its new map too.
        x = self.x_server.x
        while x.pending_events():
            event = x.next_event()
            if event.type == X.UnmapNotify:
                self._shown_windows.discard(event.window.id)
        for window in self.x_server.windows_of(pid):
            rect = self.x_server.geometry(window)
            if rect is None:
                continue
            # Once the window has been composited, it is there: during a move mutter paints
            # the window later than it places it.
            if window.id not in self._shown_windows:
                if not self._composited(rect):
                    return None
                self._shown_windows.add(window.id)
            return rect
        return None

    def _composited(self, rect):
        """Whether mutter's animation of a new window has ended: the screen shows the window
        out to its corners. Under Xwayland, clicks made while it runs can get lost."""
        x, y, width, height = rect
        shot = self.screenshot()
        corners = [(x, y), (x + width - 1, y), (x, y + height - 1),
                   (x + width - 1, y + height - 1)]
        return all(shot.getpixel(corner) != self.desktop_image.getpixel(corner)
                   for corner in corners
                   if 0 <= corner[0] < self.size[0] and 0 <= corner[1] < self.size[1])

    def _notify(self, method, arguments):
        """Sends one input event and returns once mutter has handled it: the calls return
        before that. mutter resets its idle time for each event it handles, in the step that
        hands the event to its clients; the session is the only source of input, so an idle
        time that began after the last event's handling is this event's. INPUT_GAP after that
        one keeps them apart (without the wait, the first press after the first motion gets
        lost)."""
        wait = self._handled + INPUT_GAP - time.monotonic_ns()
        if wait > 0:
            time.sleep(wait / 1e9)
        self._call(REMOTE_DESKTOP, self._session, REMOTE_DESKTOP + ".Session", method,
                   arguments)
        deadline = time.monotonic() + 5
        while not self._handled_after(self._handled):
            if time.monotonic() > deadline:
                raise RuntimeError(f"mutter did not handle {method} within 5 s")
            time.sleep(0.001)

    def _handled_after(self, moment):
        """Whether mutter's last input event came after moment (monotonic clock, ns); if so,
        notes by when it surely came. mutter gives the time since, in whole milliseconds, as
        it answers, somewhere between the question and the answer."""
        asked = time.monotonic_ns()
        idle = self._call(IDLE_MONITOR, "/org/gnome/Mutter/IdleMonitor/Core", IDLE_MONITOR,
                          "GetIdletime", None, "(t)")[0]
        answered = time.monotonic_ns()
        if asked - (idle + 1) * 1000000 <= moment:
            return False
        self._handled = answered
        return True

    def _key(self, code, pressed):
        self._notify("NotifyKeyboardKeycode", GLib.Variant("(ub)", (code, pressed)))

    def fence(self):
        """Returns once mutter has handed its clients every input event sent before: the
        desktop client's round trip comes back once mutter has flushed what it queued for its
        clients. Under Xwayland mutter moves a dragged window at its frames, and mutter 50
        hands the X server the release's move only with its next frame: a frame of mutter's
        and an X round trip too."""
        ask(self.desktop_client, "sync", "synced", 10)
        if self.x_server is not None:
            ask(self.desktop_client, "repaint", "painted", 10)
            self.x_server.x.sync()

    def close(self, pid):
        """Under Xwayland _NET_CLOSE_WINDOW, as a task bar sends it; natively mutter's own
        Alt+F4, which acts on the window with the focus (mutter gives it to each new one)."""
        if self.xwayland:
            for window in self.x_server.windows_of(pid):
                self.x_server.client_message(window, "_NET_CLOSE_WINDOW", [X.CurrentTime, 2])
            return
        self._key(KEY_LEFTALT, True)
        self._key(KEY_F4, True)
        self._key(KEY_F4, False)
        self._key(KEY_LEFTALT, False)

    def cover(self, x, y, width, height, colour=(255, 0, 0)):
        """Opens a plain window of one colour over the program's, and has it activated, as a
        person opens and clicks on another window; remove_covers closes it. Under Xwayland an
        X11 window at the given rectangle. Natively mutter places a new window where it
        likes, and so a person drags it where they want it: the cover, found on the screen by
        its colour, is dragged there by its middle, by mutter's move. While a cover shows, a
        native window is where it was when the cover came: mutter tells nobody, and the
        screen shows the cover over it."""
        if self.xwayland:
            self.x_server.cover(x, y, width, height, colour)
            return
        self._covered = {pid: rect for pid, rect in self._last_rects.items() if _running(pid)}
        self._open_cover(width, height, colour, self._desktop_environment)
        wanted = (x, y, x + width, y + height)
        # The screen's part that shows the cover's colour, once mutter has faded it in.
        found = wait_for(lambda: self._region_of(colour, width, height), "the cover shown")
        for _ in range(3):
            if found == wanted:
                return
            grip = ((found[0] + found[2]) // 2, (found[1] + found[3]) // 2)
            self.move(*grip)
            self.fence()
            self.press("left")
            self.fence()
            # A step at a time, each handled before the next: mutter 48 starts its move a
            # little after the press, and steps sent before then are lost to the move.
            steps = 10
            for step in range(1, steps + 1):
                self.move(grip[0] + (x - found[0]) * step // steps,
                          grip[1] + (y - found[1]) * step // steps)
                self.fence()
            self.release("left")
            self.fence()
            # The screen shows the move a little late on a loaded machine: give it the time
            # to reach its place before the next try.
            try:
                found = wait_for(lambda: self._region_of(colour, width, height) == wanted
                                 and wanted, "the cover at its place", 2)
            except TimedOut:
                found = wait_for(lambda: self._region_of(colour, width, height),
                                 "the cover after its move")
        if found != wanted:
            raise RuntimeError(f"the cover went to {found}, not {wanted}")

    def _region_of(self, colour, width, height):
        """The box of the screen that shows colour, if it is width by height."""
        shot = self.screenshot()
        box = ImageChops.difference(shot, Image.new("RGB", self.size, colour)).convert(
            "L").point(lambda value: 255 if value == 0 else 0).getbbox()
        if box is None or (box[2] - box[0], box[3] - box[1]) != (width, height):
            return None
        return box

    def remove_covers(self):
        if self.x_server is not None:
            self.x_server.remove_covers()
        super().remove_covers()
        self._covered = {}

    def _close(self):
        self._close_screen_cast()
        if self.x_server is not None:
            self.x_server.close()
            self.x_server = None
        if self._bus is not None:
            self._bus.close_sync(None)
            self._bus = None


class RemoteDesktopPointer(Pointer):
    """The pointer of the session's remote desktop: absolute motion on its screen cast's
    stream, buttons by their Linux input codes."""

    def __init__(self, session):
        super().__init__()
        self.session = session

    def move(self, x, y):
        self.session._notify("NotifyPointerMotionAbsolute",
                             GLib.Variant("(sdd)", (self.session._stream, float(x), float(y))))

    def _button(self, button, pressed):
        self.session._notify("NotifyPointerButton",
                             GLib.Variant("(ib)", (BUTTON_CODES[button], pressed)))


def _running(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return pathlib.Path(f"/proc/{pid}/stat").read_text().split(") ")[-1][0] != "Z"

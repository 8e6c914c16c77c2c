"""KWin on Wayland, headless, as a session of the on-screen tests: the program runs as a
native Wayland client of KWin, or (xwayland=True) as an X11 client of KWin's own Xwayland.
KWin 5 renders to a virtual screen, read through its ScreenShot2; KWin 6 shows its screen as
a window of a private Xvfb, read from that X server. Input comes from the suite's fake input
client (fakeinput.cpp); window places, the close and the cover's place go through KWin
scripts, which answer by calling back a D-Bus object of this session. KWin's quirks, and how
the session meets each: docs/testing.md."""

import contextlib
import json
import os
import shutil
import subprocess
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from PIL import Image, ImageChops  # noqa: E402

from harness import (DESKTOP_BLUE, SCREEN, PointerClient, Session,  # noqa: E402
                     clean_environment, private_environment, solid, start_session_bus,
                     suite_client, wait_for)
from x11 import Server, start_xvfb  # noqa: E402

KWIN = "org.kde.KWin"
ANSWER_INTERFACE = "org.vellumbra.KWinSession"
ANSWER_XML = f"""<node><interface name="{ANSWER_INTERFACE}">
<method name="Answer"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>"""
# What every script starts with: KWin 6 names windows what KWin 5 named clients.
SCRIPT_PRELUDE = """const windows = () => workspace.windowList ? workspace.windowList()
                                           : workspace.clientList();
const activate = (c) => {
    if ("activeWindow" in workspace) workspace.activeWindow = c;
    else workspace.activeClient = c;
};
"""
# KWin's first client, which writes out the X11 display KWin started and its authority.
X11_REPORT = """printf '%s\\n%s\\n' "$DISPLAY" "$XAUTHORITY" > "$1.new" && mv "$1.new" "$1"
"""


class KWin(Session):
    """A headless KWin with a desktop of the session's own and a pointer of its own.

    fence() is a real fence here, in three steps:
    1. the fake input client's Wayland round trip: KWin handles a client's requests in order,
       on its main thread, and turns fake input into pointer events there and then; so when
       it answers the round trip, the events of everything sent before are queued for the
       clients that get them (the program, or Xwayland);
    2. a D-Bus call answered by KWin's main thread (org.kde.KWin.currentDesktop): KWin writes
       out the queued events of all its Wayland clients in one go, the answer of step 1
       among them, and can handle the call only after that: so once it answers, the events
       are in the clients' sockets;
    3. with Xwayland, two X11 round trips to Xwayland: the X server reads its Wayland events
       as soon as its connection to KWin is readable, and turns them into X11 events before
       it handles any request that came later, the first round trip's among them; it writes
       out what it has for all its clients in one go, so by the answer to the second round
       trip those X11 events are in the program's socket.
    A client that does not read its socket can still keep KWin from writing to it; and none
    of this proves that the program has read the events: that is the program's part.
    """

    def __init__(self, folder, xwayland=False, size=SCREEN, kwin="kwin_wayland"):
        """Starts the session, logging into folder; see the session interface. kwin is the
        KWin to run (a name on the PATH or a path)."""
        self.xwayland = xwayland
        self.kwin = kwin
        self._bus = None
        self._x11 = None
        self._serial = 0
        self._answers = {}
        self._screen = None
        super().__init__(folder, size)

    # -- start-up ----------------------------------------------------------------------------

    def _start(self):
        fake_input = suite_client("fakeinput")
        # Wayland and bus sockets need a short path: the runtime folder is a temporary one.
        self.runtime = self.processes.temporary_folder("vellumbra-kwin-")
        base = private_environment(self.runtime)
        address = start_session_bus(self.processes, base)
        base["DBUS_SESSION_BUS_ADDRESS"] = address
        self._connect(address)
        self._start_kwin(base)
        # What the program's environment sets on top of the caller's.
        self._variables = {"XDG_RUNTIME_DIR": str(self.runtime),
                           "DBUS_SESSION_BUS_ADDRESS": address}
        if self.xwayland:
            self._connect_xwayland()
        else:
            self._variables.update(WAYLAND_DISPLAY="wayland-0", QT_QPA_PLATFORM="wayland")
        # What the session's own GTK clients (the desktop, the cover) run with.
        self._gtk_environment = dict(base, WAYLAND_DISPLAY="wayland-0", GDK_BACKEND="wayland",
                                     NO_AT_BRIDGE="1", GTK_A11Y="none")
        self._start_desktop()
        self.pointer = PointerClient(
            self.processes.spawn("fakeinput", [fake_input],
                                 dict(base, WAYLAND_DISPLAY="wayland-0"), pipe=True))
        self.pointer.sync()

    def _start_kwin(self, base):
        """Starts the session's copy of KWin and waits for its socket and its D-Bus
        interface."""
        program = shutil.which(self.kwin)
        if program is None:
            raise FileNotFoundError(f"no KWin at {self.kwin!r}")
        # A plain copy: the installed one carries a file capability, which some sandboxes
        # refuse to execute. KWin's own platform plugin loads only into this name.
        copy = self.processes.temporary_folder("kwin-", self.folder) / "kwin_wayland"
        shutil.copyfile(program, copy)
        copy.chmod(0o755)
        self._major = self._major_version(copy, base)
        if self._major >= 6:
            # KWin 6's virtual screen composites with OpenGL only on a DRM render node, and
            # its screenshot interface needs OpenGL: here KWin shows its screen as a window
            # of a private Xvfb, painted with QPainter, and the screen is read from there.
            self._screen = Server(start_xvfb(self.processes, self.size, self.folder))
            backend = ["--x11-display", self._screen.display_name]
            compose = "Q"
        else:
            backend = ["--virtual"]
            compose = "O2"
        command = [str(copy), *backend, "--width", str(self.size[0]),
                   "--height", str(self.size[1]), "--socket", "wayland-0", "--no-lockscreen",
                   "--no-global-shortcuts", "--no-kactivities"]
        if self.xwayland:
            # KWin splits the command at spaces: a script with its path as the one argument.
            reporter = self.runtime / "report-x11"
            reporter.write_text(X11_REPORT)
            command += ["--xwayland", f"sh {reporter} {self.runtime / 'x11'}"]
        kwin_environment = dict(base, KWIN_COMPOSE=compose, KWIN_WAYLAND_NO_PERMISSION_CHECKS="1",
                                KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1")
        self._kwin = self.processes.spawn("kwin", command, kwin_environment)
        socket = self.runtime / "wayland-0"
        wait_for(lambda: self.processes.check(self._kwin) and socket.exists()
                 and self._kwin_answers(), "KWin's Wayland socket and its D-Bus interface", 30)

    def _connect_xwayland(self):
        """Waits for KWin's Xwayland, whose display its first client wrote out, and connects
        to it."""
        x11_report = self.runtime / "x11"
        wait_for(lambda: self.processes.check(self._kwin) and x11_report.exists(),
                 "KWin's Xwayland", 30)
        display, xauthority = (x11_report.read_text().split("\n") + [""])[:2]
        self._variables.update(DISPLAY=display, QT_QPA_PLATFORM="xcb")
        if xauthority:
            self._variables["XAUTHORITY"] = xauthority
        # KWin's Xwayland may have no authority file (a path that does not exist is no
        # authority, quietly).
        self._x11 = Server(display, xauthority or str(self.runtime / "no-authority"))

    @staticmethod
    def _major_version(program, environment):
        """KWin's major version, from `kwin_wayland --version` ("kwin 6.3.6"), asked in the
        session's folders (KWin makes its runtime and configuration folders even so)."""
        shown = subprocess.run([str(program), "--version"], capture_output=True, text=True,
                               env=environment, timeout=30).stdout
        words = shown.split()
        return int(words[-1].split(".")[0]) if words and words[-1][:1].isdigit() else 5

    def _connect(self, address):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self._bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        # The scripts' answers arrive on a main context of this session's own, which waiting
        # for an answer runs.
        self._context = GLib.MainContext()
        self._context.push_thread_default()
        try:
            info = Gio.DBusNodeInfo.new_for_xml(ANSWER_XML).interfaces[0]
            # GLib 2.84 (Debian 13) deprecates the closures that register_object passes for
            # register_object_with_closures2; GLib 2.74 (Debian 12) has only the first.
            register = getattr(self._bus, "register_object_with_closures2",
                               self._bus.register_object)
            register("/", info, self._on_answer, None, None)
        finally:
            self._context.pop_thread_default()

    def _kwin_answers(self):
        try:
            self._call(KWIN, "/KWin", "org.kde.KWin", "currentDesktop", None, timeout=1000)
            self._call(KWIN, "/Scripting", "org.freedesktop.DBus.Peer", "Ping", None,
                       timeout=1000)
            return True
        except GLib.Error:
            return False

    def _start_desktop(self):
        self.desktop_client = self._open_window("desktop", (), self._gtk_environment)
        self._show_desktop(solid(DESKTOP_BLUE, self.size), self.runtime / "desktop.png")
        placed = wait_for(lambda: self.processes.check(self.desktop_client) and self._script(f"""
            for (const c of windows()) {{
                if (c.pid !== {self.desktop_client.pid}) continue;
                c.keepBelow = true;
                c.skipTaskbar = true;
                c.skipSwitcher = true;
                c.skipPager = true;
                c.onAllDesktops = true;
                const g = c.frameGeometry;
                return [g.x, g.y, g.width, g.height];
            }}
            return null;"""), "the desktop's window", 10)
        if tuple(placed) != (0, 0) + self.size:
            raise RuntimeError(f"the desktop's window covers {placed}, not the screen")
        self._wait_desktop_shown()

    # -- D-Bus and KWin scripts --------------------------------------------------------------

    def _call(self, name, path, interface, method, parameters, reply=None, timeout=10000,
              fds=None):
        if fds is None:
            return self._bus.call_sync(name, path, interface, method, parameters, reply,
                                       Gio.DBusCallFlags.NONE, timeout, None)
        # The list sends copies of the descriptors, and its own are closed here at once: a
        # pipe's reader sees its end only once every copy of the writing end is closed.
        fd_list = Gio.UnixFDList.new()
        for fd in fds:
            fd_list.append(fd)
        try:
            result, _ = self._bus.call_with_unix_fd_list_sync(
                name, path, interface, method, parameters, reply, Gio.DBusCallFlags.NONE,
                timeout, fd_list, None)
        finally:
            for fd in fd_list.steal_fds():
                os.close(fd)
        return result

    def _on_answer(self, connection, sender, path, interface, method, parameters, invocation):
        serial, answer = parameters.unpack()
        self._answers[serial] = json.loads(answer)
        invocation.return_value(None)

    def _script(self, body, timeout=10.0):
        """Runs body (JavaScript, the body of a function) in KWin and returns what it returns,
        through JSON."""
        self._serial += 1
        serial = str(self._serial)
        name = f"session-query-{serial}"
        path = self.runtime / f"{name}.js"
        path.write_text(
            SCRIPT_PRELUDE + f"const answer = (function () {{ {body} }})();\n"
            f"callDBus({json.dumps(self._bus.get_unique_name())}, '/', "
            f"'{ANSWER_INTERFACE}', 'Answer', '{serial}', "
            "JSON.stringify(answer === undefined ? null : answer));\n")
        number, = self._call(KWIN, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                             GLib.Variant("(ss)", (str(path), name))).unpack()
        if number < 0:
            raise RuntimeError(f"KWin did not load the script {path}")
        try:
            # Where KWin puts a loaded script: /Scripting/ScriptN from KWin 6 on, /N before.
            script = f"/Scripting/Script{number}" if self._major >= 6 else f"/{number}"
            self._call(KWIN, script, "org.kde.kwin.Script", "run", None)
            deadline = time.monotonic() + timeout
            while serial not in self._answers:
                if not self._context.iteration(False):
                    if time.monotonic() > deadline:
                        raise RuntimeError(f"the KWin script {path} did not answer; "
                                           f"see {self.folder / 'kwin.log'}")
                    time.sleep(0.002)
            return self._answers.pop(serial)
        finally:
            self._call(KWIN, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                       GLib.Variant("(s)", (name,)))
            path.unlink()

    def _windows(self):
        """Every window KWin manages but the desktop, with its process id and rectangles."""
        return self._script(f"""
            const found = [];
            for (const c of windows()) {{
                if (c.pid === {self.desktop_client.pid}) continue;
                const f = c.frameGeometry;
                const b = c.bufferGeometry;
                found.push({{pid: c.pid, frame: [f.x, f.y, f.width, f.height],
                            buffer: [b.x, b.y, b.width, b.height]}});
            }}
            return found;""")

    # -- the interface -----------------------------------------------------------------------

    def environment(self):
        environment = clean_environment()
        environment.update(self._variables)
        return environment

    def set_desktop(self, image):
        self._serial += 1
        self._show_desktop(image, self.runtime / f"desktop-{self._serial}.png")
        self._wait_desktop_shown()

    def _wait_desktop_shown(self):
        """Waits until the screen shows the desktop image wherever no other window is."""
        def shown():
            self.processes.check(self._kwin)
            windows = self._windows()
            shot = self.screenshot()
            expected = self.desktop_image.copy()
            for window in windows:
                x, y, width, height = window["buffer"]
                expected.paste(shot.crop((x, y, x + width, y + height)), (x, y))
            extrema = ImageChops.difference(shot, expected).getextrema()
            return max(high for _, high in extrema) <= 2
        wait_for(shown, "the screen to show the desktop image", 10)

    def screenshot(self):
        if self._screen is not None:
            return self._current_screen()
        read, write = os.pipe()
        chunks = []

        def drain():
            with os.fdopen(read, "rb") as pipe:
                chunks.append(pipe.read())
        reader = threading.Thread(target=drain)
        reader.start()
        try:
            options = {"include-cursor": GLib.Variant("b", False),
                       "native-resolution": GLib.Variant("b", True)}
            result, = self._call(KWIN, "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                                 "CaptureWorkspace", GLib.Variant("(a{sv}h)", (options, 0)),
                                 fds=[write]).unpack()
        finally:
            os.close(write)
            reader.join()
        width, height, stride = result["width"], result["height"], result["stride"]
        # QImage::Format_RGB32, _ARGB32 or _ARGB32_Premultiplied: B, G, R, A in memory.
        if result.get("type") != "raw" or result.get("format") not in (4, 5, 6):
            raise RuntimeError(f"KWin sent a screenshot in an unknown form: {result}")
        return Image.frombuffer("RGB", (width, height), chunks[0], "raw", "BGRX", stride, 1)

    def _current_screen(self):
        """The first image of KWin 6's screen that shows a change of the desktop's marker
        made now (before the desktop shows, the screen as it is)."""
        if self.desktop_image is None:
            return self._screen.screenshot(self.size)
        corner, mark = self._mark_desktop()
        shown = []

        def marked():
            shown[:] = [self._screen.screenshot(self.size)]
            return shown[0].getpixel(corner) == mark
        wait_for(marked, "the screen to show the desktop's mark", 10)
        return shown[0]

    def window_rect(self, pid):
        """The frame of that process's first window KWin manages: the program's window has no
        frame of KWin's, so this is its surface. A Wayland window is managed once it has a
        frame to show; an X11 window once it maps, before its first frame, when a click on it
        can still be lost."""
        for window in self._windows():
            if window["pid"] == pid:
                return tuple(window["frame"])
        return None

    def fence(self):
        self.pointer.sync()
        self._call(KWIN, "/KWin", "org.kde.KWin", "currentDesktop", None)
        if self._x11 is not None:
            self._x11.x.sync()
            self._x11.x.sync()

    def close(self, pid):
        closed = self._script(f"""
            for (const c of windows()) {{
                if (c.pid !== {int(pid)}) continue;
                c.closeWindow();
                return true;
            }}
            return false;""")
        if not closed:
            raise LookupError(f"KWin shows no window of process {pid}")

    def cover(self, x, y, width, height, colour=(255, 0, 0)):
        """Opens a plain window of one colour (a Wayland client of the session's own) and has
        KWin place it at the given rectangle and activate it, as a person opens and clicks on
        another window; remove_covers closes it."""
        cover = self._open_cover(width, height, colour, self._gtk_environment)
        wanted = [x, y, width, height]
        wait_for(lambda: self._script(f"""
            for (const c of windows()) {{
                if (c.pid !== {cover.pid}) continue;
                // KWin 6 frames a client's window itself (a title bar) unless told not to.
                c.noBorder = true;
                c.frameGeometry = {{x: {x}, y: {y}, width: {width}, height: {height}}};
                activate(c);
                const g = c.frameGeometry;
                return [g.x, g.y, g.width, g.height];
            }}
            return null;""") == wanted, f"the cover at {wanted}")

    def _close(self):
        """Closes the session's own connections before its processes stop."""
        if self.pointer is not None:
            self.pointer.close()
        for server in (self._x11, self._screen):
            if server is not None:
                server.close()
        self._x11 = self._screen = None
        if self._bus is not None:
            with contextlib.suppress(GLib.Error):
                self._bus.close_sync(None)
            self._bus = None

"""What every on-screen session and check shares: the program's window, points and colours
(the colours computed from the picture's colour and alpha, the toolkit's window background
and the desktop), waiting by polling, and the processes a session starts, stopped by their
process id."""

import abc
import contextlib
import os
import pathlib
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image

SCREEN = (1024, 768)
WINDOW_SIZE = (400, 200)
# The picture that covers the window, and the window background the toolkit's default
# style (Fusion, on both toolkit lines) paints under it until the switch.
PICTURE = (100, 255, 100)
PICTURE_ALPHA = 150
WINDOW_BACKGROUND = (239, 239, 239)
DESKTOP_BLUE = (0, 0, 255)
TOLERANCE = 4
SANITIZER_REPORT = re.compile(r"ERROR: [A-Za-z]+Sanitizer.*|runtime error:.*")
BUTTONS = ("left", "middle", "right")
# The buttons' Linux input codes (BTN_LEFT...), as Wayland and mutter's remote desktop name
# them; the suite's pointer clients have the same in pointercommands.h.
BUTTON_CODES = {"left": 0x110, "right": 0x111, "middle": 0x112}

# Points in window coordinates over each kind of area the window has.
BARE_PICTURE = (395, 100)
GROUP_BOX_1 = (100, 80)
GROUP_BOX_2 = (300, 80)
BUTTON = (200, 180)
AREAS = {"bare picture": BARE_PICTURE, "group box 1": GROUP_BOX_1, "group box 2": GROUP_BOX_2}
# The button (left, top, right, bottom), and the middle of its caption, clear of the
# button's frame and corners, which turn translucent with the switch whatever it says.
BUTTON_FACE = (10, 170, 390, 190)
CAPTION = (60, 174, 340, 186)
CAPTIONS = ("setAttribute(Qt::WA_TranslucentBackground,true)",
            "Now is no QGroupBox Border. Press this button to Exit")
# Points by name, for the command line of start.py.
POINTS = {"bare-picture": BARE_PICTURE, "group-box-1": GROUP_BOX_1, "group-box-2": GROUP_BOX_2,
          "button": BUTTON}


def over(colour, alpha, under):
    """colour at alpha (0..255) drawn over under, as the toolkit and compositors blend in
    eight bits."""
    return tuple(round(c * alpha / 255 + u * (255 - alpha) / 255) for c, u in zip(colour, under))


# Before the switch: the picture over the opaque window background.
OPAQUE = over(PICTURE, PICTURE_ALPHA, WINDOW_BACKGROUND)
# After it, where nothing blends the window with the desktop: its premultiplied colour.
UNBLENDED = over(PICTURE, PICTURE_ALPHA, (0, 0, 0))
# The line the program prints at the switch where nothing can blend the window.
CANNOT_SHOW = re.compile(r"^vellumbra: the desktop cannot show through the window: (.+)$",
                         re.MULTILINE)


def switched(blends, desktop=DESKTOP_BLUE):
    """The picture after the switch, over a desktop of that colour."""
    return over(PICTURE, PICTURE_ALPHA, desktop) if blends else UNBLENDED


# Input or desktops a session had to send again because the compositor did not deliver or
# show them: each named with its row, counted in the run's summary line and written to
# retries.txt in the row's folder, where CI shows them; a second in a run is a failure.
RETRIES = []


def record_retry(folder, what):
    """Notes a retry of the session whose folder (named after its row) is folder."""
    folder = pathlib.Path(folder)
    line = f"{folder.name}: {what}"
    RETRIES.append(line)
    with open(folder.parent / "retries.txt", "a") as retries:
        retries.write(line + "\n")


class TimedOut(AssertionError):
    pass


def wait_for(condition, what, timeout=10.0):
    """Polls condition until it returns something true; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimedOut(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.02)


def stop(process, timeout=20):
    """Stops a child by its process id (Popen signals its own pid only while it has not
    reaped it), terminating first and killing if it will not end. The terminate signal goes
    again each second: a process still starting can lose it (sway handles it from before its
    display exists, and a signal that comes before its event loop runs is forgotten)."""
    deadline = time.monotonic() + timeout
    while process.poll() is None:
        if time.monotonic() > deadline:
            process.kill()
            process.wait()
            return
        process.terminate()
        with contextlib.suppress(subprocess.TimeoutExpired):
            process.wait(1)


def thread_stacks(command, path):
    """Where every thread of a program is, by gdb (command: "-p PID", or the executable and a
    core file), into path."""
    with open(path, "w") as log:
        subprocess.run(["gdb", "-q", "-batch", "-ex", "set pagination off", *command,
                        "-ex", "thread apply all bt"], stdin=subprocess.DEVNULL, stdout=log,
                       stderr=subprocess.STDOUT, timeout=120, check=False)


class StartFailed(AssertionError):
    pass


class Pointer(abc.ABC):
    """A session's pointer: motion and buttons, with the buttons it holds, so that
    release_all lets go of each and the next check starts with none held."""

    def __init__(self):
        self.held = set()

    def press(self, button):
        self._check_button(button)
        self._button(button, True)
        self.held.add(button)

    def release(self, button):
        self._check_button(button)
        self._button(button, False)
        self.held.discard(button)

    def release_all(self):
        for button in sorted(self.held):
            self.release(button)

    @staticmethod
    def _check_button(button):
        if button not in BUTTONS:
            raise ValueError(f"no button {button!r}; the buttons are {BUTTONS}")

    @abc.abstractmethod
    def move(self, x, y):
        """Sends the motion to x, y of the screen."""

    @abc.abstractmethod
    def _button(self, button, pressed):
        """Sends the press (pressed) or release of button."""


def read_line(stream, who, timeout=30.0):
    """The next line a helper writes on stream ("" once it has ended); a helper that hangs
    fails the check, naming who (and where its log is), rather than the whole run."""
    if not select.select([stream], [], [], timeout)[0]:
        raise TimedOut(f"{who} said nothing for {timeout} s")
    return stream.readline().strip()


def ask(process, line, answer, timeout=30.0):
    """Sends line (None: nothing) to a helper that talks a line at a time (spawned with
    pipe) and fails unless it answers answer in time."""
    if line is not None:
        process.stdin.write(line + "\n")
        process.stdin.flush()
    who = f"{process.name} (see {process.log_path})"
    got = read_line(process.stdout, who, timeout)
    if got != answer:
        raise AssertionError(f"{who} answered {got!r}, not {answer!r}")


class PointerClient(Pointer):
    """One of the suite's own pointer clients, a child process that reads commands a line
    each (pointercommands.h) and answers each sync with "ok" once the compositor has
    handled everything sent before."""

    def __init__(self, process, timeout=30.0):
        super().__init__()
        self.process = process
        self.timeout = timeout

    def move(self, x, y):
        self.send(f"move {int(x)} {int(y)}")

    def _button(self, button, pressed):
        self.send(f"{'press' if pressed else 'release'} {button}")

    def sync(self):
        self.send()

    def send(self, *lines):
        """Sends commands and waits until the compositor has handled them."""
        ask(self.process, "\n".join(lines + ("sync",)), "ok", self.timeout)

    def close(self):
        """Ends the client's input, which ends the client."""
        if self.process.poll() is None:
            with contextlib.suppress(OSError):
                self.process.stdin.close()


# Variables that would point a program, or a session's own processes, at another session.
OTHER_SESSIONS = ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK",
                  "I3SOCK", "DBUS_SESSION_BUS_ADDRESS", "DESKTOP_STARTUP_ID",
                  "XDG_ACTIVATION_TOKEN", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                  "QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "GDK_BACKEND")


def clean_environment():
    """This process's environment without anything that points at another session."""
    return {key: value for key, value in os.environ.items() if key not in OTHER_SESSIONS}


# A session bus of a session's own: it listens where it is told and, with no service
# folders, never starts a service by itself.
BUS_CONFIGURATION = """<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>{listen}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def private_environment(runtime):
    """What a compositor's processes run with: a home (runtime/home) and a runtime folder of
    the session's own, and nothing of the caller's session."""
    home = runtime / "home"
    home.mkdir()
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
            "XDG_RUNTIME_DIR": str(runtime), "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_DATA_HOME": str(home / "data"), "XDG_CACHE_HOME": str(home / "cache"),
            "LANG": "C.UTF-8"}


def start_session_bus(processes, environment):
    """Starts a session bus of the session's own (BUS_CONFIGURATION) and returns its address:
    given to a session's processes and the program, it keeps the toolkit from starting one
    of its own (dbus-launch --autolaunch), which would outlive the session. It listens in a
    short folder of its own: a socket's path has room for about 100 characters."""
    folder = processes.temporary_folder("vellumbra-bus-")
    configuration = processes.folder / "bus.conf"
    configuration.write_text(BUS_CONFIGURATION.format(listen=f"unix:dir={folder}"))
    bus = processes.spawn("session-bus", ["dbus-daemon", "--nofork",
                                          f"--config-file={configuration}",
                                          "--print-address=1"],
                          environment, stdout=subprocess.PIPE,
                          stderr=processes.log("session-bus"), text=True)
    address = read_line(bus.stdout, f"the session bus (see {bus.log_path})", 20)
    if not address:
        raise StartFailed(f"the session bus did not start; see {processes.folder}/session-bus.log")
    return address


# The folder of the suite's own clients (the compositors' pointers, the caption's reference):
# the build's tests folder, given once by whoever runs the harness (--clients).
CLIENTS = []


def use_clients(folder):
    CLIENTS[:] = [pathlib.Path(folder).resolve()]


def suite_client(name):
    """The path of one of the suite's own clients."""
    if not CLIENTS:
        raise StartFailed(f"no folder of the suite's clients given (--clients), for {name}")
    client = CLIENTS[0] / name
    if not client.exists():
        raise StartFailed(f"no {name} in {CLIENTS[0]}: build the project (tests/{name})")
    return str(client)


class Processes:
    """What a session started: processes, stopped last in first out by their ids, and log
    files, closed with them."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.started = []
        self.logs = []
        self.folders = []

    def temporary_folder(self, prefix, parent=None):
        """A new folder in parent (the system's temporary folder by default), removed once
        the processes stop."""
        folder = pathlib.Path(tempfile.mkdtemp(prefix=prefix, dir=parent))
        self.folders.append(folder)
        return folder

    def log(self, name, mode="w"):
        log = open(self.folder / f"{name}.log", mode)
        self.logs.append(log)
        return log

    def spawn(self, name, command, environment, pipe=False, **options):
        """Starts a process, its output into NAME.log; with pipe, it talks over its standard
        input and output a line at a time and only its errors go to the log."""
        # Every process of the session, and whatever it starts in turn, carries the
        # session's folder in its environment: how a check finds them all.
        environment = dict(os.environ if environment is None else environment,
                           VELLUMBRA_SESSION=str(self.folder))
        if pipe:
            options.update(stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=self.log(name), text=True, bufsize=1)
        options.setdefault("stdin", subprocess.DEVNULL)
        if "stdout" not in options:
            options["stdout"] = self.log(name)
            options.setdefault("stderr", subprocess.STDOUT)
        process = subprocess.Popen(command, env=environment, **options)
        # The log's name, by which errors point at it.
        process.name = name
        process.log_path = self.folder / f"{name}.log"
        self.started.append(process)
        return process

    def check(self, *processes):
        """Fails if any of processes (every one started, by default) ended of its own
        accord; true otherwise, so that a condition to wait for can begin with it."""
        for process in processes or self.started:
            if process.poll() is not None:
                raise StartFailed(f"{process.name} ({process.args[0]}) ended with "
                                  f"{process.returncode}; see {self.folder / process.name}.log")
        return True

    def stop(self):
        while self.started:
            process = self.started.pop()
            for stream in (process.stdin, process.stdout):
                if stream is not None:
                    stream.close()
            stop(process)
        with contextlib.suppress(TimedOut):  # what they started may still be ending (Xwayland)
            wait_for(lambda: not session_processes(self.folder), "the session's processes to end")
        while self.logs:
            self.logs.pop().close()
        while self.folders:
            shutil.rmtree(self.folders.pop(), ignore_errors=True)


def x_locks(folder=pathlib.Path("/tmp")):
    """Each X display's lock file, with the process id of its server (None if it names
    none): X servers write it with a newline, wlroots with a NUL."""
    locks = {}
    for lock in folder.glob(".X*-lock"):
        try:
            locks[lock] = int(lock.read_bytes().strip(b" \n\0"))
        except (OSError, ValueError):
            locks[lock] = None   # being written, or a lock of another kind
    return locks


def remove_stale_x_displays(known, folder=pathlib.Path("/tmp")):
    """Removes the lock file and socket of each X display whose server has ended, unless
    known (x_locks() before) had it with that server: an X server, or a compositor for its
    Xwayland, that ends killed leaves them behind."""
    for lock, pid in x_locks(folder).items():
        if pid is None or known.get(lock) == pid:
            continue
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            lock.unlink(missing_ok=True)
            (folder / ".X11-unix" / ("X" + lock.name[2:-5])).unlink(missing_ok=True)
        except OSError:
            pass   # another user's server


def session_processes(folder):
    """The living processes that carry this session's folder in their environment."""
    tag = f"VELLUMBRA_SESSION={folder}".encode() + b"\0"
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if tag in (entry / "environ").read_bytes() + b"\0" and \
                    (entry / "stat").read_text().rsplit(")", 1)[1].split()[0] != "Z":
                found.append(int(entry.name))
        except OSError:
            continue
    return found


def command_line(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(
            errors="replace").strip()
    except OSError:
        return "(gone)"


class Session(abc.ABC):
    """What every session is: a display with the program's input, its screen and its
    desktop, started by its constructor and stopped by stop(). Whatever fails while it
    starts, everything it already started is stopped again before the error goes on. What
    only some sessions can do (cover(), set_output_scale()) their rows say (rows.Row)."""

    # The desktop the session shows now, where the checks read what lies behind the window.
    desktop_image = None
    # Where the session last put the pointer, for sessions that cannot ask the display.
    pointer_position = None
    # The session's Pointer, which all its input goes through.
    pointer = None
    # The desktop client of the session's own (desktop.py), where a session has one, and
    # its bottom-left pixel as marked last (None: as the desktop image).
    desktop_client = None
    _mark = None

    def __init__(self, folder, size=SCREEN):
        self.folder = pathlib.Path(folder)
        self.size = tuple(size)
        self.processes = Processes(self.folder)
        self.cover_clients = []
        self._x_locks = x_locks()
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    @abc.abstractmethod
    def _start(self):
        """Starts the display and what runs on it; the processes go through self.processes."""

    @abc.abstractmethod
    def environment(self):
        """What the program runs with to be a client of this session, and of nothing else."""

    @abc.abstractmethod
    def screenshot(self):
        """The whole screen as shown, an RGB image of self.size."""

    @abc.abstractmethod
    def window_rect(self, pid):
        """(x, y, width, height) on the screen of the window of process pid, or None."""

    @abc.abstractmethod
    def set_desktop(self, image):
        """Shows image as the desktop behind every window, and keeps it in desktop_image."""

    def move(self, x, y):
        """Moves the pointer to x, y of the screen."""
        self.pointer.move(x, y)
        self.pointer_position = (int(x), int(y))

    # The buttons ("left", "middle" or "right") as the session's Pointer holds them.
    press = property(lambda self: self.pointer.press)
    release = property(lambda self: self.pointer.release)
    release_all = property(lambda self: self.pointer.release_all)

    @abc.abstractmethod
    def fence(self):
        """Returns once the display has handed on all input sent before."""

    @abc.abstractmethod
    def close(self, pid):
        """Sends the window manager's (compositor's) close command to pid's window."""

    def _open_window(self, name, arguments, environment, kept=None):
        """One of the suite's own Wayland windows (desktop.py: the desktop, given no
        arguments, or a cover), once its first frame is painted; into kept before that."""
        window = self.processes.spawn(name, [
            sys.executable, str(pathlib.Path(__file__).with_name("desktop.py")), *arguments],
            environment, pipe=True)
        if kept is not None:
            kept.append(window)
        ask(window, None, "ready", 10)
        return window

    def _show_desktop(self, image, path):
        """Shows image (of the screen's size) on the desktop client, from path."""
        if image.size != self.size:
            raise ValueError(f"a desktop of {image.size} for a screen of {self.size}")
        image.convert("RGB").save(path)
        self.desktop_image = Image.open(path).convert("RGB")
        self._mark = None
        ask(self.desktop_client, f"show {path}", "shown", 10)

    def _mark_desktop(self):
        """Changes the desktop's bottom-left pixel by one step of blue, or back, so that a
        screenshot can tell a frame painted after this call; returns the pixel and the mark."""
        corner = (0, self.size[1] - 1)
        red, green, blue = self.desktop_image.getpixel(corner)
        self._mark = (red, green, blue ^ 1) if self._mark in (None, (red, green, blue)) \
            else (red, green, blue)
        ask(self.desktop_client, "mark %d %d %d" % self._mark, "shown", 10)
        return corner, self._mark

    def _open_cover(self, width, height, colour, environment):
        """A plain window of one colour, once it shows; remove_covers closes it."""
        return self._open_window("cover", [str(width), str(height), "%02x%02x%02x" % colour],
                                 environment, self.cover_clients)

    def remove_covers(self):
        """Takes away the windows cover() opened; a session that opens none has none."""
        while self.cover_clients:
            cover = self.cover_clients.pop()
            cover.stdin.close()
            cover.wait(5)

    def reset(self):
        """Back as it started, for whatever runs next: no button held, no cover, the plain
        blue desktop."""
        self.release_all()
        self.remove_covers()
        blue = solid(DESKTOP_BLUE, self.size)
        if self.desktop_image != blue:
            self.set_desktop(blue)

    def stop(self):
        self._close()
        self.processes.stop()
        remove_stale_x_displays(self._x_locks)

    def _close(self):
        """Closes connections of the session's own before its processes stop."""


def near(seen, want, tolerance=TOLERANCE):
    return all(abs(a - b) <= tolerance for a, b in zip(seen, want))


def file_name(text):
    return re.sub(r"[^A-Za-z0-9.+-]+", "_", text).strip("_")


def desktop_pattern(size=SCREEN, colours=((0x1d, 0x3f, 0x8f), (0xf5, 0xb8, 0x3d)), square=30):
    """A checkerboard desktop of two colours, against which translucency is plain to see."""
    image = Image.new("RGB", size, colours[0])
    for top in range(0, size[1], square):
        for left in range((top // square) % 2 * square, size[0], 2 * square):
            image.paste(colours[1], (left, top, left + square, top + square))
    return image


def solid(colour, size=SCREEN):
    return Image.new("RGB", size, colour)


def window_crop(image, origin, box, scale=1.0, margin=0):
    """Cuts a box given in window coordinates, with a margin of screen around it, out of a
    screenshot."""
    left, top, right, bottom = (round(value * scale) for value in box)
    return image.crop((origin[0] + left - margin, origin[1] + top - margin,
                       origin[0] + right + margin, origin[1] + bottom + margin))


# Mesa's GLX and EGL drivers and the compiler they bring: what a window that draws with the
# raster engine only does without.
MESA = r"lib(?:GLX_mesa|EGL_mesa|LLVM)[^/\s]*\.so"

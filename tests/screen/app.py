"""The program under test on any row: started with the session's environment, found on the
screen, read at points of its window, and fenced: a fence returns once the program has
handled all input the session delivered before it."""

import pathlib
import re
import subprocess

from drive import park, step_until
from harness import BUTTON_CODES, TimedOut, near, record_retry, stop, thread_stacks, wait_for


class EndedAtStartup(AssertionError):
    """The program ended before its window showed; status is its exit status."""

    def __init__(self, status, output):
        super().__init__(f"the program ended at start-up with {status}:\n{output[-2000:]}")
        self.status = status


class App:
    def __init__(self, session, row, executable, log, arguments=(), environment=None):
        self.session = session
        self.row = row
        self.scale = row.scale
        self.log_path = pathlib.Path(log)
        # Tagged as the session's processes are: what the program starts on its own (a
        # session bus of its own, say) is then seen by the check that nothing outlives it.
        environment = dict(environment or session.environment(),
                           VELLUMBRA_SESSION=str(session.folder))
        self.native_wayland = environment.get("QT_QPA_PLATFORM", "").startswith("wayland") \
            or any(a.startswith("wayland") for a in arguments)
        if self.native_wayland:
            # The protocol log tells what the program read and asked for, in order.
            environment["WAYLAND_DEBUG"] = "1"
        # The pointer off where the window will show, as a person leaves it.
        park(session)
        self.log = open(self.log_path, "a")
        self.process = subprocess.Popen([executable, *arguments], env=environment,
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.x_server = None
        try:
            if self.native_wayland:
                wait_for(self._shown, "the program's window", 20)
            else:
                from x11 import Server
                self.x_server = Server(environment.get("DISPLAY") or arguments[
                    list(arguments).index("-display") + 1])
                self.window = wait_for(lambda: self._shown(self.x_server.windows_of),
                                       "the program's X11 window", 20)[0]
                self.wait_shown(10)
            # The first frame has reached the screen once the window's pixels, out to its
            # corners, stop changing: some compositors fade windows in, mutter on X11 zooms
            # them in too.
            self._last = None
            # A compositor's OpenGL may first compile its shaders (the suite's cache starts
            # empty), slowly on a loaded machine.
            try:
                wait_for(self._drawn, "the program's first frame", 30)
            except TimedOut as timed_out:
                shot = self.log_path.with_suffix(".first-frame.png")
                self._last_image.save(shot)
                raise TimedOut(f"{timed_out}; the screen then: {shot}") from None
        except BaseException:
            self.stop()
            raise

    @property
    def pid(self):
        return self.process.pid

    def _shown(self, where=None):
        if self.process.poll() is not None:
            raise EndedAtStartup(self.process.returncode, self.output())
        return (where or self.session.window_rect)(self.pid)

    def map_again(self):
        """Unmaps the program's X11 window and maps it again, which repaints it whole."""
        self.window.unmap()
        self.x_server.x.sync()
        wait_for(lambda: not self.x_server.viewable(self.window), "the unmap")
        self.window.map()
        wait_for(lambda: self.x_server.viewable(self.window), "the map")

    def wait_shown(self, timeout):
        """Waits until the session shows the program's X11 window; where the session misses
        commits made too early (Row.shows_early_commits), Xwayland commits it again once the
        session has it. Should the session not show it, a person would map it again, and so
        does this, and every such retry is counted and reported."""
        for attempt in range(3):
            if not self.row.shows_early_commits:
                self.session.fence()
                self.x_server.commit_again(self.window)
            try:
                return wait_for(self._shown, "the program's window", timeout)
            except TimedOut:
                record_retry(self.session.folder, f"the window mapped on attempt {attempt + 1}"
                             " was never shown; mapped again")
                self.map_again()
        raise TimedOut("the window mapped three times was never shown")

    def _drawn(self):
        image = self._last_image = self.session.screenshot()
        points = [self.to_screen(point) for point in ((200, 100), (1, 1), (398, 198))]
        colours = [image.getpixel(point) for point in points]
        behind = [self.session.desktop_image.getpixel(point) for point in points]
        drawn = colours == self._last and not any(map(near, colours, behind))
        self._last = colours
        return drawn

    def rect(self):
        rect = self.session.window_rect(self.pid)
        assert rect is not None, "the program's window is gone"
        return rect

    def position(self):
        return self.rect()[:2]

    def to_screen(self, point):
        x, y, _, _ = self.rect()
        return x + round(point[0] * self.scale), y + round(point[1] * self.scale)

    def pixel(self, point, image=None):
        image = image or self.session.screenshot()
        return image.getpixel(self.to_screen(point))

    def property(self, name):
        return self.x_server.property(self.window, name)

    def point_at(self, point):
        """Moves the pointer to a point of the window and returns once the program has read
        the motion. Under Xwayland a pointer that comes into the window and is pressed at
        once can get a crossing event in place of the press: the motion ends with a 1 px
        step inside the window, as a hand's does."""
        x, y = self.to_screen(point)
        self.session.move(x + 1, y)
        self.session.move(x, y)
        self.fence(point)

    def fence(self, point=None):
        """Returns once the program has handled all input the session sent before. On X11
        it answers a window manager's ping only after the events read before it. Under
        Wayland the program's protocol log shows each event it reads, in order: the fence is
        a motion to a point of the window, read (the pointer stays there)."""
        self.session.fence()
        if not self.native_wayland:
            if point is not None and not self.row.fence_reaches_x11_clients:
                # Xwayland places the pointer by its own, maybe older, place of the window.
                at = self.to_screen(point)
                if step_until(self, at, lambda before, pointer: pointer == at and self.x_server
                              .pointer() == (at, self.window.id), 10, settle=0) is None:
                    raise TimedOut(f"the X server's pointer never came to {point} of the window")
            self.x_server.ping(self.window)
            return
        if point is None:
            # A 1 px step from where the pointer is, if it is over the window: it may be
            # holding a button there.
            x, y, width, height = self.rect()
            at = self.session.pointer_position
            inside = at and 2 <= at[0] - x < width - 2 and 0 <= at[1] - y < height
            point = (at[0] - x + (1 if at[0] - x < width / 2 else -1), at[1] - y) \
                if inside else (123, 45)
        before = self._motions(point)
        target = self.to_screen(point)
        if before:
            # Already read a motion there: a step away and back makes a fresh one.
            self.session.move(target[0], target[1] + (1 if point[1] < 100 else -1))
        self.session.move(*target)
        wait_for(lambda: self._motions(point) > before,
                 f"the program to read a motion to {point}")

    def _motions(self, point):
        # A motion, or the pointer coming into the window there. The log names an object
        # wl_pointer@23 (libwayland 1.21) or wl_pointer#23 (1.23).
        motion = (rf"wl_pointer[@#]\d+\.(motion\(\d+|enter\(\d+, wl_surface[@#]\d+), "
                  rf"{point[0]}\.0+, {point[1]}\.0+\)")
        return len(re.findall(motion, self.output()))

    def presses_read(self, button):
        press = rf"wl_pointer[@#]\d+\.button\(\d+, \d+, {BUTTON_CODES[button]}, 1\)"
        return len(re.findall(press, self.output()))

    def libraries(self, pattern):
        """The file names of the shared libraries in the program that match pattern."""
        maps = pathlib.Path(f"/proc/{self.pid}/maps").read_text()
        return sorted(set(re.findall(pattern, maps)))

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=10):
        """The program's exit status; a program that does not end in time leaves the screen
        and where each of its threads is beside its log."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
        shot = self.log_path.with_suffix(".png")
        stacks = self.log_path.with_suffix(".stacks.txt")
        thread_stacks(["-p", str(self.pid)], stacks)
        self.session.screenshot().save(shot)
        raise AssertionError(f"the program was still running {timeout} s later (the screen: "
                             f"{shot}, its threads: {stacks})")

    def output(self):
        return self.log_path.read_text(errors="replace")

    def stop(self):
        if self.x_server is not None:
            self.x_server.close()
            self.x_server = None
        stop(self.process)
        self.log.close()

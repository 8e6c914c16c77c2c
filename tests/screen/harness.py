"""What the on-screen suites share, whatever the window system: the program's points and
colours, waiting by polling, and stopping processes by their process id."""

import pathlib
import re
import subprocess
import time

from PIL import Image

SCREEN = (1024, 768)
# The picture's colour (100,255,100) at alpha 150 over the toolkit's opaque window
# background (239,239,239), over the blue desktop, and as the screen shows it where nothing
# blends it with the desktop (its premultiplied colour).
OPAQUE = (157, 248, 157)
OVER_DESKTOP = (59, 150, 164)
UNBLENDED = (59, 150, 59)
DESKTOP_BLUE = (0, 0, 255)
TOLERANCE = 4
SANITIZER_REPORT = re.compile(r"ERROR: [A-Za-z]+Sanitizer.*|runtime error:.*")

# Points in window coordinates over each kind of area the window has.
BARE_PICTURE = (395, 100)
GROUP_BOX_1 = (100, 80)
GROUP_BOX_2 = (300, 80)
BUTTON = (200, 180)
AREAS = {"bare picture": BARE_PICTURE, "group box 1": GROUP_BOX_1, "group box 2": GROUP_BOX_2}
# The middle of the button's caption (left, top, right, bottom), clear of the button's frame
# and corners, which turn translucent with the switch whatever the caption says.
CAPTION = (60, 174, 340, 186)
# The button's whole face.
BUTTON_FACE = (10, 170, 390, 190)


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


def holds(condition, what, duration=0.5):
    """Fails as soon as condition is false, and passes once it has held for duration seconds:
    how a check shows that something does not happen."""
    deadline = time.monotonic() + duration
    while time.monotonic() < deadline:
        if not condition():
            raise AssertionError(f"{what} did not hold for {duration} s")
        time.sleep(0.05)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Program:
    """The program under test as a process, with everything it prints in a log."""

    def __init__(self, executable, arguments, environment, log):
        self.log_path = log
        self.log = open(log, "a")
        self.process = subprocess.Popen([executable, *arguments], env=environment,
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)

    @property
    def pid(self):
        return self.process.pid

    def check_started(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the program ended at start-up with {self.process.returncode}")

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=10):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program was still running {timeout} s later") from None

    def output(self):
        return pathlib.Path(self.log_path).read_text(errors="replace")

    def stop(self):
        stop(self.process)
        self.log.close()


def near(seen, want, tolerance=TOLERANCE):
    return all(abs(a - b) <= tolerance for a, b in zip(seen, want))


def file_name(text):
    return re.sub(r"[^A-Za-z0-9]+", "_", text).strip("_")


def desktop_pattern(size=SCREEN):
    """A checkerboard desktop of two colours, against which translucency is plain to see."""
    image = Image.new("RGB", size, (0x1d, 0x3f, 0x8f))
    square = 30
    for top in range(0, size[1], square):
        for left in range((top // square) % 2 * square, size[0], 2 * square):
            image.paste((0xf5, 0xb8, 0x3d), (left, top, left + square, top + square))
    return image


def window_crop(image, origin, box, scale=1.0, margin=0):
    """Cuts a box given in window coordinates, with a margin of screen around it, out of a
    screenshot."""
    left, top, right, bottom = (round(value * scale) for value in box)
    return image.crop((origin[0] + left - margin, origin[1] + top - margin,
                       origin[0] + right + margin, origin[1] + bottom + margin))

"""The mutter session driven through its session interface only, natively and through its
Xwayland: it finds the program's window, shows the switch over its desktop, moves the
window with a left drag, closes it as a user would, counts no lost clicks, and leaves no
process behind when its start fails."""

import os
import pathlib
import re
import tempfile

import pytest
from PIL import Image, ImageChops

from harness import (AREAS, BARE_PICTURE, OPAQUE, Program, TimedOut, file_name, near,
                     wait_for)
from mutter import Mutter

# The picture's colour and alpha, and a desktop that is neither the picture nor blue.
PICTURE = (100, 255, 100)
ALPHA = 150
DESKTOP = (200, 60, 30)
SESSIONS = ["native", "xwayland"]


def over(below):
    """The picture, premultiplied, composited over the colour below it."""
    return tuple(round(p * ALPHA / 255 + b * (255 - ALPHA) / 255) for p, b in zip(PICTURE, below))


def record(folder, finding):
    """Keeps what mutter did, for the people who read the suite's output."""
    with open(folder / "findings.txt", "a") as findings:
        findings.write(finding + "\n")


@pytest.fixture(scope="module", params=SESSIONS)
def session(request, output):
    started = Mutter(output / f"mutter-{request.param}", xwayland=request.param == "xwayland")
    started.set_desktop(Image.new("RGB", started.size, DESKTOP))
    yield started
    started.stop()


class App(Program):
    def __init__(self, session, executable, log, arguments=(), environment=None, shown=True):
        super().__init__(executable, arguments, environment or session.environment(), log)
        self.session = session
        if shown:
            wait_for(self._shown, "the program's window")

    def _shown(self):
        self.check_started()
        return self.rect()

    def rect(self):
        return self.session.window_rect(self.pid)

    def to_screen(self, point):
        x, y, _, _ = self.rect()
        return x + point[0], y + point[1]


@pytest.fixture
def start_app(request, session):
    """Starts the program (arguments go to it) and stops what is left of it afterwards,
    with no button held."""
    started = []
    log = session.folder / f"{file_name(request.node.name)}.log"

    def start(*arguments, environment=None, shown=True):
        app = App(session, request.config.getoption("--executable"), log, arguments,
                  environment, shown)
        started.append(app)
        return app
    yield start
    session.release_all()
    session.fence()
    for app in started:
        app.stop()


def click(session, point, button):
    session.move(*point)
    session.press(button)
    session.fence()
    session.release(button)
    session.fence()


def expect_colour(session, app, want, what, areas=AREAS, origin=None):
    """Polls the screen until every area of the window (at origin, or where the session
    finds it) shows want."""
    seen = {}

    def matches():
        x, y = origin or app.rect()[:2]
        image = session.screenshot()
        for area, point in areas.items():
            seen[area] = image.getpixel((x + point[0], y + point[1]))
        return all(near(colour, want) for colour in seen.values())
    try:
        wait_for(matches, what, 5)
    except TimedOut:
        path = session.folder / f"{file_name(what)}.png"
        session.screenshot().save(path)
        pytest.fail(f"{what}: expected {want} in each area, saw {seen} (screenshot {path})")


def drag(session, start, offset, steps=10):
    session.move(*start)
    session.press("left")
    session.fence()
    for step in range(1, steps + 1):
        session.move(start[0] + offset[0] * step // steps, start[1] + offset[1] * step // steps)
    session.fence()
    session.release("left")
    session.fence()


def test_switch_shows_the_desktop_and_a_second_release_exits(session, start_app):
    app = start_app()
    assert app.rect()[2:] == (400, 200)
    expect_colour(session, app, OPAQUE, "before the switch")
    click(session, app.to_screen(BARE_PICTURE), "right")
    expect_colour(session, app, over(DESKTOP), "after the switch: the desktop shows through")
    shot = session.screenshot()
    x, y, width, height = app.rect()
    shot.crop((x - 20, y - 20, x + width + 20, y + height + 20)).save(
        session.folder / "switched.png")
    assert app.running()
    click(session, app.to_screen(BARE_PICTURE), "right")
    assert app.wait_exit() == 0


def test_left_drag_moves_the_window(session, start_app):
    """Natively the program hands the move over to mutter; under Xwayland it moves itself
    with move(), and mutter lets it."""
    app = start_app()
    x, y, _, _ = app.rect()
    drag(session, app.to_screen(BARE_PICTURE), (120, 80))
    wait_for(lambda: app.rect() == (x + 120, y + 80, 400, 200), "the window at its new place")
    expect_colour(session, app, OPAQUE, "after the drag: still opaque")


def test_a_click_on_the_desktop_leaves_the_window_in_front(session, start_app):
    """The desktop is a window of the suite's own: a click on it must not raise it over the
    program's, as no click raises a real desktop's background."""
    app = start_app()
    place = app.rect()
    click(session, (session.size[0] - 40, session.size[1] - 40), "left")
    expect_colour(session, app, OPAQUE, "after a click on the desktop", origin=place[:2])
    assert app.rect() == place


def test_compositor_close_exits_with_zero(session, start_app):
    app = start_app()
    session.close(app.pid)
    assert app.wait_exit() == 0


# An ordinary window of one colour, of the program's size, that does nothing on input.
PLAIN_WINDOW = """
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
window = Gtk.Window(title="plain")
window.set_decorated(False)
window.set_default_size(400, 200)
window.set_size_request(400, 200)
window.override_background_color(Gtk.StateFlags.NORMAL, Gdk.RGBA(20 / 255, 20 / 255, 0.784, 1))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""
PLAIN = (20, 20, 200)


def plain_window(session, plain):
    """Where the plain window is: the region of its colour (mutter adds a shadow to an X11
    window, which is neither desktop nor window)."""
    plain.check_started()
    difference = ImageChops.difference(session.screenshot(), Image.new("RGB", session.size,
                                                                       PLAIN))
    box = difference.convert("L").point(lambda value: 255 if value == 0 else 0).getbbox()
    if box is None or (box[2] - box[0], box[3] - box[1]) != (400, 200):
        return None
    return box[0], box[1], 400, 200


def test_stacking_of_a_window_shown_later(session, start_app):
    """Natively a Wayland client cannot keep its window above others; through Xwayland the
    program asks the window manager to keep it above, and mutter does. The program's window
    is switched and dragged half over a plain window shown later, which is then clicked:
    where they overlap, the plain window either shows through the program's or covers it."""
    app = start_app()
    click(session, app.to_screen(BARE_PICTURE), "right")
    expect_colour(session, app, over(DESKTOP), "the program switched")
    # Out of the way of the plain window, which mutter places where the program's was.
    place = app.rect()
    drag(session, app.to_screen(BARE_PICTURE), (500, 400))
    place = wait_for(lambda: app.rect() if app.rect()[:2] == (place[0] + 500, place[1] + 400)
                     else None, "the program's window out of the way")
    # Natively the session finds neither window once there are two: go by their places.
    environment = dict(session.environment(), GDK_BACKEND="x11" if session.xwayland
                       else "wayland", GTK_CSD="0", NO_AT_BRIDGE="1")
    plain = Program("/usr/bin/python3", ["-c", PLAIN_WINDOW], environment,
                    session.folder / "plain.log")
    try:
        later = wait_for(lambda: plain_window(session, plain),
                         "the plain window beside the program's")
        # The program's window over the plain window's lower right quarter.
        target = (later[0] + 200, later[1] + 100)
        drag(session, (place[0] + BARE_PICTURE[0], place[1] + BARE_PICTURE[1]),
             (target[0] - place[0], target[1] - place[1]))
        expect_colour(session, app, over(DESKTOP), "the program's window over the plain one",
                      {"beside": BARE_PICTURE}, target)
        click(session, (later[0] + 50, later[1] + 50), "left")
        kept_above = session.xwayland
        expect_colour(session, app, over(PLAIN) if kept_above else PLAIN,
                      "the program's window kept above" if kept_above
                      else "the plain window raised over the program's",
                      {"overlap": (100, 50)}, target)
        assert app.running()
    finally:
        plain.stop()


# How the program's log names each button: the toolkit's button under X11, the evdev code
# on Wayland.
LOGGED_BUTTONS = {"left": (1, 272), "middle": (4, 274)}


def presses_read(app, xwayland, button):
    """The presses of a button the program read, from its own log."""
    toolkit, code = LOGGED_BUTTONS[button]
    if xwayland:
        return len(re.findall(rf"XI2 mouse press, button {toolkit},", app.output()))
    return len(re.findall(rf"wl_pointer@\d+\.button\(\d+, \d+, {code}, 1\)", app.output()))


def test_left_clicks_resting_on_the_picture_all_arrive(session, start_app):
    """Ten left clicks in a row with the pointer resting on the picture, and a middle click:
    the program reads every press (it logs them: the toolkit's X11 input log, or the Wayland
    protocol log)."""
    environment = dict(session.environment(), QT_LOGGING_RULES="qt.qpa.input.events=true",
                       WAYLAND_DEBUG="1")
    app = start_app(environment=environment)
    place = app.rect()
    point = app.to_screen(BARE_PICTURE)
    session.move(*point)
    session.fence()
    for button in ["left"] * 10 + ["middle"]:
        session.press(button)
        session.fence()
        session.release(button)
        session.fence()
    # The program reads its input in order: once the switch shows, it has read the clicks.
    click(session, point, "right")
    expect_colour(session, app, over(DESKTOP), "switched after the clicks")
    read = presses_read(app, session.xwayland, "left")
    record(session.folder, f"{read} of 10 left clicks resting on the picture read")
    assert (read, presses_read(app, session.xwayland, "middle")) == (10, 1)
    assert app.rect() == place, "clicks without motion moved the window"


def test_fence_hands_over_every_motion_sent_before(session, start_app, monkeypatch):
    """After each fence the X server has the last motion: with the pointer over the program's
    X11 window, the X server's pointer is exactly where it was sent, every time. (Natively
    no client of the suite's own sees the pointer while it is over the program's window.)"""
    if not session.xwayland:
        pytest.skip("natively the program's own input is not seen by the suite")
    from Xlib import display
    app = start_app()
    environment = session.environment()
    monkeypatch.setenv("XAUTHORITY", environment["XAUTHORITY"])
    server = display.Display(environment["DISPLAY"])
    try:
        x, y, _, _ = app.rect()
        late = []
        for step in range(300):
            point = (x + 10 + step * 7 % 380, y + 10 + step * 13 % 150)
            session.move(*point)
            session.fence()
            pointer = server.screen().root.query_pointer()
            if (pointer.root_x, pointer.root_y) != point:
                late.append(step)
        assert late == [], f"the X server did not yet have motions {late} after their fence"
    finally:
        server.close()


def test_a_screenshot_shows_what_was_composited_after_the_request(session):
    """Each change of the desktop returns once mutter has composited it: the next
    screenshot must show it, never an earlier frame."""
    try:
        for colour in [(10, 200, 10), (200, 10, 200), (10, 10, 10), DESKTOP]:
            session.set_desktop(Image.new("RGB", session.size, colour))
            assert session.screenshot().getpixel((session.size[0] - 1, 0)) == colour
    finally:
        session.set_desktop(Image.new("RGB", session.size, DESKTOP))


def descendants():
    """The processes this one started, and theirs."""
    parents = {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents[int(stat.parent.name)] = int(fields[1])
    found, frontier = set(), {os.getpid()}
    while frontier:
        frontier = {pid for pid, parent in parents.items() if parent in frontier} - found
        found |= frontier
    return found


def refuse(*_arguments):
    raise RuntimeError("refused on purpose")


@pytest.mark.parametrize("executable, failing_step", [
    ("/nonexistent/mutter", None),
    ("false", None),
    ("mutter", "_start_remote_desktop"),
], ids=["missing", "ends at start-up", "fails once up with Xwayland"])
def test_a_failed_start_leaves_no_process_behind(output, monkeypatch, executable, failing_step):
    if failing_step:
        monkeypatch.setattr(Mutter, failing_step, refuse)
    before = descendants()
    folders = set(pathlib.Path(tempfile.gettempdir()).glob("vellumbra-mutter-*"))
    with pytest.raises((OSError, RuntimeError)):
        Mutter(output / file_name(f"failed-{executable}-{failing_step}"), xwayland=True,
               executable=executable)
    assert descendants() - before == set(), "processes left running"
    assert set(pathlib.Path(tempfile.gettempdir()).glob("vellumbra-mutter-*")) == folders

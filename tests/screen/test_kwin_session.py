"""The program on a headless KWin, natively on Wayland and as an X11 client of KWin's Xwayland,
driven only through the session's interface (kwin.KWin): the window where KWin shows it, the
switch letting the session's desktop show through, the second activation and KWin's close
ending the program with status 0, the left drag, and what KWin does with a window shown
later; and a session that fails to start, or stops, leaving no process behind.

Run with --executable (the program of one toolkit line) and --output; the fake input client
is FAKEINPUT from the environment, or the one the program's build tree holds."""

import os
import pathlib
import subprocess
import sys
import tempfile
import time

import pytest
from PIL import Image

import kwin
from harness import (AREAS, BARE_PICTURE, BUTTON, OPAQUE, Program, TimedOut, desktop_pattern,
                     file_name, holds, near, wait_for)

SESSIONS = {"native": False, "xwayland": True}
# The picture: its colour and its alpha, and what the screen shows where it lies over a
# desktop colour once the window's background is translucent.
PICTURE = (100, 255, 100)
PICTURE_ALPHA = 150
DESKTOPS = {
    "blue": lambda size: Image.new("RGB", size, (0, 0, 255)),
    "red": lambda size: Image.new("RGB", size, (200, 40, 40)),
    "checkerboard": desktop_pattern,
}
# How long a person holds a button down in a click.
CLICK_HOLD = 0.05
# How long a person holds the left button still before dragging.
DRAG_HOLD = 0.2
# A window of another program, shown after the program's: solid magenta, nearly the screen.
LATER_WINDOW = """
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gtk
pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 1000, 700)
pixbuf.fill(0xff00ffff)
window = Gtk.Window(title="later")
window.set_decorated(False)
window.add(Gtk.Image.new_from_pixbuf(pixbuf))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""
LATER_COLOUR = (255, 0, 255)


def over(desktop):
    """The picture's colour blended over a desktop colour."""
    return tuple(round((p * PICTURE_ALPHA + d * (255 - PICTURE_ALPHA)) / 255)
                 for p, d in zip(PICTURE, desktop))


def test_blend_matches_the_colour_the_harness_expects_over_blue():
    # The blend computed here and the one the other sessions type in must agree.
    from harness import OVER_DESKTOP
    assert over((0, 0, 255)) == OVER_DESKTOP


@pytest.fixture(scope="module")
def fake_input(request):
    path = os.environ.get("FAKEINPUT") or str(
        pathlib.Path(request.config.getoption("--executable")).parent / "tests" / "fakeinput")
    if not os.access(path, os.X_OK):
        pytest.fail(f"no fake input client at {path}: build the fakeinput target, or set "
                    "FAKEINPUT")
    return path


@pytest.fixture(scope="module", params=SESSIONS)
def session(request, output, fake_input):
    started_at = time.monotonic()
    started = kwin.KWin(output / f"kwin-{request.param}", xwayland=SESSIONS[request.param],
                        fake_input=fake_input)
    record(output, f"{request.param}: KWin session started in "
                   f"{time.monotonic() - started_at:.2f} s")
    yield started
    started.stop()


@pytest.fixture
def app(request, session, output):
    """The program, started on a blue desktop with the pointer away from its window; returns
    once its picture is on the screen. (Under Xwayland KWin lists an X11 window as soon as
    it maps, before its first frame, and a click made then can be lost: a person clicks on
    what they see.)"""
    session.set_desktop(DESKTOPS["blue"](session.size))
    session.move(session.size[0] - 10, session.size[1] - 10)
    started_at = time.monotonic()
    program = Program(request.config.getoption("--executable"), [], session.environment(),
                      session.folder / f"{file_name(request.node.name)}.log")

    def shown():
        program.check_started()
        return session.window_rect(program.pid)
    try:
        wait_for(shown, "the program's window")
        program.shown_after = time.monotonic() - started_at
        expect_colours(session, program, output, "the picture on the screen",
                       lambda point: OPAQUE, {"bare picture": BARE_PICTURE})
        program.painted_after = time.monotonic() - started_at
        yield program
    finally:
        session.release_all()
        program.stop()


def record(output, finding):
    with open(output / "findings.txt", "a") as findings:
        findings.write(finding + "\n")


def to_screen(session, app, point):
    x, y, _, _ = session.window_rect(app.pid)
    return x + point[0], y + point[1]


def expect_colours(session, app, output, name, want, areas=AREAS, timeout=5.0):
    """Polls the screen until every area of the window shows what want (a function of the
    screen point) says; fails naming what each area shows, with the screenshot kept."""
    seen = {}
    shot = {}

    def matches():
        x, y, _, _ = session.window_rect(app.pid)
        shot["image"] = image = session.screenshot()
        for area, (left, top) in areas.items():
            point = (x + left, y + top)
            seen[area] = (image.getpixel(point), want(point))
        return all(near(colour, wanted) for colour, wanted in seen.values())
    try:
        wait_for(matches, f"{name}: every area as expected", timeout)
    except TimedOut:
        path = output / f"{file_name(name)}.png"
        shot["image"].save(path)
        pytest.fail(f"{name}: (seen, expected) per area {seen}; screenshot {path}")
    return shot["image"]


def click(session, app, point, button, leave=True):
    session.move(*to_screen(session, app, point))
    session.fence()
    session.press(button)
    session.fence()
    time.sleep(CLICK_HOLD)
    session.release(button)
    if leave:
        session.move(session.size[0] - 10, session.size[1] - 10)
    session.fence()


def activate(session, app, route, leave=True):
    if route == "button":
        click(session, app, BUTTON, "left", leave)
    else:
        click(session, app, BARE_PICTURE, "right", leave)


def test_window_is_where_kwin_shows_it(session, app, output):
    x, y, width, height = session.window_rect(app.pid)
    assert (width, height) == (400, 200)
    assert 0 <= x and 0 <= y and x + width <= session.size[0] and y + height <= session.size[1]
    # The whole window shows the picture over the opaque background, to its very corners.
    corners = {"top left": (0, 0), "bottom right": (399, 199)}
    expect_colours(session, app, output, f"{session.xwayland} opaque", lambda point: OPAQUE,
                   dict(AREAS, **corners))
    assert session.window_rect(os.getpid()) is None, "a window of a process that has none"
    record(output, f"xwayland={session.xwayland}: KWin lists the window {app.shown_after:.2f} s "
                   f"after the start, its picture shows {app.painted_after:.2f} s after it")


def test_environment_points_only_at_this_session(session, monkeypatch):
    elsewhere = {"DISPLAY": ":99", "WAYLAND_DISPLAY": "/elsewhere/wayland-9",
                 "XAUTHORITY": "/elsewhere/authority", "SWAYSOCK": "/elsewhere/sway.sock",
                 "DBUS_SESSION_BUS_ADDRESS": "unix:path=/elsewhere/bus"}
    for name, value in elsewhere.items():
        monkeypatch.setenv(name, value)
    environment = session.environment()
    leaked = {name: value for name, value in environment.items() if "elsewhere" in value
              or value == ":99"}
    assert leaked == {}
    runtime = pathlib.Path(environment["XDG_RUNTIME_DIR"])
    assert f"unix:path={runtime}/" in environment["DBUS_SESSION_BUS_ADDRESS"]
    if session.xwayland:
        assert environment["QT_QPA_PLATFORM"] == "xcb"
        assert "WAYLAND_DISPLAY" not in environment
        number = environment["DISPLAY"].lstrip(":").split(".")[0]
        assert pathlib.Path(f"/tmp/.X11-unix/X{number}").is_socket()
    else:
        assert environment["QT_QPA_PLATFORM"] == "wayland"
        assert "DISPLAY" not in environment
        assert (runtime / environment["WAYLAND_DISPLAY"]).is_socket()


@pytest.mark.parametrize("backdrop", DESKTOPS)
def test_right_release_lets_the_desktop_show_through(session, app, output, backdrop):
    image = DESKTOPS[backdrop](session.size)
    session.set_desktop(image)
    expect_colours(session, app, output, "before the switch", lambda point: OPAQUE)
    place = session.window_rect(app.pid)

    click(session, app, BARE_PICTURE, "right")
    switched = expect_colours(session, app, output, f"over the {backdrop} desktop",
                              lambda point: over(image.getpixel(point)))
    switched.save(output / f"{'xwayland' if session.xwayland else 'native'}-{backdrop}.png")
    assert app.running(), "the first right release ended the program"
    assert session.window_rect(app.pid) == place, "the switch moved or resized the window"

    click(session, app, BARE_PICTURE, "right")
    assert app.wait_exit() == 0


@pytest.mark.parametrize("leave", [False, True], ids=["pointer rests", "pointer leaves"])
@pytest.mark.parametrize("first, second", [("button", "button"), ("button", "release"),
                                           ("release", "button"), ("release", "release")])
def test_second_activation_exits_with_zero(session, app, output, first, second, leave):
    """Every click counts, the first one after the window is shown included, whether the
    pointer stays on the window between the clicks or leaves it."""
    activate(session, app, first, leave)
    expect_colours(session, app, output, f"after the {first}", lambda point: over((0, 0, 255)))
    assert app.running()
    activate(session, app, second, leave)
    assert app.wait_exit() == 0


def test_middle_button_switches_nothing(session, app, output):
    click(session, app, BARE_PICTURE, "middle")
    holds(lambda: near(session.screenshot().getpixel(to_screen(session, app, BARE_PICTURE)),
                       OPAQUE), "the opaque picture after a middle click")
    assert app.running()
    click(session, app, BARE_PICTURE, "right")
    expect_colours(session, app, output, "after the right click", lambda point: over((0, 0, 255)))


@pytest.mark.parametrize("area", AREAS)
def test_left_drag_moves_the_window(session, app, output, area):
    before = session.window_rect(app.pid)
    x, y = to_screen(session, app, AREAS[area])
    session.move(x, y)
    session.fence()
    session.press("left")
    session.fence()
    # Natively the program hands the move to KWin, which holds the window to the pointer
    # from where the pointer is when the program's request comes: like a person, this waits
    # a moment before it moves. Under Xwayland the program moves the window itself.
    time.sleep(DRAG_HOLD)
    delta = (60, 40)
    steps = 6
    for step in range(1, steps + 1):
        session.move(x + delta[0] * step // steps, y + delta[1] * step // steps)
        session.fence()
    session.release("left")
    session.fence()
    wanted = (before[0] + delta[0], before[1] + delta[1], 400, 200)
    wait_for(lambda: session.window_rect(app.pid) == wanted,
             f"the window at {wanted}, from {before}")

    # No drag is left behind: the pointer alone moves nothing.
    session.move(*to_screen(session, app, (50, 50)))
    session.fence()
    holds(lambda: session.window_rect(app.pid) == wanted, "the window's place after the drag")
    expect_colours(session, app, output, "after the drag", lambda point: OPAQUE)


def test_close_ends_the_program_with_zero(session, app):
    session.close(app.pid)
    assert app.wait_exit() == 0
    wait_for(lambda: session.window_rect(app.pid) is None, "the window to go")
    with pytest.raises(LookupError):
        session.close(app.pid)


def test_a_window_shown_later(session, app, output):
    """Under Xwayland the program asks the window manager to keep it above, and KWin does;
    a native Wayland client cannot ask, and the later window covers the program's."""
    later = subprocess.Popen([sys.executable, "-c", LATER_WINDOW], env=session.environment(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        shown = wait_for(lambda: session.window_rect(later.pid), "the later window")
        place = session.window_rect(app.pid)
        assert shown[0] <= place[0] and place[0] + place[2] <= shown[0] + shown[2], \
            "the later window does not cover the program's"
        wait_for(lambda: near(session.screenshot().getpixel((shown[0] + 5, shown[1] + 5)),
                              LATER_COLOUR), "the later window on the screen")
        above = session.xwayland
        expect_colours(session, app, output, "with a window shown later",
                       lambda point: OPAQUE if above else LATER_COLOUR)
        record(output, f"xwayland={session.xwayland}: the program stays above a window "
                       f"shown later: {above}")
    finally:
        later.terminate()
        later.wait(5)


def test_fence_delivers_to_x11_clients(session, monkeypatch):
    """Under Xwayland: once fence() returns, an X11 client finds every motion sent before it
    in its connection without waiting. Natively the same events go to Wayland clients."""
    if not session.xwayland:
        pytest.skip("natively KWin sends the pointer's events to Wayland clients, not X11 ones")
    from Xlib import X, display

    environment = session.environment()
    monkeypatch.setenv("XAUTHORITY", environment.get("XAUTHORITY", "/nonexistent"))
    client = display.Display(environment["DISPLAY"])
    try:
        screen = client.screen()
        window = screen.root.create_window(
            20, 20, 300, 200, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=screen.white_pixel, override_redirect=True,
            event_mask=X.PointerMotionMask)
        window.map()
        client.sync()
        wait_for(lambda: session.screenshot().getpixel((100, 100)) == (255, 255, 255),
                 "the X11 client's window on the screen")
        for step in range(200):
            point = (40 + step % 240, 40 + step % 150)
            session.move(*point)
            session.fence()
            events = [client.next_event() for _ in range(client.pending_events())]
            motions = [(e.root_x, e.root_y) for e in events if e.type == X.MotionNotify]
            assert motions and motions[-1] == point, f"step {step}: motions read {motions}"
    finally:
        client.close()


def processes_mentioning(*texts):
    """Process ids whose command line or environment mentions one of texts."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            seen = (entry / "cmdline").read_bytes() + (entry / "environ").read_bytes()
        except OSError:
            continue
        if any(text.encode() in seen for text in texts):
            found.append(int(entry.name))
    return found


def open_files_under(folder):
    found = []
    for fd in pathlib.Path("/proc/self/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith(str(folder)):
            found.append(target)
    return found


@pytest.fixture
def private_temp(monkeypatch):
    """A temporary folder of the test's own, where the session makes its runtime folder:
    whatever mentions it afterwards was left behind."""
    base = pathlib.Path(tempfile.mkdtemp(prefix="kwin-test-"))
    monkeypatch.setattr(tempfile, "tempdir", str(base))
    yield base
    os.rmdir(base)


@pytest.mark.parametrize("xwayland", SESSIONS.values(), ids=SESSIONS.keys())
@pytest.mark.parametrize("broken", ["no KWin", "KWin ends at once", "no fake input client",
                                    "the fake input client ends at once"])
def test_a_failed_start_leaves_nothing_behind(tmp_path, private_temp, fake_input, broken,
                                              xwayland):
    arguments = {
        "no KWin": {"kwin": str(tmp_path / "no-such-kwin"), "fake_input": fake_input},
        "KWin ends at once": {"kwin": "false", "fake_input": fake_input},
        "no fake input client": {"fake_input": str(tmp_path / "no-such-client")},
        "the fake input client ends at once": {"fake_input": "/bin/false"},
    }[broken]
    folder = tmp_path / "session"
    with pytest.raises(Exception):
        kwin.KWin(folder, xwayland=xwayland, **arguments)
    assert processes_mentioning(str(private_temp), str(folder)) == []
    assert open_files_under(folder) == []
    assert list(private_temp.iterdir()) == [], "the runtime folder is left"


@pytest.mark.parametrize("xwayland", SESSIONS.values(), ids=SESSIONS.keys())
def test_stop_leaves_nothing_behind(tmp_path, private_temp, fake_input, xwayland):
    folder = tmp_path / "session"
    started = kwin.KWin(folder, xwayland=xwayland, fake_input=fake_input)
    try:
        runtime = started.environment()["XDG_RUNTIME_DIR"]
        running = processes_mentioning(runtime)
        # The bus, KWin, the desktop and the pointer client, and Xwayland with it.
        assert len(running) >= (5 if xwayland else 4), running
    finally:
        started.stop()
    assert processes_mentioning(runtime, str(folder)) == []
    assert open_files_under(folder) == []
    assert not pathlib.Path(runtime).exists()
    started.stop()

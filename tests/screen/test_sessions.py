"""The sessions themselves: a start that fails halfway stops everything it had started,
children of children too, closes its logs and leaves no X lock, before the error goes on; a
stop ends what lost its first signal and removes what an X server that ended killed left
behind; a connection to an X server survives its socket file going; the program's
environment names this session only, its session bus too; under Xwayland the fence hands
every motion on to X11 clients and no resting click gets lost; a desktop of the suite's own
is raised by no click and shows as soon as it is set; release_all lets go of what is held."""

import contextlib
import importlib
import os
import pathlib
import re
import signal
import subprocess
import sys
import time

import pytest
from Xlib.support import unix_connect

import rows
from drive import (PAINT_HOLD, exits_with_zero, expect_colour, park, press, switch,
                   switched_colour)
from harness import (AREAS, BARE_PICTURE, DESKTOP_BLUE, OPAQUE, Processes, TimedOut,
                     command_line, near, remove_stale_x_displays, session_processes, solid,
                     stop, wait_for, x_locks)
from x11 import Server, connect, start_xvfb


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


@pytest.mark.parametrize("fault", ["the last step", "a wait halfway"])
def test_failed_start_leaves_nothing_behind(row, tmp_path, monkeypatch, fault):
    folder = tmp_path / "session"
    module = importlib.import_module(row.module)
    session_class = getattr(module, row.session)
    running = set()
    if fault == "the last step":
        real_start = session_class._start

        def failing_start(self):
            real_start(self)
            running.update(session_processes(self.folder))
            raise TimedOut("a fault of the suite's own, after the whole start")
        monkeypatch.setattr(session_class, "_start", failing_start)
    else:
        if not hasattr(module, "wait_for"):
            pytest.skip(f"{row.module} waits by other means")
        real_wait = module.wait_for
        calls = []

        def failing_wait(*arguments, **options):
            calls.append(arguments)
            if len(calls) == 1:
                # What was just started may still be in its exec.
                running.update(real_wait(lambda: session_processes(folder),
                                         "the session's first process", 2))
                raise TimedOut("a fault of the suite's own, at the first wait")
            return real_wait(*arguments, **options)
        monkeypatch.setattr(module, "wait_for", failing_wait)
    try:
        row.start(folder).stop()
    except TimedOut as fault_seen:
        assert "a fault of the suite's own" in str(fault_seen)
    else:
        assert fault == "a wait halfway", "the start did not fail"
        pytest.skip(f"{row.name} starts without waiting for anything")
    assert running, "the start had started nothing when it failed"
    # What the session's processes started on their own (sway's Xwayland and background
    # drawer) ends once its parent is gone.
    try:
        wait_for(lambda: not session_processes(folder), "the session's processes to end", 5)
    except TimedOut:
        pass
    left = session_processes(folder)
    assert not left, f"processes left running after the failed start: {left}"
    assert not open_files_under(folder), f"files left open: {open_files_under(folder)}"
    # X servers and wlroots write a lock's process id ten characters wide.
    locks = []
    for lock in pathlib.Path("/tmp").glob(".X*-lock"):
        with contextlib.suppress(OSError):
            if any(b"%10d" % pid in lock.read_bytes() for pid in running):
                locks.append(str(lock))
    assert not locks, f"X display locks of the session's servers left: {locks}"
    print(f"{row.name}, {fault}: {len(running)} processes started, none left, no file open, "
          "no X lock")


def test_stop_sends_a_lost_signal_again():
    """A process that loses the first terminate signal, as sway does while it starts, ends
    by the next one, not by the kill at the time limit."""
    process = subprocess.Popen([sys.executable, "-c", "\n".join([
        "import signal, time",
        "signal.signal(signal.SIGTERM, lambda *_: signal.signal(signal.SIGTERM, signal.SIG_DFL))",
        "print('ready', flush=True)",
        "while True: time.sleep(1)"])], stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline() == "ready\n"
    stop(process)
    process.stdout.close()
    assert process.returncode == -signal.SIGTERM


@pytest.mark.parametrize("ending, server, at_start, kept", [
    pytest.param("\n", "ended", None, False, id="an X server's"),
    pytest.param("\0", "ended", None, False, id="wlroots'"),
    pytest.param("\0", "ended", "another", False, id="another server's at the start"),
    pytest.param("\0", "ended", "its", True, id="there as it was at the start"),
    pytest.param("\0", "alive", None, True, id="its server alive")])
def test_stop_removes_the_lock_of_an_x_server_that_ended(tmp_path, ending, server, at_start,
                                                         kept):
    """An X display's lock file and socket whose server has ended killed are removed,
    however the lock is written, unless the lock was there as it is when the session
    started (it is not the session's); a live server's are kept."""
    ended = subprocess.Popen(["true"])
    ended.wait()
    pid = ended.pid if server == "ended" else os.getpid()
    (tmp_path / ".X11-unix").mkdir()
    lock, socket = tmp_path / ".X7-lock", tmp_path / ".X11-unix" / "X7"
    if at_start:
        lock.write_text("%10d%s" % (pid if at_start == "its" else os.getpid(), ending))
    known = x_locks(tmp_path)
    lock.write_text("%10d%s" % (pid, ending))
    socket.touch()
    remove_stale_x_displays(known, tmp_path)
    assert (lock.exists(), socket.exists()) == (kept, kept)


def test_connect_survives_a_socket_file_removed_while_it_connects(tmp_path, monkeypatch):
    """A display's socket file that goes between python-xlib's look and its connect (KWin's
    Xwayland removes the file of an X server that writes no lock) costs a second try, not
    the connection."""
    processes = Processes(tmp_path)
    try:
        name = start_xvfb(processes, (64, 64), tmp_path)
        socket_file = f"/tmp/.X11-unix/X{name[1:]}"
        # A KWin row beside this one may have removed it already.
        pathlib.Path(socket_file).unlink(missing_ok=True)
        looked = []
        exists = os.path.exists

        def still_there_when_first_looked_at(path):
            if path == socket_file and not looked:
                looked.append(path)
                return True
            return exists(path)
        monkeypatch.setattr(unix_connect.os.path, "exists", still_there_when_first_looked_at)
        connection = connect(name)
        assert looked and connection.screen().width_in_pixels == 64
        connection.close()
    finally:
        processes.stop()


ELSEWHERE = {"DISPLAY": ":99", "WAYLAND_DISPLAY": "/elsewhere/wayland-9",
             "XAUTHORITY": "/elsewhere/authority", "SWAYSOCK": "/elsewhere/sway.sock",
             "DBUS_SESSION_BUS_ADDRESS": "unix:path=/elsewhere/bus"}


def test_environment_points_only_at_this_session(session, monkeypatch):
    """What the program runs with names this session's display and nothing of another
    session that the caller's environment points at."""
    for name, value in ELSEWHERE.items():
        monkeypatch.setenv(name, value)
    environment = session.environment()
    leaked = {name: value for name, value in environment.items()
              if "elsewhere" in value or value == ":99"}
    assert leaked == {}, f"the program would reach another session through {leaked}"
    if environment["QT_QPA_PLATFORM"] == "xcb":
        assert "WAYLAND_DISPLAY" not in environment
        # The display it names answers (X servers may listen on abstract sockets only).
        connect(environment["DISPLAY"], environment.get("XAUTHORITY", "/nonexistent")).close()
    else:
        assert "DISPLAY" not in environment
        socket = pathlib.Path(environment["XDG_RUNTIME_DIR"], environment["WAYLAND_DISPLAY"])
        assert socket.is_socket(), f"no Wayland socket at {socket}"
    # A session bus of the session's own: without one the toolkit starts one of its own on
    # X11, which outlives the session.
    address = environment.get("DBUS_SESSION_BUS_ADDRESS", "")
    bus = re.match(r"unix:path=([^,;]+)", address)
    assert bus, f"no session bus of this session's own: {address!r}"
    assert pathlib.Path(bus[1]).is_socket(), f"no session bus listens at {bus[1]}"
    buses = [pid for pid in session_processes(session.folder)
             if command_line(pid).startswith("dbus-daemon")]
    assert buses, "the session's bus is none of the session's processes"


@pytest.fixture
def xwayland_row(row):
    if row.system != "Xwayland":
        pytest.skip(f"{row.name}: the program is no X11 client of a Wayland compositor here")
    return row


def test_fence_hands_every_motion_to_x11_clients(xwayland_row, session):
    """Under Xwayland the compositor hands its input to the X server, which hands it to its
    clients: once fence() returns, the X server's pointer is where the last motion sent
    before it put it, and an X11 client has that motion in its connection, every time (on
    rows whose fence does not reach that far, both soon after)."""
    from Xlib import X

    environment = session.environment()
    server = Server(environment["DISPLAY"], environment.get("XAUTHORITY", "/nonexistent"))
    client = server.x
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
        late = []
        for step in range(200):
            point = (40 + step * 7 % 240, 40 + step * 13 % 150)
            session.move(*point)
            session.fence()
            motions = []

            def read():
                events = [client.next_event() for _ in range(client.pending_events())]
                motions.extend((e.root_x, e.root_y) for e in events
                               if e.type == X.MotionNotify)
                return motions and motions[-1] == point
            # What is in the connection at once, before any round trip of the client's own
            # (the pointer's query is one) could let it come.
            arrived = read()
            pointer = server.pointer()[0]
            if not xwayland_row.fence_reaches_x11_clients:
                # Here the X server and its clients have the motion soon after.
                wait_for(lambda: read() and server.pointer()[0] == point,
                         f"the motion to {point} handed over", 2)
                continue
            if not arrived or pointer != point:
                late.append((step, point, motions[-1:], pointer))
        assert late == [], f"motions not yet handed over after their fence: {late[:5]}"
    finally:
        server.close()
    park(session)


def test_resting_left_clicks_all_arrive(xwayland_row, session, start_app):
    """Ten left clicks and a middle one with the pointer resting on the picture, each press
    fenced: the program reads every press (the toolkit's input log says so) and the window
    stays where it is. Under Xwayland a press sent too soon after the one before can get
    lost on its way through the compositor."""
    app = start_app(environment=dict(session.environment(),
                                     QT_LOGGING_RULES="qt.qpa.input.events=true"))
    place = app.position()
    app.point_at(BARE_PICTURE)
    for button in ["left"] * 10 + ["middle"]:
        session.press(button)
        session.fence()
        session.release(button)
        session.fence()
    # The program reads its input in order: once the switch shows, it has read the clicks.
    switch(app, "release", "switched after the clicks")
    output = app.output()
    read = {button: len(re.findall(rf"XI2 mouse press, button {number},", output))
            for button, number in (("left", 1), ("middle", 4))}
    assert read == {"left": 10, "middle": 1}, f"presses read: {read}"
    assert app.position() == place, "clicks without motion moved the window"


@pytest.fixture
def own_desktop_row(row):
    if row.desktop not in (rows.CLIENT_DESKTOP, rows.DESKTOP_WINDOW):
        pytest.skip(f"{row.name}: the desktop is no window of the suite's own")
    return row


def test_a_click_on_the_desktop_raises_it_over_nothing(own_desktop_row, session, app):
    """The desktop is a window of the suite's own: a click on it must not raise it over the
    program's, as no click raises a real desktop's background."""
    place = app.rect()
    session.move(session.size[0] - 40, session.size[1] - 40)
    session.fence()
    session.press("left")
    session.fence()
    session.release("left")
    park(session)
    session.fence()
    # Read where the window was: a session that tells no window places (mutter natively)
    # finds none where the desktop covers it.
    points = [(place[0] + x, place[1] + y) for x, y in AREAS.values()]
    seen = []

    def covered():
        shot = session.screenshot()
        seen[:] = [shot.getpixel(point) for point in points]
        return not all(near(colour, OPAQUE) for colour in seen)
    deadline = time.monotonic() + 4 * PAINT_HOLD
    while time.monotonic() < deadline:
        assert not covered(), f"the desktop covers the window after a click on it: {seen}"
    assert app.rect() == place


def test_set_desktop_returns_once_shown(own_desktop_row, session):
    """Each new desktop is on the screen once set_desktop returns: the next screenshot shows
    it, never an earlier frame."""
    try:
        for colour in [(10, 200, 10), (200, 10, 200), (10, 10, 10), DESKTOP_BLUE]:
            session.set_desktop(solid(colour, session.size))
            corner = session.screenshot().getpixel((session.size[0] - 1, 0))
            assert corner == colour, f"the desktop {colour} shows as {corner}"
    finally:
        session.set_desktop(solid(DESKTOP_BLUE, session.size))


def test_release_all_lets_go_of_every_held_button(session, app):
    """What a check left held is let go of after it (the fixtures' clean-up): the right
    button, held over the window, is released by release_all, and the program reads that
    release as the switch."""
    app.point_at(BARE_PICTURE)
    press(app, "right")
    session.release_all()
    park(session)
    expect_colour(app, "switched by the release of the held button", switched_colour(app),
                  {"bare picture": BARE_PICTURE})
    exits_with_zero(app, "release")

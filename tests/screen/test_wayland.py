"""What only native Wayland shows, on every row where the program is a Wayland client: its
protocol log (no surface ever declared opaque), a full repaint at another output scale,
and the right button during a move the compositor owns."""

import re
import subprocess

import pytest

from drive import (activate, exits_with_zero, expect_colour, park, settled_position,
                   start_compositor_move, switch, switched_colour, wait_window_gone)

from harness import (AREAS, BARE_PICTURE, BUTTON_CODES, CANNOT_SHOW, OPAQUE, TimedOut, near,
                     wait_for)

# libwayland writes an object as wl_surface@31 up to 1.22 and as wl_surface#31 from 1.23 on.
BUTTON_EVENT = r"wl_pointer[@#]\d+\.button\(\d+, \d+, {}, {}\)"
RELEASE = BUTTON_EVENT.format("{}", 0)
RIGHT_RELEASE = re.compile(RELEASE.format(BUTTON_CODES["right"]))
RIGHT_PRESS = re.compile(BUTTON_EVENT.format(BUTTON_CODES["right"], 1))
# Where the end begins: the activation's release read, or the compositor's close received.
END_BEGINS = {
    "second activation": re.compile(RELEASE.format(
        f"(?:{BUTTON_CODES['left']}|{BUTTON_CODES['right']})")),
    "closed by the compositor": re.compile(r"xdg_toplevel[@#]\d+\.close\(\)"),
}
# A request; from libwayland 1.23 on the log may name the event queue before the object.
SURFACE_DESTROYED = re.compile(
    r"-> (?:\{[^}]*\} )?(?:wl_surface|xdg_toplevel)[@#]\d+\.destroy\(\)")


@pytest.fixture
def wayland_app(row, app):
    if not app.native_wayland:
        pytest.skip(f"{row.name}: the program is no Wayland client here")
    return app


def test_protocol_log_declares_nothing_opaque(wayland_app):
    app = wayland_app
    switch(app, "release", "after the switch")
    exits_with_zero(app, "release")
    log = app.output()
    assert "wl_surface" in log, "no protocol log: WAYLAND_DEBUG did not reach the program"
    declared = log.count("set_opaque_region")
    assert declared == 0, f"the program declared its surface opaque {declared} times"


@pytest.mark.parametrize("end", END_BEGINS)
def test_ends_before_the_toolkit_takes_the_window_down(row, wayland_app, end):
    """The program ends before the toolkit takes the window down (taking it down races with
    the toolkit's own Wayland threads, and can hang or abort the process): from the moment
    the end begins the protocol log shows no request to destroy the window's surface."""
    app = wayland_app
    if end == "second activation":
        switch(app, "release", "after the switch")
        activate(app, "release")
    elif row.closes:
        app.session.close(app.pid)
    else:
        pytest.skip(f"{row.name}: nobody closes the window")
    assert app.wait_exit() == 0
    log = app.output()
    begins = list(END_BEGINS[end].finditer(log))
    assert begins, f"the protocol log shows no {end}"
    destroyed = SURFACE_DESTROYED.findall(log, begins[-1].end())
    assert not destroyed, f"the toolkit took the window down after the end began ({end}): "\
                          f"{destroyed}"


def running_environment(pid, name):
    """The value of name in a running process's environment, or None. /proc/PID/environ
    shows only what the process started with; the debugger asks the process itself."""
    result = subprocess.run(
        ["gdb", "-p", str(pid), "-batch", "-nx",
         "-ex", f'print ((char *(*)(const char *)) getenv)("{name}")'],
        capture_output=True, text=True, timeout=60)
    printed = re.search(r'^\$1 = 0x[0-9a-f]+(?: "(.*)")?$', result.stdout, re.MULTILINE)
    assert printed, f"the debugger could not read the environment:\n{result.stdout}{result.stderr}"
    return printed.group(1)


@pytest.mark.parametrize("setting", ["0", "1", ""])
def test_users_own_decoration_setting_is_kept(row, session, start_app, setting):
    """The program turns the toolkit's Wayland decorations off, which keeps the OpenGL stack
    out on the lines whose Wayland plugin loads EGL to ask about decorations; a user's own
    setting, even an empty one, is what the toolkit reads in the running program."""
    if not row.platform.startswith("wayland"):
        pytest.skip(f"{row.name}: the program is no Wayland client here")
    app = start_app(environment=dict(session.environment(),
                                     QT_WAYLAND_DISABLE_WINDOWDECORATION=setting))
    kept = running_environment(app.pid, "QT_WAYLAND_DISABLE_WINDOWDECORATION")
    assert kept == setting, f"the user's own setting {setting!r} became {kept!r}"


def scale_taken(app, scale, width, height):
    """How many times the program has taken an output scale: a surface of its own set to
    it (Qt 5.15 and 6.4: at least the cursor's), or a buffer of the scaled window size made
    (Qt 6.8, which is told the scale through the fractional-scale protocol and sets none)."""
    log = app.output()
    made = rf"create_buffer\(new id wl_buffer[@#]\d+, \d+, {width * scale}, {height * scale}, "
    return log.count(f"set_buffer_scale({scale})") + len(re.findall(made, log))


def test_full_repaint_at_another_scale(row, session, wayland_app):
    """A full repaint at another output scale and back must not lay the picture over an
    old frame: the check waits for the program to take scale 1 again after the change."""
    app = wayland_app
    if not row.sets_output_scale:
        pytest.skip("this compositor's output scale is not set by the suite")
    switch(app, "release", "after the switch")
    width, height = app.rect()[2:]
    try:
        for scale in (2, 1):
            before = scale_taken(app, scale, width, height)
            session.set_output_scale(scale)
            wait_for(lambda: scale_taken(app, scale, width, height) > before,
                     f"the program to take scale {scale}")
    finally:
        # The session outlives the test: the next ones expect scale 1.
        session.set_output_scale(1)
    park(session)
    expect_colour(app, "after a full repaint", switched_colour(app))
    exits_with_zero(app, "release")


# The compositor owns the pointer during a move it was handed: the right button's release
# does not reach the window then. Whatever the sequence, no drag may stick, and both
# activations must still work afterwards.
RIGHT_DURING_MOVE = {
    "right clicked during the move": ["press right", "release right", "release left"],
    "left released before right": ["press right", "release left", "release right"],
}


@pytest.mark.parametrize("route", ["button", "release"])
def test_switch_says_nothing_where_the_compositor_blends(wayland_app, route):
    """Every Wayland compositor blends the window: the switch prints no line about it."""
    app = wayland_app
    switch(app, route, "after the switch")
    exits_with_zero(app, route)
    assert CANNOT_SHOW.findall(app.output()) == [], "a line though the compositor blends"


# Fresh programs switched by the button in a row. Where the toolkit's store fills a buffer it
# has just made with the frame before and leaves it uncleared (Qt 6.8's), a switch painted
# there laid the picture over that frame in about four cycles of ten on sway 1.10, in every
# cycle on mutter 48.
BUTTON_CYCLES = 10


def test_switch_by_the_button_shows_the_desktop_every_time(row, session, start_app):
    """The button's own repaint has just gone to the compositor when the switch repaints
    the whole window, so the switch is painted into another buffer than the last; every
    time, the picture shows the desktop through it."""
    if not row.platform.startswith("wayland"):
        pytest.skip(f"{row.name}: the program is no Wayland client here")
    park(session)
    for cycle in range(1, BUTTON_CYCLES + 1):
        app = start_app()
        switch(app, "button", f"cycle {cycle}: after the switch")
        last = app.rect()
        activate(app, "button")
        assert app.wait_exit() == 0, f"cycle {cycle}"
        park(session)
        wait_window_gone(session, last)


def shows(app, want, timeout=1.0):
    """Whether every area of the window shows want within timeout."""
    try:
        wait_for(lambda: all(near(app.pixel(point), want) for point in AREAS.values()),
                 f"the window to show {want}", timeout)
        return True
    except TimedOut:
        return False


@pytest.mark.parametrize("sequence", RIGHT_DURING_MOVE)
def test_right_button_during_a_move(output, row, wayland_app, sequence):
    app = wayland_app
    session = app.session
    if row.moves_itself:
        pytest.skip(f"{row.name}: the program moves its window itself")
    x, y = app.to_screen(BARE_PICTURE)
    (px, py), place = start_compositor_move(app, x, y)
    session.move(px + 20, py + 10)
    for step in RIGHT_DURING_MOVE[sequence]:
        action, button = step.split()
        getattr(session, action)(button)
    session.fence()
    # Where the window is once the compositor has carried out every motion it had: mutter
    # tells it only through the screen, which shows a move a little late.
    after = settled_position(app)
    park(session)
    app.fence()
    assert app.position() == after, "the move went on with no button held"
    # The compositor holds the pointer during its move and may keep the right press from the
    # window, the release too. A release whose press it never read is taken by Qt 5 and
    # dropped by Qt 6.8, as the toolkit's state of the buttons says it is already up.
    log = app.output()
    released = RIGHT_RELEASE.search(log) is not None
    clicked = released and RIGHT_PRESS.search(log) is not None
    reached = "a click" if clicked else "only the release" if released else "nothing"
    with open(output / "findings.txt", "a") as findings:
        findings.write(f"{row.name}, {sequence}: the window moved from {place} to {after}; "
                       f"of the right button, {reached} reached the window\n")
    if not clicked and not (released and shows(app, switched_colour(app))):
        expect_colour(app, "no switch without a right click", OPAQUE)
        activate(app, "release")
    expect_colour(app, "switched after the sequence", switched_colour(app))
    exits_with_zero(app, "release")

"""On-screen tests of the real program on a headless sway: the window as the compositor
shows it, the switch to a translucent background, the drag handed to the compositor, every
route to the exit, and what Wayland does not let a client do; and the same program as an
X11 client of sway's Xwayland, as it runs where Qt 5 picks X11 in a Wayland session."""

import re
import time
import warnings

import pytest

from harness import (AREAS, BARE_PICTURE, BUTTON, CAPTION, GROUP_BOX_1, GROUP_BOX_2, OPAQUE,
                     OVER_DESKTOP, TimedOut, desktop_pattern, near, wait_for, window_crop)

BUTTON_CODES = {"left": 0x110, "right": 0x111, "middle": 0x112}
# The program handing a move to the compositor, and the right button's release as it reads
# it (button code, state released).
SYSTEM_MOVE = re.compile(r"-> xdg_toplevel@\d+\.move\(")
RIGHT_RELEASE = re.compile(r"wl_pointer@\d+\.button\(\d+, \d+, 273, 0\)")


def expect_colour(sway, app, output, name, want, areas=AREAS, timeout=3.0):
    """Polls the screen until every area shows want; fails naming what each area shows."""
    shot = output / f"{name}.png"
    seen = {}

    def matches():
        origin = app.rect()
        image = sway.screenshot(shot)
        for area, (x, y) in areas.items():
            seen[area] = image.getpixel((origin[0] + x, origin[1] + y))
        return all(near(colour, want) for colour in seen.values())
    try:
        wait_for(matches, f"{name}: {want} in every area", timeout)
    except TimedOut:
        pytest.fail(f"{name}: expected {want} in each area, saw {seen} (screenshot {shot})")
    shot.unlink()


def caption_pixels(sway, app, output):
    x, y, _, _ = app.rect()
    image = sway.screenshot(output / "caption.png")
    return image.crop((x + CAPTION[0], y + CAPTION[1], x + CAPTION[2], y + CAPTION[3])).tobytes()


def record(output, finding):
    """Keeps what the compositor did, for the people who read the suite's output."""
    with open(output / "findings.txt", "a") as findings:
        findings.write(finding + "\n")


def presses_read(app, button):
    code = BUTTON_CODES[button]
    return len(re.findall(rf"wl_pointer@\d+\.button\(\d+, \d+, {code}, 1\)", app.output()))


def press(pointer, app, button):
    """Presses a button over the program's window and returns once the program has read the
    press. Now and then sway 1.7 hands a fresh window no press at all (the release still
    comes, and the toolkit drops it): a person would click again, and so does this."""
    for _ in range(3):
        read = presses_read(app, button)
        pointer.press(button)
        try:
            return wait_for(lambda: presses_read(app, button) > read, f"the {button} press", 2)
        except TimedOut:
            pointer.release(button)
    pytest.fail(f"three {button} presses in a row never reached the program")


def click(pointer, app, point, button, native=True):
    """A click as a person makes it: the program reads the press before the release comes.
    (Qt 5 can miss a release that it reads together with its press.) An X11 client reads
    each event with its own button state, and has no Wayland log to wait on."""
    pointer.move(*app.to_screen(point))
    if native:
        press(pointer, app, button)
    else:
        pointer.press(button)
        time.sleep(0.05)
    pointer.release(button)
    pointer.park()


def activate(pointer, app, route):
    if route == "button":
        click(pointer, app, BUTTON, "left")
    else:
        click(pointer, app, BARE_PICTURE, "right")


def system_moves(app):
    return len(SYSTEM_MOVE.findall(app.output()))


def start_system_move(pointer, app, x, y):
    """A left press at x,y; returns once the program has handed the move to the compositor
    and the compositor follows the pointer, which it does only from then on. Now and then
    sway 1.7 takes such a move over (the pointer leaves the window) and yet never moves the
    window: a person would let go and press again, and so does this, with a warning."""
    for attempt in range(3):
        moves = system_moves(app)
        place = app.rect()
        pointer.move(x, y)
        press(pointer, app, "left")
        wait_for(lambda: system_moves(app) > moves, "the program to ask the compositor for a move")

        # The request may still be on its way: nudge the pointer until the window follows
        # it. sway shows a move in its tree once the move's transaction is applied.
        def following():
            pointer.move(x + 1, y)
            try:
                wait_for(lambda: app.rect()[0] == place[0] + 1, "the window to follow", 0.5)
            except TimedOut:
                pointer.move(x, y)
                return False
            pointer.move(x, y)
            return wait_for(lambda: app.rect()[0] == place[0], "the window to follow back")
        try:
            return wait_for(following, "the compositor to move the window with the pointer", 4)
        except TimedOut:
            pointer.release("left")
            warnings.warn(f"sway did not move the window on left press {attempt + 1}; pressing again")
    pytest.fail("three moves in a row handed to the compositor never moved the window")


def drag(pointer, app, start, delta, steps=6, native=True):
    x, y = app.to_screen(start)
    if native:
        start_system_move(pointer, app, x, y)
    else:
        pointer.move(x, y)
        pointer.press("left")
    for step in range(1, steps + 1):
        pointer.move(x + delta[0] * step // steps, y + delta[1] * step // steps)
    pointer.release("left")


def moved_by(app, before, delta):
    now = app.rect()
    return abs(now[0] - before[0] - delta[0]) <= 2 and abs(now[1] - before[1] - delta[1]) <= 2


def test_window_as_the_compositor_shows_it(sway, app, output):
    x, y, width, height = app.rect()
    assert (width, height) == (400, 200)
    # No decoration of the toolkit's own: the picture reaches the surface's very corners.
    expect_colour(sway, app, output, "undecorated", OPAQUE,
                  {"top left": (1, 1), "bottom right": (398, 198)})


@pytest.mark.parametrize("route", ["release", "button"])
def test_switch_lets_the_desktop_show_through(sway, pointer, app, output, route):
    expect_colour(sway, app, output, "before the switch", OPAQUE)
    caption_before = caption_pixels(sway, app, output)
    place = app.rect()

    activate(pointer, app, route)
    expect_colour(sway, app, output, "after the switch", OVER_DESKTOP)
    assert app.running(), "the first activation ended the program"
    assert app.rect() == place, "the switch moved or resized the window"
    assert caption_pixels(sway, app, output) != caption_before, "the caption did not change"

    # A full repaint at another scale and back must not lay the picture over an old frame.
    sway.message("output", "HEADLESS-1", "scale", "2")
    wait_for(lambda: "set_buffer_scale(2)" in app.output(), "a repaint at scale 2")
    sway.message("output", "HEADLESS-1", "scale", "1")
    wait_for(lambda: app.output().count("set_buffer_scale(1)") >= 1, "a repaint at scale 1")
    pointer.park()
    expect_colour(sway, app, output, "after a full repaint", OVER_DESKTOP)

    activate(pointer, app, route)
    assert app.wait_exit() == 0
    log = app.output()
    assert "wl_surface" in log, "no protocol log: WAYLAND_DEBUG did not reach the program"
    declared = log.count("set_opaque_region")
    assert declared == 0, f"the program declared its surface opaque {declared} times"


@pytest.mark.parametrize("first, second", [("button", "button"), ("button", "release"),
                                           ("release", "button"), ("release", "release")])
def test_second_activation_exits_with_zero(sway, pointer, app, output, first, second):
    activate(pointer, app, first)
    expect_colour(sway, app, output, "after the first activation", OVER_DESKTOP)
    assert app.running()
    activate(pointer, app, second)
    assert app.wait_exit() == 0


@pytest.mark.parametrize("area", AREAS)
def test_left_drag_moves_the_window(sway, pointer, app, output, area):
    before = app.rect()
    drag(pointer, app, AREAS[area], (60, 40))
    wait_for(lambda: moved_by(app, before, (60, 40)), f"a move by (60, 40) from {before}")
    # No drag is left behind: the pointer alone moves nothing.
    after = app.rect()
    pointer.move(*app.to_screen((50, 50)))
    pointer.park()
    assert app.rect() == after
    expect_colour(sway, app, output, "after the drag", OPAQUE)
    activate(pointer, app, "release")
    expect_colour(sway, app, output, "switched after the drag", OVER_DESKTOP)
    activate(pointer, app, "release")
    assert app.wait_exit() == 0


def test_other_input_changes_nothing(sway, pointer, app, output):
    place = app.rect()
    for point in (BARE_PICTURE, GROUP_BOX_2, BUTTON):
        click(pointer, app, point, "middle")
    # Over the window's own area a left press hands a move to the compositor, which ends
    # it on the release; a person's click lasts long enough for the request to come first.
    for point in (BARE_PICTURE, GROUP_BOX_1):
        start_system_move(pointer, app, *app.to_screen(point))
        pointer.release("left")
        pointer.park()
    assert moved_by(app, place, (0, 0)), f"moved from {place} to {app.rect()}"
    expect_colour(sway, app, output, "after middle and left clicks", OPAQUE)
    assert app.running()


def test_right_held_before_left_blocks_the_drag(sway, pointer, app, output):
    place = app.rect()
    x, y = app.to_screen(BARE_PICTURE)
    pointer.move(x, y)
    press(pointer, app, "right")
    press(pointer, app, "left")
    pointer.move(x - 50, y + 50)
    assert app.rect() == place, "left and right held moved the window"
    pointer.release("right")
    pointer.release("left")
    pointer.park()
    expect_colour(sway, app, output, "right released", OVER_DESKTOP)
    assert app.rect() == place
    activate(pointer, app, "release")
    assert app.wait_exit() == 0


# The compositor owns the pointer during a move it was handed: the right button's release
# does not reach the window then. Whatever the sequence, no drag may stick, and both
# activations must still work afterwards.
RIGHT_DURING_MOVE = {
    "right clicked during the move": ["press right", "release right", "release left"],
    "left released before right": ["press right", "release left", "release right"],
}


@pytest.mark.parametrize("sequence", RIGHT_DURING_MOVE)
def test_right_button_during_a_move(sway, pointer, app, output, sequence):
    place = app.rect()
    x, y = app.to_screen(BARE_PICTURE)
    start_system_move(pointer, app, x, y)
    pointer.move(x + 20, y + 10)
    for step in RIGHT_DURING_MOVE[sequence]:
        action, button = step.split()
        getattr(pointer, action)(button)
    after = app.rect()
    app.fence(pointer)
    assert app.rect() == after, "the move went on with no button held"
    switched = RIGHT_RELEASE.search(app.output()) is not None
    record(output, f"{sequence}: the window moved from {place} to {after}; the right "
                   f"release {'reached' if switched else 'did not reach'} the window")

    if not switched:
        activate(pointer, app, "release")
    expect_colour(sway, app, output, "switched after the sequence", OVER_DESKTOP)
    activate(pointer, app, "release")
    assert app.wait_exit() == 0


def test_compositor_close_exits_with_zero(sway, app):
    sway.message(f"[pid={app.pid}]", "kill")
    assert app.wait_exit() == 0


def test_stays_above_is_not_granted(sway, start_app):
    """Wayland has no protocol through which a client keeps its window above others: a
    window opened later covers it. Should that change, the README's table must too."""
    first = start_app()
    second = start_app("-style", "Windows")
    order = [p for p in sway.stacking() if p in (first.pid, second.pid)]
    assert order == [first.pid, second.pid], "the first window stayed above the second"


# Under sway's Xwayland the toolkit drops the press of most clicks after the first one (it
# reads crossing events along with it), so these checks make one activation each.
def test_xwayland_switch(xwayland, xwayland_pointer, start_xwayland_app, output):
    app = start_xwayland_app()
    assert app.rect()[2:] == (400, 200)
    expect_colour(xwayland, app, output, "xwayland: before the switch", OPAQUE)
    click(xwayland_pointer, app, BARE_PICTURE, "right", native=False)
    expect_colour(xwayland, app, output, "xwayland: after the switch", OVER_DESKTOP)
    assert app.running()


def test_xwayland_compositor_close_exits_with_zero(xwayland, start_xwayland_app):
    app = start_xwayland_app()
    xwayland.message(f"[pid={app.pid}]", "kill")
    assert app.wait_exit() == 0


def test_xwayland_drag_is_not_followed(xwayland, xwayland_pointer, start_xwayland_app, output):
    """sway takes an X11 window's size from its requests but not its position, so a window
    that moves itself stays where it is. Should that change, the README's table must too."""
    app = start_xwayland_app()
    before = app.rect()
    drag(xwayland_pointer, app, BARE_PICTURE, (60, 40), native=False)
    # The program reads its input in order: once the switch shows, it has read the drag.
    # The first click after the drag's release still reaches it.
    click(xwayland_pointer, app, BARE_PICTURE, "right", native=False)
    expect_colour(xwayland, app, output, "xwayland: switched after the drag", OVER_DESKTOP)
    assert app.rect() == before


def test_xwayland_stays_above_is_not_granted(xwayland, start_xwayland_app):
    first = start_xwayland_app()
    second = start_xwayland_app("-style", "Windows")
    order = [p for p in xwayland.stacking() if p in (first.pid, second.pid)]
    assert order == [first.pid, second.pid], "the first window stayed above the second"


def test_pictures_over_a_patterned_desktop(output, own_wayland_session):
    """The window with some desktop around it before and after the switch, natively and
    through Xwayland, as the gallery shows it."""
    server, compositor, device, start = own_wayland_session
    app = start()
    compositor.set_desktop(desktop_pattern())
    try:
        box = (0, 0, 400, 200)
        shot = compositor.folder / "shot.png"
        wait_for(lambda: compositor.screenshot(shot).getpixel((5, 5)) != (0, 0, 255),
                 "the patterned desktop")
        expect_colour(compositor, app, output, f"{server}: over the pattern, opaque", OPAQUE)
        window_crop(compositor.screenshot(shot), app.rect()[:2], box, margin=24).save(
            compositor.folder / "opaque.png")
        click(device, app, BARE_PICTURE, "right", native=server == "sway")
        wait_for(lambda: not near(compositor.screenshot(shot).getpixel(
            app.to_screen(BARE_PICTURE)), OPAQUE), "the switch over the pattern")
        window_crop(compositor.screenshot(shot), app.rect()[:2], box, margin=24).save(
            compositor.folder / "translucent.png")
        (compositor.folder / "name.txt").write_text(f"Wayland: {server}")
        compositor.message(f"[pid={app.pid}]", "kill")
        assert app.wait_exit() == 0
    finally:
        compositor.set_desktop()

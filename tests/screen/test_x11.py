"""On-screen tests of the real program on X11, each run on every desktop of the table in
x11.py: the window as the window manager sees it, the switch to a translucent background
read back from the screen, every route to the exit, the drag by the exact movement of the
mouse, a seeded storm of input checked against the drag rule, and the ends that come from
outside. Where a desktop cannot give a behaviour (no window manager keeps the window above
others, nothing blends it without a compositor), the check expects what that desktop shows
instead."""

import math
import os
import random

import pytest
from Xlib import X

import x11
from harness import (AREAS, BARE_PICTURE, BUTTON, BUTTON_FACE, CAPTION, OPAQUE, OVER_DESKTOP,
                     SCREEN, UNBLENDED, desktop_pattern, file_name, holds, near, wait_for,
                     window_crop)

LEFT, MIDDLE, RIGHT = 1, 2, 3
DRAG = (60, 40)
COVER = (255, 0, 0)
EDGE = 20


def switched_colour(session):
    """What the picture looks like after the switch: blended with the blue desktop by the
    compositor, or as it is drawn where there is none."""
    return OVER_DESKTOP if session.desktop.compositor else UNBLENDED


def slack(app):
    """How far a position may be off: a scaled screen rounds the toolkit's pixels to its own."""
    return 0 if app.scale == 1 else math.ceil(app.scale)


def expect_colour(session, app, name, want, areas=AREAS, timeout=3.0):
    """Polls the screen until every area shows want; fails naming what each area shows and
    keeping the screenshot."""
    seen = {}

    def matches():
        image = session.screenshot()
        seen.update({area: app.pixel(point, image) for area, point in areas.items()})
        return all(near(colour, want) for colour in seen.values())
    try:
        wait_for(matches, name, timeout)
    except AssertionError:
        shot = session.folder / f"{file_name(name)}.png"
        session.screenshot(shot)
        pytest.fail(f"{name}: expected {want} in each area, saw {seen} (screenshot {shot})")


def expect_colour_stays(session, app, name, want, point=BARE_PICTURE):
    holds(lambda: near(app.pixel(point), want), f"{name}: {want} at {point}")


def crop(session, app, box):
    return window_crop(session.screenshot(), app.position(), box, app.scale)


def click(session, app, point, button):
    session.move(*app.to_screen(point))
    session.press(button)
    session.release(button)


def activate(session, app, route):
    if route == "button":
        click(session, app, BUTTON, LEFT)
    else:
        click(session, app, BARE_PICTURE, RIGHT)
    session.park()


def settled_position(app):
    """The window's position once the program has handled all input and the window manager
    has carried out what it asked for."""
    app.fence()
    last = app.position()

    def still():
        nonlocal last
        now = app.position()
        same = now == last
        last = now
        return same
    for _ in range(3):
        wait_for(still, "the window to stop moving", 2)
    return last


def moved_to(app, want, exact=False):
    now = app.position()
    return all(abs(a - b) <= (0 if exact else slack(app)) for a, b in zip(now, want))


def expect_position(app, want, what, exact=False):
    try:
        wait_for(lambda: moved_to(app, want, exact), what, 3)
    except AssertionError:
        pytest.fail(f"{what}: expected the window at {want}, saw {app.position()}")


def test_window_as_the_window_manager_sees_it(session, x11_app):
    app = x11_app
    size = width, _ = (round(400 * app.scale), round(200 * app.scale))
    assert app.rect()[2:] == size
    hints = app.window.get_wm_normal_hints()
    assert (hints.min_width, hints.min_height) == size, "minimum size hint"
    assert (hints.max_width, hints.max_height) == size, "maximum size hint"
    # No frame: what a window manager says of it, if anything, and what the screen shows
    # above the window (the desktop, or a compositor's shadow of it).
    extents = app.property("_NET_FRAME_EXTENTS")
    assert extents in (None, [0, 0, 0, 0]), f"frame extents {extents}"
    x, y = app.position()
    beside = (x + width // 2, y - 10 if y >= 10 else y + size[1] + 10)
    seen = session.screenshot().getpixel(beside)
    assert seen[0] < 16 and seen[1] < 16 and seen[2] > 32, f"a frame around the window: {seen}"
    expect_colour(session, app, "the picture reaches the corners", OPAQUE,
                  {"top left": (1, 1), "bottom right": (398, 198)})
    state = app.property("_NET_WM_STATE") or []
    assert session.atom("_NET_WM_STATE_ABOVE") in state, "asks to be kept above others"
    assert app.window.get_geometry().depth == 32, "native surface with an alpha channel"


def test_stays_above_a_window_raised_over_it(session, x11_app):
    app = x11_app
    x, y, width, height = app.rect()
    # Over the right half of the window and beyond it, where the screen shows whether the
    # new window is there.
    cover = session.cover(x + width // 2, y + height // 4, width, height, COVER)
    session.activate(cover)
    outside = (x + width + 20, y + height // 2)
    wait_for(lambda: session.screenshot().getpixel(outside) == COVER,
             "the window raised over the program to show")
    if session.desktop.manager:
        # Above the new window, though some compositors draw it fainter once it has lost
        # the focus to that window.
        opacity = session.desktop.inactive_opacity
        faded = tuple(round(opacity * a + (1 - opacity) * b) for a, b in zip(OPAQUE, COVER))
        expect_colour(session, app, "raised over, still above", faded,
                      {"bare picture": BARE_PICTURE})
        expect_colour_stays(session, app, "raised over, still above", faded)
    else:
        # Without a window manager nothing keeps the window above one mapped later.
        expect_colour(session, app, "covered by a window mapped later", COVER,
                      {"bare picture": BARE_PICTURE})


def test_switch_lets_the_desktop_show_through(session, x11_app):
    app = x11_app
    expect_colour(session, app, "before the switch, opaque", OPAQUE)
    caption_before = crop(session, app, CAPTION)
    place = app.rect()
    listener = x11.Listener(session, app.window.id, X.StructureNotifyMask)

    session.move(*app.to_screen(BARE_PICTURE))
    session.press(RIGHT)
    expect_colour_stays(session, app, "right button pressed, not yet released: no switch",
                        OPAQUE)
    session.release(RIGHT)
    session.park()
    expect_colour(session, app, "after the switch, the desktop shows through",
                  switched_colour(session))
    assert crop(session, app, CAPTION) != caption_before, "the caption did not change"
    assert listener.count(X.UnmapNotify) == 0, "the window was unmapped during the switch"
    listener.close()
    assert app.rect() == place, "the switch moved or resized the window"
    assert session.windows_of(app.pid) == [app.window], "the switch made a new native window"
    assert app.running(), "the first activation ended the program"

    # A full repaint (here after the window is mapped again) must not lay the picture over
    # the previous frame.
    app.window.unmap()
    session.x.sync()
    wait_for(lambda: app.window.get_attributes().map_state != X.IsViewable, "the unmap")
    app.window.map()
    session.x.sync()
    wait_for(lambda: app.window.get_attributes().map_state == X.IsViewable, "the map")
    expect_colour(session, app, "after a full repaint: still the picture over the desktop",
                  switched_colour(session))
    activate(session, app, "button")
    assert app.wait_exit() == 0


@pytest.mark.parametrize("first, second", [("button", "button"), ("button", "release"),
                                           ("release", "button"), ("release", "release")])
def test_second_activation_exits_with_zero(session, x11_app, first, second):
    app = x11_app
    if first == "button":
        # The button switches on its click, not on its press.
        session.move(*app.to_screen(BUTTON))
        session.press(LEFT)
        expect_colour_stays(session, app, "button held down: no switch", OPAQUE)
        session.release(LEFT)
        session.park()
    else:
        activate(session, app, first)
    expect_colour(session, app, "after the first activation", switched_colour(session))
    assert app.running(), "the first activation ended the program"
    activate(session, app, second)
    assert app.wait_exit() == 0


def test_other_input_changes_nothing(session, x11_app):
    app = x11_app
    place = app.position()
    for point in (BARE_PICTURE, (300, 80), BUTTON):
        click(session, app, point, MIDDLE)
    for point in (BARE_PICTURE, (100, 80)):
        click(session, app, point, LEFT)
    session.park()
    assert settled_position(app) == place, "middle and left clicks moved the window"
    expect_colour_stays(session, app, "after middle and left clicks: still opaque", OPAQUE)
    assert app.running()


@pytest.mark.parametrize("area", AREAS)
def test_left_drag_moves_by_the_mouse_movement(session, x11_app, area):
    app = x11_app
    x, y = app.to_screen(AREAS[area])
    start = app.position()
    session.move(x, y)
    session.press(LEFT)
    session.move(x + DRAG[0] // 2, y + DRAG[1] // 2)
    session.move(x + DRAG[0], y + DRAG[1])
    want = (start[0] + DRAG[0], start[1] + DRAG[1])
    expect_position(app, want, f"a drag over {area}")
    session.release(LEFT)
    session.park()
    assert moved_to(app, settled_position(app)) and moved_to(app, want), "moved after the release"
    activate(session, app, "release")
    expect_colour(session, app, "switched after the drag", switched_colour(session))
    activate(session, app, "release")
    assert app.wait_exit() == 0


def test_right_held_before_left_blocks_the_drag(session, x11_app):
    app = x11_app
    place = app.position()
    x, y = app.to_screen(BARE_PICTURE)
    session.move(x, y)
    session.press(RIGHT)
    session.press(LEFT)
    session.move(x - 50, y + 50)
    assert settled_position(app) == place, "left and right held moved the window"
    session.release(RIGHT)
    expect_colour(session, app, "left and right held, right released: switched",
                  switched_colour(session))
    session.release(LEFT)
    session.park()
    assert app.running()
    activate(session, app, "release")
    assert app.wait_exit() == 0


def test_middle_button_pauses_a_left_drag(session, x11_app):
    app = x11_app
    start = app.position()
    x, y = app.to_screen(BARE_PICTURE)
    session.move(x, y)
    session.press(LEFT)
    session.move(x + 30, y + 20)
    expect_position(app, (start[0] + 30, start[1] + 20), "the drag before the middle press")
    session.press(MIDDLE)
    session.move(x + 60, y + 40)
    paused = settled_position(app)
    assert moved_to(app, (start[0] + 30, start[1] + 20)), \
        f"the window followed with the middle button held too: now at {paused}"
    session.release(MIDDLE)
    # A middle click here records nothing: only a left press says which point of the window
    # is held.
    session.press(MIDDLE)
    session.release(MIDDLE)
    session.move(x + 70, y + 50)
    # The left button alone again: the same point of the window comes back under the pointer.
    expect_position(app, (start[0] + 70, start[1] + 50), "the drag after the middle release")
    session.release(LEFT)
    session.park()
    activate(session, app, "release")
    activate(session, app, "release")
    assert app.wait_exit() == 0


def to_logical(value, scale):
    # The toolkit rounds halves away from zero; on the screen everything is positive.
    return math.floor(value / scale + 0.5)


class DragRule:
    """What the window must do under the storm: a left press records where in the window the
    pointer is; a move with the left button alone held puts that point under the pointer.
    The toolkit applies the rule in its own, scaled pixels and rounds to the screen's."""

    def __init__(self, position, scale):
        self.position = position
        self.scale = scale
        self.offset = (0, 0)
        self.held = set()

    def press(self, button, pointer):
        self.held.add(button)
        if button == LEFT:
            self.offset = tuple(to_logical(p, self.scale) - to_logical(w, self.scale)
                                for p, w in zip(pointer, self.position))

    def release(self, button):
        self.held.discard(button)

    def move(self, pointer):
        if self.held == {LEFT}:
            self.position = tuple(math.floor((to_logical(p, self.scale) - o) * self.scale + 0.5)
                                  for p, o in zip(pointer, self.offset))


def test_storm_of_input_follows_the_drag_rule(request, session, x11_app):
    """Seeded left and middle presses over the picture and the group boxes, releases and moves
    anywhere, never a release over the button before a press there: the window must be
    exactly where the drag rule puts it after every step, keep its size and stay opaque.
    Where the window manager is known to move windows itself now and then, a failure is
    reported as expected (XFAIL), and a pass as XPASS."""
    if session.desktop.moves_windows_itself:
        request.applymarker(pytest.mark.xfail(reason=session.desktop.moves_windows_itself))
    app = x11_app
    seed = int(os.environ.get("VELLUMBRA_STORM_SEED", "20261221"))
    print(f"X storm seed {seed} (replay with VELLUMBRA_STORM_SEED={seed})")
    chance = random.Random(seed)
    width, height = app.rect()[2:]
    rule = DragRule(app.position(), app.scale)
    pointer = session.pointer()
    face = [round(value * app.scale) for value in BUTTON_FACE]
    places = {rule.position}

    def over_pressable(point):
        x, y = point[0] - rule.position[0], point[1] - rule.position[1]
        on_button = face[0] - 2 <= x < face[2] + 2 and face[1] - 2 <= y < face[3] + 2
        return 0 <= x < width and 0 <= y < height and not on_button

    for step in range(300):
        action = chance.choice(["move", "move", "press", "release"])
        if action == "move":
            target = (rule.position[0] - 40 + chance.randrange(width + 80),
                      rule.position[1] - 40 + chance.randrange(height + 80))
            if rule.held == {LEFT}:
                # Keep the dragged window on the screen, within the pointer's reach, and off
                # its edges, where window managers snap and hold windows of their own accord.
                grip = [round(offset * app.scale) for offset in rule.offset]
                target = (min(max(target[0], grip[0] + EDGE), SCREEN[0] - width + grip[0] - EDGE),
                          min(max(target[1], grip[1] + EDGE), SCREEN[1] - height + grip[1] - EDGE))
            target = (min(max(target[0], 0), SCREEN[0] - 1), min(max(target[1], 0), SCREEN[1] - 1))
            session.move(*target)
            pointer = target
            rule.move(pointer)
        elif action == "press":
            button = chance.choice([LEFT, MIDDLE])
            if button in rule.held or not over_pressable(pointer):
                continue
            session.press(button)
            rule.press(button, pointer)
        elif rule.held:
            button = chance.choice(sorted(rule.held))
            session.release(button)
            rule.release(button)
        expect_position(app, rule.position, f"storm step {step} ({action}, {sorted(rule.held)} held)",
                        exact=True)
        assert app.running(), f"the program ended at storm step {step}"
        places.add(rule.position)
    # A storm that never drags would prove nothing about the rule.
    assert len(places) > 10, f"the storm dragged the window to only {len(places)} places"
    print(f"the storm dragged the window to {len(places)} places")
    for button in sorted(rule.held):
        session.release(button)
    session.park()
    assert settled_position(app) == rule.position, \
        "the window moved after the storm"
    assert app.rect()[2:] == (width, height), "the storm changed the window's size"
    expect_colour(session, app, "after the storm: still opaque", OPAQUE)
    activate(session, app, "release")
    expect_colour(session, app, "after the storm: switched", switched_colour(session))
    activate(session, app, "release")
    assert app.wait_exit() == 0


def test_close_by_the_window_manager(session, start_x11_app):
    """The window manager's close command (as a task bar sends it) ends the program with 0;
    without a window manager nobody carries the command out. Toolkit options reach the
    toolkit: the two styles draw the button differently."""
    faces = {}
    for style in ("Fusion", "Windows"):
        app = start_x11_app("-style", style)
        faces[style] = crop(session, app, BUTTON_FACE)
        session.client_message(app.window, "_NET_CLOSE_WINDOW", [X.CurrentTime, 2])
        if session.desktop.manager:
            assert app.wait_exit() == 0, f"-style {style}, closed by the window manager"
        else:
            holds(app.running, "running with no window manager to close it")
            activate(session, app, "release")
            activate(session, app, "release")
            assert app.wait_exit() == 0
    assert faces["Fusion"] != faces["Windows"], "-style Fusion and -style Windows look the same"


def test_destroyed_by_another_client_exits_with_zero(session, x11_app):
    # As xdotool's windowclose does, or a misbehaving client: the program must not live on
    # without a window.
    x11_app.window.destroy()
    session.x.sync()
    assert x11_app.wait_exit() == 0


def test_pictures_over_a_patterned_desktop(session, x11_app):
    """The window with some desktop around it before and after the switch, as the README and
    the gallery show it."""
    app = x11_app
    session.set_desktop(desktop_pattern())
    margin = 24
    box = (0, 0, 400, 200)
    expect_colour(session, app, "over the pattern, opaque", OPAQUE)
    window_crop(session.screenshot(), app.position(), box, app.scale, margin).save(
        session.folder / "opaque.png")
    caption = crop(session, app, CAPTION)
    activate(session, app, "button")
    wait_for(lambda: crop(session, app, CAPTION) != caption
             and not near(app.pixel(BARE_PICTURE), OPAQUE), "the switch over the pattern")
    window_crop(session.screenshot(), app.position(), box, app.scale, margin).save(
        session.folder / "translucent.png")
    (session.folder / "name.txt").write_text(session.desktop.name)
    activate(session, app, "release")
    assert app.wait_exit() == 0


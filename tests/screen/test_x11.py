"""What only X11 shows, on every row where the program is an X11 client (the X11 desktops
and Xwayland): the window as the window manager sees it, the switch without an unmap or a
new native window, a full repaint after it, another client destroying the window, and,
where the program moves its window itself, a seeded storm of input checked step by step
against the drag rule."""

import math
import os
import random

import pytest
from Xlib import X

from drive import (activate, exits_with_zero, expect_colour, expect_position, park, press,
                   settled_position, step_until, switch, switched_colour)
from harness import (BARE_PICTURE, BUTTON_FACE, CANNOT_SHOW, OPAQUE, WINDOW_SIZE, stop,
                     switched, wait_for)
from x11 import BUTTON_NUMBERS, Listener

EDGE = 20


@pytest.fixture
def x_app(row, app):
    if app.x_server is None:
        pytest.skip(f"{row.name}: the program is no X11 client here")
    return app


def test_window_as_the_window_manager_sees_it(row, x_app):
    app = x_app
    size = tuple(round(side * row.scale) for side in WINDOW_SIZE)
    hints = app.window.get_wm_normal_hints()
    assert (hints.min_width, hints.min_height) == size, "minimum size hint"
    assert (hints.max_width, hints.max_height) == size, "maximum size hint"
    extents = app.property("_NET_FRAME_EXTENTS")
    assert extents in (None, [0, 0, 0, 0]), f"frame extents {extents}"
    assert app.window.get_geometry().depth == 32, "native surface with an alpha channel"


def test_switch_keeps_the_native_window(row, x_app):
    """The switch neither unmaps nor re-creates the window; a full repaint after it (the
    window mapped again) does not lay the picture over the previous frame."""
    app = x_app
    server = app.x_server
    listener = Listener(server.display_name, app.window.id, X.StructureNotifyMask)
    switch(app, "release", "after the switch")
    app.fence()
    assert listener.count(X.UnmapNotify) == 0, "the window was unmapped during the switch"
    listener.close()
    assert server.windows_of(app.pid) == [app.window], "the switch made a new native window"
    app.map_again()
    app.wait_shown(5)
    if not row.closes:
        # No window manager gives the window the focus back, and the toolkit reads the loss
        # of the focus from the unmap a little late: a press in between would be followed by
        # it, which lets the button up again, and the click would do nothing. The focus goes
        # back as a window manager gives it, and the program has read that before the click.
        app.window.set_input_focus(X.RevertToPointerRoot, X.CurrentTime)
        server.x.sync()
        app.fence()
    expect_colour(app, "after a full repaint: still the picture over the desktop",
                  switched_colour(app))
    exits_with_zero(app, "button")


def expected_shortfall(row, kwin_keeps_selection):
    """The line where nothing blends: what is missing, and the window manager's own switch
    for compositing where it has one."""
    if kwin_keeps_selection:
        why = "KWin does not composite on X screen 0 (its compositing is off)"
    else:
        why = "no compositing manager runs on X screen 0 (nobody owns _NET_WM_CM_S0)"
    remedy = {
        "KWin": "turn on KWin's compositing (Alt+Shift+F12 toggles it)",
        "Xfwm4": "turn on xfwm4's compositor (Window Manager Tweaks, Compositor, or "
                 "xfconf-query -c xfwm4 -p /general/use_compositing -s true)",
    }.get(row.window_manager, "start a compositing manager, for instance picom or xcompmgr")
    return f"{why}; {remedy}"


@pytest.mark.parametrize("route", ["button", "release"])
def test_switch_says_when_the_desktop_cannot_show(row, x_app, route):
    """Where nothing composites the window's screen, the switch says so in one line that
    names what to start or turn on; where something does, it says nothing. KWin 6 keeps the
    compositing selection with its compositing off, and says so over the session bus. The
    line follows the switched frame. The second activation adds no line and ends the program
    as ever."""
    app = x_app
    kwin_keeps_selection = not row.blends and app.x_server.compositing()
    switch(app, route, "after the switch")
    app.fence()
    if not row.blends:
        wait_for(lambda: CANNOT_SHOW.findall(app.output()), "the line after the switch")
    lines = CANNOT_SHOW.findall(app.output())
    if row.blends:
        assert lines == [], "a line where a compositing manager runs"
    else:
        assert lines == [expected_shortfall(row, kwin_keeps_selection)]
    exits_with_zero(app, route)
    assert CANNOT_SHOW.findall(app.output()) == lines, "the second activation printed again"


def test_compositor_started_after_the_program(row, session, x_app):
    """A compositing manager that starts after the program, before the switch, blends the
    window from the switch on, and the program says nothing: it looks at the switch."""
    app = x_app
    if row.blends or row.system != "X11":
        pytest.skip(f"{row.name}: a compositor runs here from the start")
    if app.x_server.compositing():
        pytest.skip(f"{row.name}: the window manager owns _NET_WM_CM_S0, so no other "
                    "compositing manager can start")
    compositor = session.processes.spawn("late-xcompmgr", ["xcompmgr"], session.own_environment)
    try:
        wait_for(app.x_server.compositing, "xcompmgr to own _NET_WM_CM_S0")
        expect_colour(app, "before the switch, with the compositor", OPAQUE)
        activate(app, "button")
        desktop = session.desktop_image.getpixel(app.to_screen(BARE_PICTURE))
        expect_colour(app, "after the switch: the desktop shows through", switched(True, desktop))
        app.fence()
        assert CANNOT_SHOW.findall(app.output()) == [], "a line though a compositor runs"
        exits_with_zero(app, "button")
    finally:
        stop(compositor)


# _NET_WM_MOVERESIZE_MOVE, and the left button.
MOVE, LEFT = 8, 1


def test_left_drag_handed_to_the_window_manager(row, x_app):
    """Where the window manager moves the window (Xwayland), the program hands a left drag
    over on its first motion with the left button alone held, at the press's point (where
    the move began), and never on the bare press; the window follows the pointer from
    there."""
    app = x_app
    if row.moves_itself:
        pytest.skip(f"{row.name}: the program moves its window itself")
    session = app.session
    server = app.x_server
    listener = Listener(server.display_name, server.root.id, X.SubstructureNotifyMask)
    move_resize = server.atom("_NET_WM_MOVERESIZE")

    def handed_over():
        listener.read()
        return [list(event.data[1][:4]) for event in listener.events
                if event.type == X.ClientMessage and event.client_type == move_resize]
    try:
        x, y = app.to_screen(BARE_PICTURE)
        app.point_at(BARE_PICTURE)
        press(app, "left")
        assert handed_over() == [], "the drag was handed over on the bare press"
        first = (x + 10, y + 7)
        session.move(*first)
        app.fence()
        assert wait_for(handed_over, "the program's _NET_WM_MOVERESIZE", 3) == \
            [[x, y, MOVE, LEFT]], "handed over elsewhere, or not as a move"
        # The window manager follows the pointer from when it has read the request, a little
        # after the program sent it (KWin).
        pointer = step_until(app, first, lambda before, _: app.position() != before, 4)
        assert pointer is not None, "the window manager never followed the pointer"
        origin = app.position()
        session.move(pointer[0] + 40, pointer[1] + 30)
        session.fence()
        expect_position(app, (origin[0] + 40, origin[1] + 30), "the window manager's move",
                        tolerance=2)
        assert handed_over() == [[x, y, MOVE, LEFT]], "handed over twice"
    finally:
        session.release("left")
        listener.close()
    park(session)
    switch(app, "release", "switched after the drag")


def test_destroyed_by_another_client_exits_with_zero(x_app):
    # As xdotool's windowclose does, or a misbehaving client: the program must not live on
    # without a window.
    x_app.window.destroy()
    x_app.x_server.x.sync()
    assert x_app.wait_exit() == 0


def to_logical(value, scale):
    # The toolkit rounds halves away from zero; on the screen everything is positive.
    return math.floor(value / scale + 0.5)


class Model:
    """What the program must do under the storm. The first press of a gesture picks who
    gets the gesture's events: the push button if it is over the button, else the window.
    A left press the window gets records where in the window the pointer is; a move with
    the left button alone held puts that point under the pointer. The button clicks on a
    left release over it after a left press on it; any right release activates (the button
    passes it on to the window). The first activation switches, the second ends the
    program. The toolkit applies the rule in its own, scaled pixels."""

    def __init__(self, position, scale, face):
        self.position = position
        self.scale = scale
        self.face = face
        self.offset = (0, 0)
        self.held = set()
        self.grabber = None
        self.button_down = False
        self.activations = 0

    def on_button(self, pointer, margin=0):
        x, y = pointer[0] - self.position[0], pointer[1] - self.position[1]
        return self.face[0] - margin <= x < self.face[2] + margin \
            and self.face[1] - margin <= y < self.face[3] + margin

    def near_button_edge(self, pointer):
        return self.on_button(pointer, 2) and not self.on_button_inside(pointer)

    def on_button_inside(self, pointer):
        x, y = pointer[0] - self.position[0], pointer[1] - self.position[1]
        return self.face[0] + 2 <= x < self.face[2] - 2 and self.face[1] + 2 <= y < self.face[3] - 2

    def press(self, button, pointer):
        if not self.held:
            self.grabber = "button" if self.on_button_inside(pointer) else "window"
        self.held.add(button)
        if button == "left":
            if self.grabber == "button":
                self.button_down = True
            else:
                self.offset = tuple(to_logical(p, self.scale) - to_logical(w, self.scale)
                                    for p, w in zip(pointer, self.position))

    def release(self, button, pointer):
        self.held.discard(button)
        if button == "right":
            self.activations += 1
        elif button == "left" and self.button_down:
            self.button_down = False
            if self.on_button_inside(pointer):
                self.activations += 1
        if not self.held:
            self.grabber = None

    def move(self, pointer):
        if self.grabber == "window" and self.held == {"left"}:
            self.position = tuple(math.floor((to_logical(p, self.scale) - o) * self.scale + 0.5)
                                  for p, o in zip(pointer, self.offset))


def storm_action(chance, model):
    """The next step's kind: a move, a move onto the push button, a press or a release."""
    action = chance.choice(["move"] * 4 + ["to the button"] + ["press"] * 2 + ["release"] * 2)
    if action == "to the button" and model.grabber == "window" and model.held == {"left"}:
        action = "move"
    # While the push button holds a press the pointer stays on it (a press taken off the
    # button is a check of its own).
    if action == "move" and model.grabber == "button":
        action = "to the button"
    return action


def storm_target(chance, model, action, app, size, face):
    """Where a move goes: anywhere around the window, or onto the push button; a dragged
    window stays on the screen, within the pointer's reach, and off its edges, where window
    managers snap and hold windows of their own accord."""
    width, height = size
    if action == "move":
        target = (model.position[0] - 40 + chance.randrange(width + 80),
                  model.position[1] - 40 + chance.randrange(height + 80))
    else:
        target = (model.position[0] + chance.randrange(face[0] + 3, face[2] - 3),
                  model.position[1] + chance.randrange(face[1] + 3, face[3] - 3))
    screen = app.session.size
    if model.grabber == "window" and model.held == {"left"}:
        grip = [round(offset * app.scale) for offset in model.offset]
        target = (min(max(target[0], grip[0] + EDGE), screen[0] - width + grip[0] - EDGE),
                  min(max(target[1], grip[1] + EDGE), screen[1] - height + grip[1] - EDGE))
    return (min(max(target[0], 0), screen[0] - 1), min(max(target[1], 0), screen[1] - 1))


def storm_press(chance, model, pointer, step, size):
    """The button a press step presses, or None where this press would test something else
    than the drag rule, or end the storm too early."""
    button = chance.choices(list(BUTTON_NUMBERS), [6, 3, 1])[0]
    x, y = pointer[0] - model.position[0], pointer[1] - model.position[1]
    over_window = 0 <= x < size[0] and 0 <= y < size[1] and not model.near_button_edge(pointer)
    if button in model.held or not over_window:
        return None
    if model.grabber == "button" and not model.on_button_inside(pointer):
        return None
    # Only a left press makes the push button the gesture's receiver (it passes other
    # buttons on to the window).
    if not model.held and model.on_button_inside(pointer) and button != "left":
        return None
    # At most one activation before the storm's last steps, so that it goes on long enough;
    # a right button held while the button clicks would be a second.
    if model.activations and step < 350 and (
            button == "right" or not model.held and model.on_button_inside(pointer)):
        return None
    if button == "right" and model.grabber == "button":
        return None
    return button


def storm_release(chance, model, pointer):
    """The button a release step lets go of, or None (a left release on the push button's
    edge, where the toolkit and the model may differ by a pixel)."""
    button = chance.choice(sorted(model.held))
    if button == "left" and model.button_down and model.near_button_edge(pointer):
        return None
    return button


def test_storm_of_input_follows_the_model(row, x_app):
    """Seeded presses and releases of all three buttons over the picture, the group boxes
    and the push button, and moves anywhere: after every step the window must be exactly
    where the model puts it and keep its size; the first activation must switch it and the
    second end it with 0. Where the window manager moves windows itself now and then, the
    storm could not tell its moves from the program's: it is skipped there, saying why."""
    if not row.moves_itself:
        pytest.skip(f"{row.name}: the compositor moves the window, not the program")
    if row.moves_windows_unasked:
        pytest.skip(f"{row.name}: {row.moves_windows_unasked}")
    app = x_app
    session = app.session
    seed = int(os.environ.get("VELLUMBRA_STORM_SEED", "20261221"))
    print(f"X storm seed {seed} (replay with VELLUMBRA_STORM_SEED={seed})")
    chance = random.Random(seed)
    size = tuple(app.rect()[2:])
    face = [round(value * app.scale) for value in BUTTON_FACE]
    model = Model(app.position(), app.scale, face)
    pointer = session.pointer_position
    places = {model.position}
    seen = {"right release": 0, "button click": 0}

    for step in range(400):
        action = storm_action(chance, model)
        before = model.activations
        if action in ("move", "to the button"):
            pointer = storm_target(chance, model, action, app, size, face)
            session.move(*pointer)
            model.move(pointer)
        elif action == "press":
            button = storm_press(chance, model, pointer, step, size)
            if button is None:
                continue
            session.press(button)
            model.press(button, pointer)
        elif model.held:
            button = storm_release(chance, model, pointer)
            if button is None:
                continue
            session.release(button)
            model.release(button, pointer)
        if model.activations > before:
            seen["right release" if action == "release" and button == "right"
                 else "button click"] += 1
        if model.activations == 2:
            session.release_all()
            assert app.wait_exit() == 0, f"the second activation, at storm step {step}"
            break
        expect_position(app, model.position, f"storm step {step} ({action}, "
                        f"{sorted(model.held)} held, {model.grabber} has them)", tolerance=0)
        assert app.running(), f"the program ended at storm step {step}"
        places.add(model.position)
        if model.activations == 1 and model.activations > before:
            expect_colour(app, f"switched at storm step {step}", switched_colour(app))
    else:
        session.release_all()
        park(session)
        assert settled_position(app) == model.position, "the window moved after the storm"
        assert tuple(app.rect()[2:]) == size, "the storm changed the window's size"
        want = OPAQUE if model.activations == 0 else switched_colour(app)
        expect_colour(app, "after the storm", want)
    # A storm that never drags, or never activates, would prove nothing about the model.
    print(f"the storm dragged the window to {len(places)} places; activations: {seen}")
    assert len(places) > 10, f"the storm dragged the window to only {len(places)} places"
    assert model.activations >= 1, "the storm never activated the program"

"""What a person sees the program do, checked on the real screen of every row of the
table (rows.py): the window, the switch to a translucent background, every route to the
exit, the drag, what must change nothing, staying above, the close command and the
toolkit's options. Each behaviour is written once; where a row cannot give it, the check
expects what that row shows instead."""


import pytest

from drive import (click, exits_with_zero, expect_caption, expect_colour, expect_position,
                   moved_to, park, press, settled_position, start_compositor_move, step_until,
                   still_shows, switch, switched_colour, take_pictures)
from harness import (AREAS, BARE_PICTURE, BUTTON, BUTTON_FACE, CAPTIONS, MESA, OPAQUE,
                     WINDOW_SIZE, wait_for, window_crop)

DRAG = (60, 40)
COVER = (255, 0, 0)


def crop(app, box):
    return window_crop(app.session.screenshot(), app.position(), box, app.scale)


def test_window_as_shown(row, app):
    """Its size, no frame around it and the picture to its very corners."""
    x, y, width, height = app.rect()
    size = tuple(round(side * row.scale) for side in WINDOW_SIZE)
    assert (width, height) == size
    expect_colour(app, "the picture reaches the corners", OPAQUE,
                  {"top left": (1, 1), "bottom right": (398, 198)})
    # What the screen shows just beside the window: the blue desktop (or a compositor's
    # shadow of it), no frame.
    beside = (x + width // 2, y - 10 if y >= 10 else y + height + 10)
    seen = app.session.screenshot().getpixel(beside)
    assert seen[0] < 16 and seen[1] < 16 and seen[2] > 32, f"a frame around the window: {seen}"


def test_starts_without_the_opengl_stack(row, app):
    """The window draws with the raster engine only: the toolkit loads none of Mesa's OpenGL
    drivers for it, and says nothing about it. Only a user who names the toolkit's EGL
    platform for Wayland (`wayland-egl`) gets the stack, as asked."""
    loaded = app.libraries(MESA)
    if row.platform == "wayland-egl":
        assert loaded != [], "the wayland-egl platform without EGL"
    else:
        assert loaded == [], f"Mesa's OpenGL stack in the program: {loaded}"
    warnings = [line for line in app.output().splitlines() if line.startswith("qt.")]
    assert warnings == [], f"the toolkit warned at start-up: {warnings}"


@pytest.mark.parametrize("route", ["release", "button"])
def test_switch_lets_the_desktop_show_through(row, app, route):
    expect_colour(app, "before the switch, opaque", OPAQUE)
    expect_caption(app, CAPTIONS[0])
    place = app.rect()
    app.point_at(BUTTON if route == "button" else BARE_PICTURE)
    # Pressed, not yet released: no switch.
    press(app, "left" if route == "button" else "right")
    still_shows(app, f"{route}: pressed, not released", OPAQUE)
    app.session.release("left" if route == "button" else "right")
    park(app.session)
    expect_colour(app, "after the switch, the desktop shows through", switched_colour(app))
    expect_caption(app, CAPTIONS[1])
    assert app.rect() == place, "the switch moved or resized the window"
    assert app.running(), "the first activation ended the program"
    exits_with_zero(app, route)


@pytest.mark.parametrize("first, second", [("button", "button"), ("button", "release"),
                                           ("release", "button"), ("release", "release")])
def test_second_activation_exits_with_zero(app, first, second):
    switch(app, first, "after the first activation")
    assert app.running(), "the first activation ended the program"
    exits_with_zero(app, second)


def test_button_released_off_it_does_not_switch(app):
    """A press on the button that the pointer takes off it before the release is no click,
    as with any push button."""
    app.point_at(BUTTON)
    press(app, "left")
    app.session.move(*app.to_screen((200, 100)))
    app.session.release("left")
    park(app.session)
    still_shows(app, "button pressed, released off it", OPAQUE)
    switch(app, "release", "the right release still switches")


def test_other_input_changes_nothing(row, app):
    place = app.position()
    for point in (BARE_PICTURE, AREAS["group box 2"], BUTTON):
        click(app, point, "middle")
    steps = [click(app, point, "left") for point in (BARE_PICTURE, AREAS["group box 1"])]
    park(app.session)
    if row.moves_itself:
        assert settled_position(app) == place, "middle and left clicks moved the window"
    else:
        # A left press hands a move to the compositor on Wayland, which ends it on the
        # release: a click moves the window only as far as that move left it.
        want = tuple(p + sum(step[i] for step in steps) for i, p in enumerate(place))
        app.fence()
        assert moved_to(app, want, 0), f"expected at {want}, moved from {place} to " \
            f"{app.position()}"
    still_shows(app, "after middle and left clicks", OPAQUE)
    assert app.running()


def drag(app, start, delta, steps=6):
    """A left drag from a point of the window by delta; returns where the window must end
    up: moved by the pointer's whole way from the press where the row's drag follows from
    there (the program's own moves, or a window manager told where the press was), by the
    pointer's way from where the compositor follows it otherwise, and where the pointer
    ends."""
    session = app.session
    x, y = app.to_screen(start)
    origin = app.position()
    if app.row.drags_from_press:
        app.point_at(start)
        press(app, "left")
        pointer = (x, y)
    else:
        pointer, origin = start_compositor_move(app, x, y)
    for step in range(1, steps + 1):
        session.move(x + delta[0] * step // steps, y + delta[1] * step // steps)
    session.fence()
    end = (x + delta[0], y + delta[1])
    return (origin[0] + end[0] - pointer[0], origin[1] + end[1] - pointer[1]), end


def expect_drag_end(app, end, want, what, tolerance):
    """The window ends up at want. A window manager moves it only on pointer motions after
    it has read the program's request (KWin reads it a little after it was sent): there the
    hand rests at the drag's end trembling by a pixel, as a hand does, until the window is
    where the press puts it."""
    if app.row.moves_itself:
        expect_position(app, want, what, tolerance)
        return
    if step_until(app, end, lambda before, pointer: moved_to(app, want, tolerance), 3) is None:
        pytest.fail(f"{what}: expected the window at {want}, saw {app.position()}")
    # The hand comes to rest where the drag ends.
    app.session.move(*end)
    app.session.fence()
    expect_position(app, want, what, tolerance)


def drag_tolerance(row):
    """How far off the window may end up: where the program moves itself, by the exact
    movement (but for a scaled screen's rounding); a window manager's move from the press
    may round by a pixel, a compositor that follows from its own start by two."""
    if row.moves_itself:
        return None
    return 1 if row.drags_from_press else 2


@pytest.mark.parametrize("area", AREAS)
def test_left_drag_moves_the_window(row, app, area):
    want, end = drag(app, AREAS[area], DRAG)
    tolerance = drag_tolerance(row)
    expect_drag_end(app, end, want, f"a drag over {area}", tolerance)
    app.session.release("left")
    park(app.session)
    assert moved_to(app, settled_position(app), 0) and moved_to(app, want, tolerance), \
        "moved after the release"
    # No drag is left behind: the pointer alone moves nothing.
    after = app.position()
    app.session.move(*app.to_screen((50, 50)))
    park(app.session)
    app.fence()
    assert app.position() == after, "the window followed the pointer with no button held"
    switch(app, "release", "switched after the drag")
    exits_with_zero(app, "release")


def test_second_drag_moves_the_window_again(row, app):
    """Each left drag of a run moves the window, the second as the first: where the window
    manager takes a drag over, the program hands over each one anew."""
    tolerance = drag_tolerance(row)
    for which, delta in (("first", DRAG), ("second", (-DRAG[0], DRAG[1] // 2))):
        want, end = drag(app, BARE_PICTURE, delta)
        expect_drag_end(app, end, want, f"the {which} drag", tolerance)
        app.session.release("left")
        park(app.session)
        assert moved_to(app, settled_position(app), 0) and moved_to(app, want, tolerance), \
            f"moved after the {which} drag's release"
    exits_with_zero(app, "release", "release")


def test_right_held_before_left_blocks_the_drag(app):
    session = app.session
    place = app.position()
    x, y = app.to_screen(BARE_PICTURE)
    app.point_at(BARE_PICTURE)
    press(app, "right")
    press(app, "left")
    session.move(x - 50, y + 50)
    assert settled_position(app) == place, "left and right held moved the window"
    session.release("right")
    expect_colour(app, "left and right held, right released: switched", switched_colour(app))
    session.release("left")
    park(session)
    assert app.running()
    exits_with_zero(app, "release")


def test_middle_button_pauses_a_left_drag(row, app):
    if not row.moves_itself:
        pytest.skip(f"{row.name}: the compositor owns a left drag from its start, and the "
                    "program sees no middle press during it")
    session = app.session
    start = app.position()
    x, y = app.to_screen(BARE_PICTURE)
    app.point_at(BARE_PICTURE)
    press(app, "left")
    session.move(x + 30, y + 20)
    expect_position(app, (start[0] + 30, start[1] + 20), "the drag before the middle press")
    press(app, "middle")
    session.move(x + 60, y + 40)
    paused = settled_position(app)
    assert moved_to(app, (start[0] + 30, start[1] + 20)), \
        f"the window followed with the middle button held too: now at {paused}"
    session.release("middle")
    # A middle click here records nothing: only a left press says which point of the window
    # is held.
    press(app, "middle")
    session.release("middle")
    session.move(x + 70, y + 50)
    # The left button alone again: the same point of the window comes back under the pointer.
    expect_position(app, (start[0] + 70, start[1] + 50), "the drag after the middle release")
    session.release("left")
    park(session)
    exits_with_zero(app, "release", "release")


def test_stays_above_a_window_raised_over_it(row, start_app):
    """Where a window manager keeps the window above, a window raised over it stays below
    it (drawn through it where a compositor fades the window that lost the focus). Where
    none does, a window opened later covers it."""
    first = start_app()
    session = first.session
    x, y, width, height = first.rect()
    if row.covers:
        # Over the right half of the window and beyond it, where the screen shows whether
        # the new window is there.
        session.cover(x + width // 2, y + height // 4, width, height, COVER)
        outside = (x + width + 20, y + height // 2)
        wait_for(lambda: session.screenshot().getpixel(outside) == COVER,
                 "the window raised over the program to show")
        covered = COVER
    else:
        # No windows of the suite's own here: a second program, opaque, opened over the
        # first one, switched, at the same place (sway centres floating windows).
        switch(first, "release", "the first window switched")
        second = start_app("-style", "Windows")
        assert second.rect() == first.rect(), "the second window opened elsewhere"
        covered = OPAQUE
    opacity = row.inactive_opacity
    above = OPAQUE if covered == COVER else switched_colour(first)
    faded = tuple(round(opacity * a + (1 - opacity) * b) for a, b in zip(above, covered))
    want = faded if row.keeps_above else covered
    what = "raised over, still above" if row.keeps_above else "covered by a later window"
    expect_colour(first, what, want, {"bare picture": BARE_PICTURE})
    still_shows(first, what, want)
    # What it asks of the window manager; sway's Xwayland window manager keeps no state of
    # this kind.
    if first.x_server is not None and row.keeps_above:
        state = first.property("_NET_WM_STATE") or []
        assert first.x_server.atom("_NET_WM_STATE_ABOVE") in state, "asks to be kept above"


def test_close_command(row, start_app):
    """The window manager's (compositor's) close command, as a task bar or a key sends it,
    ends the program with 0; without a window manager nobody carries it out. Toolkit
    options reach the toolkit: the two styles draw the button differently."""
    faces = {}
    for style in ("Fusion", "Windows"):
        app = start_app("-style", style)
        faces[style] = crop(app, BUTTON_FACE)
        app.session.close(app.pid)
        if row.closes:
            assert app.wait_exit() == 0, f"-style {style}, closed"
        else:
            still_shows(app, "no window manager to close it", OPAQUE)
            assert app.running()
            exits_with_zero(app, "release", "release")
    assert faces["Fusion"] != faces["Windows"], "-style Fusion and -style Windows look the same"


TOOLKIT_OPTIONS = {
    # The platform and the X display as toolkit options, with nothing in the environment to
    # fall back on. Off X11 the toolkit leaves `-display` with its value to the program,
    # which must take both.
    "platform and display": ("-platform", "-display"),
    # An unknown style: the toolkit says so and falls back to its default.
    "unknown style": ("-style", "none-such"),
}


@pytest.mark.parametrize("case", TOOLKIT_OPTIONS)
def test_toolkit_options_with_their_values(session, start_app, case):
    """The program starts and shows its window with toolkit options and their values."""
    environment = session.environment()
    if case == "platform and display":
        arguments = ["-platform", environment.pop("QT_QPA_PLATFORM"),
                     "-display", environment.pop("DISPLAY", ":0")]
    else:
        arguments = list(TOOLKIT_OPTIONS[case])
    app = start_app(*arguments, environment=environment)
    expect_colour(app, f"started with {arguments}", OPAQUE)
    if case == "unknown style":
        assert "invalid style override 'none-such'" in app.output()
    exits_with_zero(app, "release", "release")


def test_pictures_over_a_patterned_desktop(row, output, app):
    """The window with some desktop around it before and after the switch, as the README and
    the gallery show it."""
    take_pictures(app, output / "pictures" / row.name)
    exits_with_zero(app, "release")


def report(app, moment):
    """The program's report (--report) at that moment, as names and values, once it is out:
    it is written whole, from "report: MOMENT" to "blends: ..."."""
    def read():
        lines = app.output().splitlines()
        if f"report: {moment}" not in lines:
            return None
        facts = {}
        for line in lines[lines.index(f"report: {moment}") + 1:]:
            name, _, value = line.partition(": ")
            facts[name] = value
            if name == "blends":
                return facts
        return None
    return wait_for(read, f"the program's report once {moment}")


def test_report_says_where_it_runs(row, start_app):
    """With --report the program says, once its window is shown and again after the switch,
    what a person pastes into a bug report: the row's platform and scale, an alpha channel,
    on X11 the window manager and the compositing manager by name and whether the X server is
    Xwayland, and whether anything blends the window."""
    app = start_app("--report")
    shown = report(app, "shown")
    switch(app, "release", "after the switch")
    switched = report(app, "switched")
    for moment, facts in (("shown", shown), ("switched", switched)):
        expected = {"platform": row.platform, "scale": f"{row.scale:g}", "alpha channel": "yes",
                    "blends": "yes" if row.blends else "no"}
        if row.system != "Wayland":
            expected.update({
                "xwayland": "yes" if row.system == "Xwayland" else "no",
                "window manager": row.window_manager or "none",
                "compositing manager": row.compositing_manager or "none"})
            # KWin 6 keeps the compositing selection with its compositing off; KWin 5 gives
            # it up.
            if row.window_manager == "KWin" and not row.blends \
                    and facts.get("compositing manager") == "KWin":
                expected.update({"compositing manager": "KWin", "kwin compositing": "no"})
        else:
            assert "window manager" not in facts, f"X11 facts on Wayland: {facts}"
        seen = {name: facts.get(name) for name in expected}
        assert seen == expected, f"the report once {moment}"
    exits_with_zero(app, "release")

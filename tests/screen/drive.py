"""How the checks drive the program on any row: clicks as a hand makes them, each press
read by the program before its release, drags by the program's own moves or by the
compositor's, colours read back from the screen, and "nothing happens" proven by a fence."""

import math
import subprocess
import time

import pytest

from PIL import Image, ImageChops

from harness import (AREAS, BARE_PICTURE, BUTTON, BUTTON_FACE, CAPTION, OPAQUE, WINDOW_SIZE,
                     TimedOut, desktop_pattern, file_name, near, record_retry, suite_client,
                     switched, wait_for, window_crop)

# How long the screen must go on showing the same after a fence: the fence proves the
# program has handled the input; this covers the frame it would then paint.
PAINT_HOLD = 0.25

# How much of the caption's ink may differ from the reference (anti-aliasing over another
# background): a caption with other letters differs in far more.
CAPTION_SLACK = 0.1


def park(session):
    """The pointer off the window, where the screen is read (some screenshots paint the
    cursor)."""
    session.move(session.size[0] - 24, session.size[1] - 28)


def wait_window_gone(session, rect, timeout=5.0):
    """Returns once the screen shows the desktop where a window was (x, y, width, height):
    a compositor may animate a closed window out after its program has ended, and on mutter
    the next window is found as what differs from the desktop. Only that area is compared:
    some screenshots paint the cursor."""
    x, y, width, height = rect
    box = (x, y, x + width, y + height)
    want = session.desktop_image.crop(box)

    def gone():
        seen = session.screenshot().crop(box).convert(want.mode)
        return ImageChops.difference(seen, want).getbbox() is None
    wait_for(gone, "the last window to leave the screen", timeout)


def switched_colour(app):
    colour = app.session.desktop_image.getpixel(app.to_screen(BARE_PICTURE))
    return switched(app.row.blends, colour)


def fail_showing(app, image, message, name):
    """Fails with message, keeping the screenshot that showed it beside the session's logs."""
    shot = app.session.folder / f"{file_name(name)}.png"
    image.save(shot)
    pytest.fail(f"{message} (screenshot {shot})")


def expect_colour(app, name, want, areas=AREAS, timeout=3.0):
    """Polls the screen until every area shows want; fails naming what each area shows and
    keeping the screenshot."""
    seen = {}
    last = []

    def matches():
        image = app.session.screenshot()
        last[:] = [image]
        seen.update({area: app.pixel(point, image) for area, point in areas.items()})
        return all(near(colour, want) for colour in seen.values())
    try:
        wait_for(matches, name, timeout)
    except TimedOut:
        fail_showing(app, last[0], f"{name}: expected {want} in each area, saw {seen}", name)


def still_shows(app, name, want, point=(200, 100)):
    """Nothing happened: once the program has handled all input so far, the screen goes on
    showing want (read between the group boxes, away from where the checks put the
    pointer: some screenshots paint the cursor)."""
    app.fence()
    deadline = time.monotonic() + PAINT_HOLD
    while True:
        image = app.session.screenshot()
        seen = app.pixel(point, image)
        if not near(seen, want):
            fail_showing(app, image, f"{name}: expected {want} at {point}, saw {seen}", name)
        if time.monotonic() > deadline:
            return
        time.sleep(0.05)


def ink(image, threshold=110):
    """The caption's text: the dark pixels of a picture of it."""
    return {(x, y) for x in range(image.width) for y in range(image.height)
            if sum(image.getpixel((x, y))[:3]) < 3 * threshold}


def caption_reference(app, text, style="Fusion"):
    """The button with that caption drawn in memory by the toolkit, in the same style, at the
    same scale and with the same fonts: connected to the same display, which tells the
    toolkit its resolution (it shows no window)."""
    helper = suite_client("caption")
    path = app.session.folder / f"caption-{file_name(text)}-{style}-{app.scale}.png"
    if not path.exists():
        environment = dict(app.session.environment(), QT_SCALE_FACTOR=str(app.scale))
        if app.row.dpi:
            # The X resources' resolution gives the scale: the toolkit scales by it itself
            # (Qt 5 only when asked to), as the program does.
            environment.update(QT_SCALE_FACTOR="1", QT_ENABLE_HIGHDPI_SCALING="1",
                               QT_SCALE_FACTOR_ROUNDING_POLICY="PassThrough")
        subprocess.run([helper, str(path), text, "-style", style], env=environment,
                       check=True, capture_output=True)
    with Image.open(path) as image:
        return image.convert("RGB")


def expect_caption(app, text, timeout=3.0):
    """The button shows that text: the ink of the middle of its caption on the screen is
    the ink of the same caption drawn in memory, but for a few pixels of anti-aliasing."""
    reference = caption_reference(app, text)
    box = tuple(round((c - o) * app.scale) for c, o in zip(CAPTION, BUTTON_FACE[:2] * 2))
    want = ink(reference.crop(box))
    seen = {}

    def matches():
        shot = window_crop(app.session.screenshot(), app.position(), CAPTION, app.scale)
        got = ink(shot)
        seen["differing"] = len(want ^ got)
        seen["shot"] = shot
        return len(want ^ got) <= CAPTION_SLACK * len(want)
    try:
        wait_for(matches, f"the caption {text!r}", timeout)
    except TimedOut:
        fail_showing(app, seen["shot"], f"the button does not read {text!r}: "
                     f"{seen['differing']} of {len(want)} ink pixels differ from the reference",
                     f"caption-seen-{text}")


def press(app, button):
    """Presses a button and returns once the program has read the press. Now and then sway
    1.7 hands a fresh window no press at all (the protocol log shows none): a person would
    click again, and so does this, and every such retry is counted and reported."""
    session = app.session
    if not app.native_wayland:
        session.press(button)
        app.fence()
        return
    for attempt in range(3):
        read = app.presses_read(button)
        session.press(button)
        try:
            wait_for(lambda: app.presses_read(button) > read, f"the {button} press", 2)
            return
        except TimedOut:
            session.release(button)
            record_retry(session.folder, f"the {button} press "
                         f"{attempt + 1} never reached the program; pressed again")
    pytest.fail(f"three {button} presses in a row never reached the program")


def click(app, point, button):
    """A click as a person makes it: pointed, pressed, read, released. Where a left press
    over the window hands a move to the compositor, the release comes once the compositor
    has the move, as after a person's click (released before, the move would start after
    the release and hold the pointer). Returns how far the compositor's move, if it had
    one, leaves the window moved."""
    if button == "left" and app.native_wayland and not app.row.moves_itself \
            and point != BUTTON:
        x, y = app.to_screen(point)
        place = app.position()
        (px, py), (wx, wy) = start_compositor_move(app, x, y)
        app.session.move(x, y)
        app.session.release(button)
        # The window follows the pointer's way back to the press, but where the row's
        # compositor takes no motion back to the start for a move. On a loaded machine the
        # compositor may take the move over only at the step away, and follow the step back.
        back = (x - px, y - py) if app.row.follows_back_to_start else (0, 0)
        return (wx + back[0] - place[0], wy + back[1] - place[1])
    app.point_at(point)
    press(app, button)
    app.session.release(button)
    return (0, 0)


def activate(app, route):
    if route == "button":
        click(app, BUTTON, "left")
    else:
        click(app, BARE_PICTURE, "right")
    park(app.session)


def switch(app, route, what="after the switch"):
    """The first activation: the picture then shows the desktop through it."""
    activate(app, route)
    expect_colour(app, what, switched_colour(app))


def exits_with_zero(app, *routes):
    """The activations by each route in turn, after which the program has ended with 0."""
    for route in routes:
        activate(app, route)
    assert app.wait_exit() == 0


def slack(app):
    """How far a position may be off: a scaled screen rounds the toolkit's pixels to its own."""
    return 0 if app.scale == 1 else math.ceil(app.scale)


def moved_to(app, want, tolerance=None):
    tolerance = slack(app) if tolerance is None else tolerance
    return all(abs(a - b) <= tolerance for a, b in zip(app.position(), want))


def expect_position(app, want, what, tolerance=None):
    try:
        wait_for(lambda: moved_to(app, want, tolerance), what, 3)
    except TimedOut:
        pytest.fail(f"{what}: expected the window at {want}, saw {app.position()}")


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


def step_until(app, point, followed, timeout, settle=0.3):
    """1 px steps from point and back, each fenced, until followed(position before the step,
    pointer) holds within settle seconds of one: a window manager or compositor follows the
    pointer only from when it has read the program's request. Returns where the pointer is
    then, or None after timeout."""
    pointer = point
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        before = app.position()
        pointer = (point[0] + 1, point[1]) if pointer == point else point
        app.session.move(*pointer)
        app.session.fence()
        try:
            wait_for(lambda: followed(before, pointer), "the window to follow", settle)
            return pointer
        except TimedOut:
            continue
    return None


def start_compositor_move(app, x, y):
    """A left press at x,y that the compositor turns into its own move; returns the pointer
    and window positions from which the window follows the pointer. The program asks for
    the move on the press (Wayland) or on the first motion (Xwayland), and the compositor
    follows only from when it has the request: 1 px steps go on until the window follows
    one. Now and then sway 1.7 takes such a move over and yet never moves the window: a
    person would let go and press again, and so does this, and counts it."""
    session = app.session
    for attempt in range(3):
        session.move(x + 1, y)
        session.move(x, y)
        app.fence((x - app.rect()[0], y - app.rect()[1]))
        press(app, "left")
        pointer = step_until(app, (x, y), lambda before, pointer: app.position()[0]
                             == before[0] + (1 if pointer[0] > x else -1), 4)
        if pointer is not None:
            return pointer, app.position()
        session.release("left")
        record_retry(session.folder, "the compositor did not move the "
                     f"window on left press {attempt + 1}; pressed again")
    pytest.fail("three moves in a row handed to the compositor never moved the window")


def take_pictures(app, folder, margin=24, desktop=None):
    """The window with a margin of desktop around it, over the desktop (by default the
    patterned one), before the switch (folder/opaque.png) and after the button switched it
    (folder/translucent.png): the pictures of the README, the gallery and script/run."""
    session = app.session
    folder.mkdir(parents=True, exist_ok=True)
    session.set_desktop(desktop or desktop_pattern(session.size))
    box = (0, 0) + WINDOW_SIZE
    expect_colour(app, "over the pattern, opaque", OPAQUE)
    # The compositor has drawn the new desktop around the window too.
    x, y, width, height = app.rect()
    around = [(x + dx, y + dy) for dx, dy in ((-margin // 2, height // 2), (width // 2, -10),
                                              (width + margin // 2, height // 2))]
    around = [point for point in around
              if 0 <= point[0] < session.size[0] and 0 <= point[1] < session.size[1]]
    wait_for(lambda: all(session.screenshot().getpixel(point)
                         == session.desktop_image.getpixel(point) for point in around),
             "the patterned desktop around the window", 3)
    window_crop(session.screenshot(), app.position(), box, app.scale, margin).save(
        folder / "opaque.png")
    activate(app, "button")
    expect_colour(app, "over the pattern, switched", switched_colour(app),
                  {"bare picture": BARE_PICTURE})
    window_crop(session.screenshot(), app.position(), box, app.scale, margin).save(
        folder / "translucent.png")

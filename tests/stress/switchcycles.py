"""Switches the program by its button many times on rows of the on-screen table and counts
what the bare picture shows after each switch: the picture over the desktop (right), the
picture laid over the frame from before the switch (the old frame's content came back), or
anything else. Each cycle is one program: first frame, a click on the button, the pointer
off the window (the button repaints as the pointer leaves it), the picture read, a second
click on the button, which ends the program with 0. Not part of the default suite: it runs
for minutes.

    switchcycles.py --executable PROGRAM --clients FOLDER [--cycles N] [--rows sway,mutter]
                    [--environment NAME=VALUE]... --output FOLDER

Exits with 1 if any switch did not show the desktop or any program did not end with 0."""

import argparse
import collections
import pathlib
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "screen"))

import rows  # noqa: E402
from app import App  # noqa: E402
from drive import click, park, wait_window_gone  # noqa: E402
from harness import (BARE_PICTURE, BUTTON, OPAQUE, PICTURE, PICTURE_ALPHA,  # noqa: E402
                     TimedOut, near, over, switched, use_clients, wait_for)

# The picture laid once more over the frame from before the switch.
OVER_OLD_FRAME = over(PICTURE, PICTURE_ALPHA, OPAQUE)
# How long the picture must stay the same to count as settled.
SETTLE_SECONDS = 0.3


def settled_picture(app, timeout=5.0):
    """The bare picture's colour once it has left the colour from before the switch and
    stayed the same for a while."""
    seen = {"colour": None, "since": 0.0}

    def settled():
        colour = app.pixel(BARE_PICTURE)
        now = time.monotonic()
        if colour != seen["colour"]:
            seen.update(colour=colour, since=now)
            return None
        return colour if not near(colour, OPAQUE) and now - seen["since"] >= SETTLE_SECONDS \
            else None
    try:
        return wait_for(settled, "the switched picture", timeout)
    except TimedOut:
        return seen["colour"]


def run_cycle(session, row, executable, log, extra):
    park(session)
    app = App(session, row, executable, log, environment=dict(session.environment(), **extra))
    try:
        click(app, BUTTON, "left")
        park(session)
        session.fence()
        colour = settled_picture(app)
        want = switched(row.blends, session.desktop_image.getpixel(app.to_screen(BARE_PICTURE)))
        if near(colour, want):
            outcome = "desktop"
        elif near(colour, OVER_OLD_FRAME):
            outcome = "over the old frame"
        else:
            outcome = f"other {colour}"
        last = app.rect()
        click(app, BUTTON, "left")
        status = app.wait_exit()
        if status != 0:
            outcome += f", status {status}"
        park(session)
        wait_window_gone(session, last)
        return outcome
    finally:
        session.release_all()
        app.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--executable", required=True)
    parser.add_argument("--clients", required=True,
                        help="the folder of the suite's own clients (the build's tests folder)")
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--rows", default=rows.DEFAULT_WAYLAND)
    parser.add_argument("--output", required=True)
    parser.add_argument("--environment", action="append", default=[], metavar="NAME=VALUE",
                        help="a variable for the program, such as QT_LOGGING_RULES")
    options = parser.parse_args()
    use_clients(options.clients)
    folder = pathlib.Path(options.output).resolve()
    executable = str(pathlib.Path(options.executable).resolve())
    try:
        selected = rows.select(options.rows)
    except KeyError as error:
        parser.error(str(error))
    folder.mkdir(parents=True, exist_ok=True)
    extra = dict(variable.split("=", 1) for variable in options.environment)

    counts = collections.Counter()
    for row in selected:
        row_folder = folder / row.name
        row_folder.mkdir(exist_ok=True)
        session = row.start(row_folder / "session")
        try:
            for index in range(options.cycles):
                log = row_folder / f"cycle-{index}.log"
                try:
                    outcome = run_cycle(session, row, executable, log, extra)
                except (AssertionError, TimedOut, pytest.fail.Exception) as error:
                    outcome = f"other: {error}"
                counts[row.name, outcome] += 1
                if outcome == "desktop":
                    log.unlink()
                else:
                    print(f"{row.name} cycle {index}: {outcome}; see {log}", flush=True)
        finally:
            session.stop()

    print("| row | cycles | desktop | over the old frame | other |")
    print("|---|---|---|---|---|")
    for row in selected:
        outcomes = {outcome: n for (name, outcome), n in counts.items() if name == row.name}
        right = outcomes.get("desktop", 0)
        old = outcomes.get("over the old frame", 0)
        print(f"| {row.name} | {sum(outcomes.values())} | {right} | {old} | "
              f"{sum(outcomes.values()) - right - old} |")
    wrong = sum(n for (_, outcome), n in counts.items() if outcome != "desktop")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())

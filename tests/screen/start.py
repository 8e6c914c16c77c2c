"""Starts one row of the table for a program run by hand or by a script:

    /usr/bin/python3 tests/screen/start.py [--logs DIR] [--clients DIR] ROW

prints the program's environment as shell lines `export NAME='value'`, then `# ready`, and
stops every process it started when its standard input ends. Until then it carries out
one command per input line and answers each with one line (`ok ...` or `error: ...`):

    window PID                  the window's x y width height, waiting up to 20 s for it;
                                an error at once if that process ends first
    move X Y | press BUTTON | release BUTTON | fence       (BUTTON: left, middle, right)
    click PID POINT BUTTON      POINT: bare-picture, group-box-1, group-box-2, button
    desktop pattern|blue        the desktop behind every window
    screenshot FILE             the whole screen, as PNG
    pictures PID DIR            DIR/opaque.png, then the button clicked, DIR/translucent.png:
                                the window with some desktop around it, over the pattern
    close PID                   the window manager's (compositor's) close command
"""

import argparse
import pathlib
import shlex
import shutil
import sys
import tempfile

import rows
from harness import (BARE_PICTURE, DESKTOP_BLUE, OPAQUE, POINTS, WINDOW_SIZE, desktop_pattern,
                     near, solid, use_clients, wait_for, window_crop)


def ended(pid):
    """True once the process has ended, also while its parent has not yet reaped it."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rpartition(")")[2].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def window(session, pid):
    def shown():
        rect = session.window_rect(pid)
        if not rect and ended(pid):
            raise RuntimeError(f"process {pid} ended without a window")
        return rect
    return wait_for(shown, f"a window of process {pid}", 20)


def click(session, row, pid, point, button):
    x, y, _, _ = window(session, pid)
    x, y = x + round(POINTS[point][0] * row.scale), y + round(POINTS[point][1] * row.scale)
    # A 1 px step inside the window before the press, as a hand makes it (Xwayland can
    # otherwise turn the press into a crossing event).
    session.move(x + 1, y)
    session.move(x, y)
    session.fence()
    session.press(button)
    session.fence()
    session.release(button)
    session.fence()


def pictures(session, row, pid, folder, margin=24):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    session.set_desktop(desktop_pattern(session.size))
    box = (0, 0) + WINDOW_SIZE

    def at(point):
        x, y, _, _ = window(session, pid)
        return x + round(point[0] * row.scale), y + round(point[1] * row.scale)

    def drawn():
        shot = session.screenshot()
        beside = at((-10, 100))
        pattern = beside[0] < 0 or shot.getpixel(beside) == session.desktop_image.getpixel(beside)
        return pattern and near(shot.getpixel(at(BARE_PICTURE)), OPAQUE)
    wait_for(drawn, "the window over the pattern, and the pattern beside it")
    window_crop(session.screenshot(), window(session, pid)[:2], box, row.scale, margin).save(
        folder / "opaque.png")
    click(session, row, pid, "button", "left")
    session.move(session.size[0] - 24, session.size[1] - 28)
    wait_for(lambda: not near(session.screenshot().getpixel(at(BARE_PICTURE)), OPAQUE),
             "the switch over the pattern")
    window_crop(session.screenshot(), window(session, pid)[:2], box, row.scale, margin).save(
        folder / "translucent.png")


def carry_out(session, row, words):
    command, arguments = words[0], words[1:]
    if command == "window":
        return " ".join(map(str, window(session, int(arguments[0]))))
    if command in ("move", "press", "release"):
        getattr(session, command)(*(int(a) if a.isdigit() else a for a in arguments))
        session.fence()
    elif command == "fence":
        session.fence()
    elif command == "click":
        click(session, row, int(arguments[0]), arguments[1], arguments[2])
    elif command == "desktop":
        session.set_desktop(desktop_pattern(session.size) if arguments[0] == "pattern"
                            else solid(DESKTOP_BLUE, session.size))
    elif command == "screenshot":
        session.screenshot().save(arguments[0])
    elif command == "pictures":
        pictures(session, row, int(arguments[0]), arguments[1])
    elif command == "close":
        session.close(int(arguments[0]))
    else:
        raise ValueError(f"no command {command!r}")
    return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("row", choices=list(rows.BY_NAME), metavar="ROW",
                        help=f"one of: {', '.join(rows.BY_NAME)}")
    parser.add_argument("--logs", help="folder for the session's logs (default: a temporary "
                                       "one, removed at the end)")
    parser.add_argument("--clients", help="the folder of the suite's own clients (the build's "
                                          "tests folder), for the rows that need one")
    options = parser.parse_args()
    if options.clients:
        use_clients(options.clients)
    row = rows.BY_NAME[options.row]
    folder = pathlib.Path(options.logs or tempfile.mkdtemp(prefix="vellumbra-session-"))
    try:
        session = row.start(folder)
    except Exception as failure:
        print(f"error: {row.name} did not start: {failure}", file=sys.stderr)
        if not options.logs:
            shutil.rmtree(folder, ignore_errors=True)
        return 1
    try:
        for name, value in sorted(session.environment().items()):
            print(f"export {name}={shlex.quote(value)}")
        print("# ready", flush=True)
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            try:
                answer = carry_out(session, row, words)
                print(f"ok {answer}".rstrip(), flush=True)
            except Exception as failure:
                print(f"error: {failure}", flush=True)
    finally:
        session.stop()
        if not options.logs:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

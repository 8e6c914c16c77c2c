"""Starts one row of the table for a program run by hand or by a script:

    python3 tests/screen/start.py [--logs DIR] [--clients DIR] ROW

prints the row's environment as shell lines `export NAME='value'`, then `# ready`, and
stops every process it started when its standard input ends. Until then it carries out
one command per input line, its words quoted as a POSIX shell quotes them, and answers each
with one line (`ok ...` or `error: ...`). Programs are started, clicked and pictured just
as the on-screen checks do it:

    start EXECUTABLE [ARG...]   the program on the row: `ok PID` once its first frame shows,
                                `ok ended STATUS` if it ends before (its output, with the
                                others', goes to DIR/program.log)
    click PID POINT BUTTON      POINT: bare-picture, group-box-1, group-box-2, button;
                                BUTTON: left, middle, right
    pictures PID DIR            DIR/opaque.png, then the button clicked, DIR/translucent.png:
                                the window with some desktop around it, over the pattern
    exit PID                    `ok STATUS` once that program has ended (up to 10 s)
    close PID                   the window manager's (compositor's) close command
    move X Y | press BUTTON | release BUTTON | fence
    desktop pattern|blue        the desktop behind every window
    screenshot FILE             the whole screen, as PNG
"""

import argparse
import pathlib
import shlex
import shutil
import sys
import tempfile

import pytest

import rows
from app import App, EndedAtStartup
from drive import click, take_pictures
from harness import DESKTOP_BLUE, POINTS, desktop_pattern, solid, use_clients


class Commands:
    """start.py's commands on a row that has started, and the programs they started."""

    def __init__(self, session, row, folder):
        self.session = session
        self.row = row
        self.log = pathlib.Path(folder) / "program.log"
        self.programs = {}

    def program(self, pid):
        try:
            return self.programs[int(pid)]
        except (KeyError, ValueError):
            raise ValueError(f"no program {pid} was started here") from None

    def carry_out(self, words):
        command, arguments = words[0], words[1:]
        session = self.session
        if command == "start":
            try:
                app = App(session, self.row, arguments[0], self.log, arguments[1:])
            except EndedAtStartup as ended:
                return f"ended {ended.status}"
            self.programs[app.pid] = app
            return str(app.pid)
        if command == "click":
            # The release is the session's once it returns; it may end the program.
            click(self.program(arguments[0]), POINTS[arguments[1]], arguments[2])
            session.fence()
        elif command == "pictures":
            take_pictures(self.program(arguments[0]), pathlib.Path(arguments[1]))
        elif command == "exit":
            return str(self.program(arguments[0]).wait_exit())
        elif command == "close":
            session.close(self.program(arguments[0]).pid)
        elif command in ("move", "press", "release"):
            getattr(session, command)(*(int(a) if a.isdigit() else a for a in arguments))
            session.fence()
        elif command == "fence":
            session.fence()
        elif command == "desktop":
            session.set_desktop(desktop_pattern(session.size) if arguments[0] == "pattern"
                                else solid(DESKTOP_BLUE, session.size))
        elif command == "screenshot":
            session.screenshot().save(arguments[0])
        else:
            raise ValueError(f"no command {command!r}")
        return ""

    def stop(self):
        for app in self.programs.values():
            app.stop()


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
    commands = Commands(session, row, folder)
    try:
        for name, value in sorted(session.environment().items()):
            print(f"export {name}={shlex.quote(value)}")
        print("# ready", flush=True)
        for line in sys.stdin:
            try:
                words = shlex.split(line)
                answer = commands.carry_out(words) if words else None
            except (Exception, pytest.fail.Exception) as failure:
                # A check's failure too (pytest's is no Exception).
                print(f"error: {failure}".replace("\n", " "), flush=True)
                continue
            if answer is not None:
                print(f"ok {answer}".rstrip(), flush=True)
    finally:
        commands.stop()
        session.stop()
        if not options.logs:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Starts and ends the program many times, each way a user ends it, and counts the ends that
were not clean: a process still running long after its end was asked for (a hang), one that
died of a signal (an abort) and one that ended with another status (a sanitizer's report,
say). Not part of the default
suite: it runs for minutes.

    exitstress.py --executable PROGRAM --virtual-pointer POINTER [--cycles N]
                  [--ends wayland:activation,wayland:close,x11:activation,x11:close]
                  [--backtraces] --output FOLDER

For each end that was not clean the folder keeps the program's output and every thread's stack
(gdb attached to a hung program; an aborted one's core file). Exits with 1 if any end was not
clean."""

import argparse
import collections
import os
import pathlib
import re
import resource
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "screen"))

import wayland  # noqa: E402
import x11  # noqa: E402
from harness import BARE_PICTURE, TimedOut, wait_for  # noqa: E402
from Xlib import X  # noqa: E402

# How long a program may take to end once its end was asked for before it counts as hung.
HANG_SECONDS = 10
RIGHT_PRESS = re.compile(r"wl_pointer@\d+\.button\(\d+, \d+, 273, 1\)")


class WaylandEnds:
    """The program on a headless sway: two right-button releases, or sway's own close."""

    def __init__(self, folder, pointer_executable):
        self.sway = wayland.Sway(folder / "sway")
        self.pointer = wayland.Pointer(self.sway, pointer_executable)

    def start(self, executable, log):
        self.pointer.park()
        return wayland.App(self.sway, executable, log)

    def right_click(self, app):
        """A click whose press the program has read before the release comes; sway now and
        then hands a fresh window no press, and a person would click again."""
        for _ in range(3):
            seen = len(RIGHT_PRESS.findall(app.output()))
            self.pointer.move(*app.to_screen(BARE_PICTURE))
            self.pointer.press("right")
            try:
                wait_for(lambda: len(RIGHT_PRESS.findall(app.output())) > seen, "the press", 2)
                break
            except TimedOut:
                self.pointer.release("right")
        self.pointer.release("right")
        self.pointer.park()

    def activation(self, app):
        self.right_click(app)
        self.right_click(app)

    def close(self, app):
        self.sway.message(f"[pid={app.pid}]", "kill")

    def stop(self):
        self.pointer.stop()
        self.sway.stop()


class X11Ends:
    """The program on Xvfb with openbox and xcompmgr: two right-button releases through
    XTEST, or the window manager's close (as a task bar asks for it)."""

    def __init__(self, folder, _pointer_executable):
        self.session = x11.Session(folder / "x11", x11.DESKTOPS[x11.DEFAULT])

    def start(self, executable, log):
        self.session.park()
        return x11.App(self.session, executable, log)

    def activation(self, app):
        for _ in range(2):
            self.session.move(*app.to_screen(BARE_PICTURE))
            self.session.press(3)
            self.session.release(3)
        self.session.park()

    def close(self, app):
        self.session.client_message(app.window, "_NET_CLOSE_WINDOW", [X.CurrentTime, 2])

    def stop(self):
        self.session.stop()


PLATFORMS = {"wayland": WaylandEnds, "x11": X11Ends}


def backtraces(command, path):
    """Where every thread of the program is, by gdb, into path."""
    with open(path, "w") as log:
        subprocess.run(["gdb", "-q", "-batch", "-ex", "set pagination off", *command,
                        "-ex", "thread apply all bt"], stdin=subprocess.DEVNULL, stdout=log,
                       stderr=subprocess.STDOUT, timeout=120)


def run_cycle(ends, way, executable, folder, index):
    log = folder / f"{way}-{index}.log"
    app = ends.start(executable, log)
    getattr(ends, way)(app)
    try:
        status = app.process.wait(HANG_SECONDS)
    except subprocess.TimeoutExpired:
        status = None
        backtraces(["-p", str(app.pid)], log.with_suffix(".bt"))
    app.stop()
    # The program runs in this folder: an abort leaves its core here.
    core = folder / "core"
    if core.exists():
        core = core.rename(log.with_suffix(".core"))
        backtraces([executable, str(core)], log.with_suffix(".bt"))
    if status is None:
        outcome = "hang"
    elif status == 0:
        outcome = "clean"
        log.unlink()
    elif status < 0:
        outcome = "abort"
    else:
        outcome = "failure"
    return outcome, status, log


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--executable", required=True)
    parser.add_argument("--virtual-pointer")
    parser.add_argument("--cycles", type=int, default=200, help="cycles of each way to end")
    parser.add_argument("--ends", default="wayland:activation,wayland:close,"
                        "x11:activation,x11:close")
    parser.add_argument("--output", required=True)
    options = parser.parse_args()
    folder = pathlib.Path(options.output).resolve()
    executable = str(pathlib.Path(options.executable).resolve())
    pointer = options.virtual_pointer and str(pathlib.Path(options.virtual_pointer).resolve())
    folder.mkdir(parents=True, exist_ok=True)
    # Aborts leave a core file for the stacks; the programs inherit the limit.
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    wanted = collections.defaultdict(list)
    for item in options.ends.split(","):
        platform, way = item.split(":")
        if platform not in PLATFORMS or way not in ("activation", "close"):
            parser.error(f"unknown way to end {item!r}")
        wanted[platform].append(way)
    if "wayland" in wanted and not options.virtual_pointer:
        parser.error("the Wayland ends need --virtual-pointer")

    counts = collections.Counter()
    for platform, ways in wanted.items():
        (folder / platform).mkdir(exist_ok=True)
        os.chdir(folder / platform)
        ends = PLATFORMS[platform](folder / platform, pointer)
        try:
            for index in range(options.cycles):
                # The ways to end alternate, so that each sees the same session history.
                for way in ways:
                    outcome, status, log = run_cycle(ends, way, executable,
                                                     folder / platform, index)
                    counts[platform, way, outcome] += 1
                    if outcome != "clean":
                        print(f"{platform} {way} cycle {index}: {outcome} (status {status}); "
                              f"see {log}", flush=True)
                    elif index % 50 == 49:
                        print(f"{platform} {way}: {index + 1} cycles", flush=True)
        finally:
            ends.stop()

    outcomes = ("clean", "hang", "abort", "failure")
    print("| platform | way to end | cycles | clean | hangs | aborts | other status |")
    print("|---|---|---|---|---|---|---|")
    for platform, ways in wanted.items():
        for way in ways:
            row = [counts[platform, way, outcome] for outcome in outcomes]
            print(f"| {platform} | {way} | {sum(row)} | " + " | ".join(map(str, row)) + " |")
    failures = sum(count for (_, _, outcome), count in counts.items() if outcome != "clean")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

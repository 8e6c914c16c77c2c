"""Starts and ends the program many times, each way a user ends it, on rows of the on-screen
table, and counts the ends that were not clean: a process still running long after its end
was asked for (a hang), one that died of a signal (an abort) and one that ended with another
status (a sanitizer's report, say). Not part of the default suite: it runs for minutes.

    exitstress.py --executable PROGRAM [--cycles N] [--rows sway,openbox+xcompmgr]
                  [--ways activation,close] --output FOLDER

The ways to end are the second activation (two right-button releases on the picture) and
the close command of the row's compositor or window manager. For each end that was not
clean the folder keeps the program's output and every thread's stack (gdb attached to a hung
program; an aborted one's core file). Exits with 1 if any end was not clean."""

import argparse
import collections
import os
import pathlib
import resource
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "screen"))

import rows  # noqa: E402
from app import App  # noqa: E402
from drive import activate, park  # noqa: E402
from harness import thread_stacks, use_clients  # noqa: E402

# How long a program may take to end once its end was asked for before it counts as hung.
HANG_SECONDS = 10
WAYS = {
    "activation": lambda app: (activate(app, "release"), activate(app, "release")),
    "close": lambda app: app.session.close(app.pid),
}


def run_cycle(session, row, way, executable, folder, index):
    log = folder / f"{way}-{index}.log"
    park(session)
    app = App(session, row, executable, log)
    WAYS[way](app)
    try:
        status = app.process.wait(HANG_SECONDS)
    except subprocess.TimeoutExpired:
        status = None
        thread_stacks(["-p", str(app.pid)], log.with_suffix(".bt"))
    session.release_all()
    app.stop()
    # The program runs in this folder: an abort leaves its core here.
    core = folder / "core"
    if core.exists():
        core = core.rename(log.with_suffix(".core"))
        thread_stacks([executable, str(core)], log.with_suffix(".bt"))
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
    parser.add_argument("--cycles", type=int, default=300, help="cycles of each way to end")
    parser.add_argument("--rows", default=f"{rows.DEFAULT_WAYLAND},{rows.DEFAULT_X11}")
    parser.add_argument("--ways", default="activation,close")
    parser.add_argument("--output", required=True)
    parser.add_argument("--clients", required=True,
                        help="the folder of the suite's own clients (the build's tests folder)")
    options = parser.parse_args()
    use_clients(options.clients)
    folder = pathlib.Path(options.output).resolve()
    executable = str(pathlib.Path(options.executable).resolve())
    ways = options.ways.split(",")
    unknown = [way for way in ways if way not in WAYS]
    if unknown:
        parser.error(f"unknown ways to end {unknown}; known: {list(WAYS)}")
    try:
        selected = rows.select(options.rows)
    except KeyError as error:
        parser.error(str(error))
    unclosable = [row.name for row in selected if not row.closes and "close" in ways]
    if unclosable:
        parser.error(f"nobody carries out a close command on {unclosable}")
    folder.mkdir(parents=True, exist_ok=True)
    # Aborts leave a core file for the stacks; the programs inherit the limit.
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    counts = collections.Counter()
    for row in selected:
        row_folder = folder / row.name
        row_folder.mkdir(exist_ok=True)
        os.chdir(row_folder)
        session = row.start(row_folder / "session")
        try:
            for index in range(options.cycles):
                # The ways to end alternate, so that each sees the same session history.
                for way in ways:
                    outcome, status, log = run_cycle(session, row, way, executable,
                                                     row_folder, index)
                    counts[row.name, way, outcome] += 1
                    if outcome != "clean":
                        print(f"{row.name} {way} cycle {index}: {outcome} (status {status}); "
                              f"see {log}", flush=True)
                    elif index % 50 == 49:
                        print(f"{row.name} {way}: {index + 1} cycles", flush=True)
        finally:
            session.stop()

    outcomes = ("clean", "hang", "abort", "failure")
    print("| row | way to end | cycles | clean | hangs | aborts | other status |")
    print("|---|---|---|---|---|---|---|")
    for row in selected:
        for way in ways:
            cells = [counts[row.name, way, outcome] for outcome in outcomes]
            print(f"| {row.name} | {way} | {sum(cells)} | " + " | ".join(map(str, cells)) + " |")
    failures = sum(count for (_, _, outcome), count in counts.items() if outcome != "clean")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

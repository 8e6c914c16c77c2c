"""The row as the scripts use it (start.py): the wait for a window ends as soon as the
program it waits for has ended without one."""

import subprocess

import pytest

import start


def test_window_of_a_program_that_could_not_start(session, request):
    """script/run waits for the window of the program it started; one that cannot start (here
    sent to a display that does not exist) ends at once, and the wait with it, while the
    program's parent has not yet reaped it."""
    program = subprocess.Popen([request.config.getoption("--executable"), "-platform", "xcb",
                                "-display", ":64999"], stderr=subprocess.DEVNULL)
    try:
        with pytest.raises(RuntimeError, match=f"process {program.pid} ended without a window"):
            start.window(session, program.pid)
    finally:
        assert program.wait(10) == 3

"""The row as the scripts use it (start.py, as script/run and the package check drive it):
the program started, pictured, switched and ended through its commands, and one that
cannot start reported at once with its status."""

import pytest
from PIL import Image

from harness import OPAQUE, near
from start import Commands


@pytest.fixture
def commands(session, row):
    started = Commands(session, row, session.folder)
    yield started
    started.stop()
    session.reset()


def test_run_as_script_run_does(request, row, commands, tmp_path):
    """script/run's sequence: the pictures of both states, then the second activation ends
    the program with 0."""
    pid = commands.carry_out(["start", request.config.getoption("--executable")])
    assert pid.isdigit(), f"started: {pid}"
    commands.carry_out(["pictures", pid, str(tmp_path)])
    assert commands.carry_out(["click", pid, "button", "left"]) == ""
    assert commands.carry_out(["exit", pid]) == "0"
    with Image.open(tmp_path / "opaque.png") as opaque, \
            Image.open(tmp_path / "translucent.png") as translucent:
        middle = (opaque.width // 2, opaque.height // 2)
        assert near(opaque.convert("RGB").getpixel(middle), OPAQUE)
        assert not near(translucent.convert("RGB").getpixel(middle), OPAQUE)


def test_program_that_could_not_start(request, commands):
    """A program that cannot start (here sent to a display that does not exist) is reported
    as soon as it has ended, with its own status, and no later command reaches it."""
    answer = commands.carry_out(["start", request.config.getoption("--executable"),
                                 "-platform", "xcb", "-display", ":64999"])
    assert answer == "ended 3"
    with pytest.raises(ValueError, match="no program"):
        commands.carry_out(["exit", "1"])

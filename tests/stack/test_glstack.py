"""The program on a real screen loads none of Mesa's OpenGL drivers: its window draws with the
raster engine only, on X11 (openbox with xcompmgr) and on Wayland (headless sway), and it says
nothing about it. A user's own setting of the toolkit's switch stays in force."""

import os
import pathlib
import re
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "screen"))

import wayland  # noqa: E402
import x11  # noqa: E402

EXECUTABLE = os.environ.get("VELLUMBRA_EXECUTABLE", "")
# Mesa's GLX and EGL drivers and the compiler they bring: what the toolkit's default costs.
MESA = re.compile(r"lib(GLX_mesa|EGL_mesa|LLVM)[^/\s]*\.so")


def mesa_libraries(pid):
    return sorted(set(MESA.findall(pathlib.Path(f"/proc/{pid}/maps").read_text())))


def toolkit_warnings(output):
    return [line for line in output.splitlines() if line.startswith("qt.")]


@pytest.fixture(scope="module")
def x11_session(tmp_path_factory):
    session = x11.Session(tmp_path_factory.mktemp("x11"), x11.DESKTOPS[x11.DEFAULT])
    yield session
    session.stop()


@pytest.fixture(scope="module")
def sway(tmp_path_factory):
    compositor = wayland.Sway(tmp_path_factory.mktemp("sway"))
    yield compositor
    compositor.stop()


PLATFORMS = {"x11": ("x11_session", x11.App), "wayland": ("sway", wayland.App)}


def start(session, app_class, user_environment, log):
    saved = session.app_environment
    session.app_environment = dict(saved, **user_environment)
    try:
        return app_class(session, EXECUTABLE, log)
    finally:
        session.app_environment = saved


@pytest.mark.parametrize("platform, user_environment, loads_mesa", [
    ("x11", {}, False),
    ("wayland", {}, False),
    # The user asks for the toolkit's decorations back, and with them its EGL probe.
    ("wayland", {"QT_WAYLAND_DISABLE_WINDOWDECORATION": "0"}, True),
], ids=["x11", "wayland", "wayland, user's own setting"])
def test_mesa_drivers_loaded(request, tmp_path, platform, user_environment, loads_mesa):
    assert EXECUTABLE, "set VELLUMBRA_EXECUTABLE to the program under test"
    fixture, app_class = PLATFORMS[platform]
    app = start(request.getfixturevalue(fixture), app_class, user_environment,
                tmp_path / "program.log")
    try:
        loaded = mesa_libraries(app.pid)
        assert bool(loaded) == loads_mesa, f"Mesa's libraries in the program: {loaded}"
        assert toolkit_warnings(app.output()) == [], "the toolkit warned at start-up"
    finally:
        app.stop()

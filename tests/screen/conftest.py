"""The fixtures of the on-screen suites: the desktops of the X11 table, the Wayland
compositor, real input in each, and the program under test."""

import pathlib
import shutil

import pytest

import wayland
import x11
from harness import DESKTOP_BLUE, SANITIZER_REPORT, SCREEN, file_name


def pytest_addoption(parser):
    parser.addoption("--executable", required=True, help="the program under test")
    parser.addoption("--virtual-pointer", help="the Wayland suite's pointer client")
    parser.addoption("--output", required=True, help="folder for logs and screenshots")
    parser.addoption("--desktops", default=x11.DEFAULT,
                     help="X11 desktops to run in, separated by commas: names from the table "
                          "in x11.py, 'all', or 'others' (all but the default)")


def pytest_generate_tests(metafunc):
    if "desktop" in metafunc.fixturenames:
        wanted = metafunc.config.getoption("--desktops")
        if wanted == "all":
            names = list(x11.DESKTOPS)
        elif wanted == "others":
            names = [name for name in x11.DESKTOPS if name != x11.DEFAULT]
        else:
            names = wanted.split(",")
            unknown = [name for name in names if name not in x11.DESKTOPS]
            if unknown:
                raise pytest.UsageError(f"unknown desktops {unknown}; known: {list(x11.DESKTOPS)}")
        metafunc.parametrize("desktop", [x11.DESKTOPS[name] for name in names],
                             ids=names, indirect=True, scope="session")


@pytest.fixture(scope="session")
def output(request):
    folder = pathlib.Path(request.config.getoption("--output")).resolve()
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


@pytest.fixture(scope="session")
def desktop(request):
    """A row of the table. A desktop that is not installed fails: `script/bootstrap
    --desktops` installs them all."""
    row = request.param
    missing = [name for name in row.executables() if shutil.which(name) is None]
    if missing:
        pytest.fail(f"{row.name} needs {missing}: install them with script/bootstrap --desktops")
    return row


@pytest.fixture(scope="session")
def session(output, desktop):
    started = x11.Session(output / file_name(desktop.name), desktop)
    yield started
    started.stop()


def app_starter(request, app_class, window_system, device):
    """Starts the program (arguments go to it) and stops whatever is left of it after the
    test, with no button held. A sanitizer build reports through the program's error
    output; any report is a failure."""
    started = []
    log = window_system.folder / f"{file_name(request.node.name)}.log"

    def start(*arguments):
        device.park()
        app = app_class(window_system, request.config.getoption("--executable"), log, arguments)
        started.append(app)
        return app
    yield start
    device.release_all()
    for app in started:
        app.stop()
    for app in started:
        reports = SANITIZER_REPORT.findall(app.output())
        assert not reports, f"sanitizer reports from the program: {reports}"


@pytest.fixture
def start_x11_app(request, session):
    """The starter on an X11 desktop, which is plain blue again with no extra window after
    the test."""
    try:
        yield from app_starter(request, x11.App, session, session)
    finally:
        session.remove_covers()
        if session.desktop_image.getpixel((0, 0)) != DESKTOP_BLUE:
            session.set_desktop(x11.Image.new("RGB", SCREEN, DESKTOP_BLUE))


@pytest.fixture
def x11_app(start_x11_app):
    return start_x11_app()


def compositor(folder, xwayland=False):
    started = wayland.Sway(folder, xwayland=xwayland)
    yield started
    started.stop()


def virtual_pointer(request, compositor_session):
    executable = request.config.getoption("--virtual-pointer")
    if not executable:
        pytest.fail("the Wayland suite needs --virtual-pointer")
    device = wayland.Pointer(compositor_session, executable)
    device.park()
    yield device
    device.stop()


@pytest.fixture(scope="session")
def sway(output):
    yield from compositor(output / "sway")


@pytest.fixture(scope="session")
def pointer(request, sway):
    yield from virtual_pointer(request, sway)


@pytest.fixture(scope="session")
def xwayland(output):
    """sway with its Xwayland server, for the program as an X11 client."""
    yield from compositor(output / "xwayland", xwayland=True)


@pytest.fixture(scope="session")
def xwayland_pointer(request, xwayland):
    yield from virtual_pointer(request, xwayland)


@pytest.fixture
def start_app(request, sway, pointer):
    yield from app_starter(request, wayland.App, sway, pointer)


@pytest.fixture
def app(start_app):
    return start_app()


@pytest.fixture
def start_xwayland_app(request, xwayland, xwayland_pointer):
    yield from app_starter(request, wayland.App, xwayland, xwayland_pointer)


@pytest.fixture(params=["sway", "xwayland"])
def own_wayland_session(request, output):
    """A compositor for this test alone, natively or with Xwayland (where clicks get lost in
    a session that has seen other programs' windows), with its pointer and a starter for
    the program."""
    name = request.param
    folder = output / file_name(request.node.name)
    for session in compositor(folder, xwayland=name == "xwayland"):
        for device in virtual_pointer(request, session):
            for start in app_starter(request, wayland.App, session, device):
                yield name, session, device, start

"""The fixtures of the Wayland on-screen suite, over the session in session.py."""

import pathlib
import re
import shutil

import pytest

from session import SANITIZER_REPORT, App, Pointer, Sway


def pytest_addoption(parser):
    parser.addoption("--executable", required=True, help="the program under test")
    parser.addoption("--virtual-pointer", required=True, help="the suite's pointer client")
    parser.addoption("--output", required=True, help="folder for logs and screenshots")


@pytest.fixture(scope="session")
def output(request):
    folder = pathlib.Path(request.config.getoption("--output")).resolve()
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def compositor(folder, xwayland=False):
    session = Sway(folder, xwayland=xwayland)
    yield session
    session.stop()


def virtual_pointer(request, session):
    device = Pointer(session, request.config.getoption("--virtual-pointer"))
    device.park()
    yield device
    device.stop()


@pytest.fixture(scope="session")
def sway(output):
    yield from compositor(output / "native")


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


def app_starter(request, sway, pointer):
    """Starts the program (arguments go to it) and stops whatever is left of it after the test."""
    started = []
    name = re.sub(r"[^A-Za-z0-9]+", "_", request.node.name)

    def start(*arguments):
        pointer.park()
        app = App(sway, request.config.getoption("--executable"), sway.folder / f"{name}.log",
                  arguments)
        started.append(app)
        return app
    yield start
    pointer.release_all()
    for app in started:
        app.stop()
    # A sanitizer build reports through the program's error output; any report is a failure.
    for app in started:
        reports = SANITIZER_REPORT.findall(app.protocol_log())
        assert not reports, f"sanitizer reports from the program: {reports}"


@pytest.fixture
def start_app(request, sway, pointer):
    yield from app_starter(request, sway, pointer)


@pytest.fixture
def app(start_app):
    return start_app()


@pytest.fixture
def start_xwayland_app(request, xwayland, xwayland_pointer):
    yield from app_starter(request, xwayland, xwayland_pointer)

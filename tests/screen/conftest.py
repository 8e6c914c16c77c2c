"""The fixtures of the on-screen checks: one session for each row of the table, real input
in it, and the program under test."""

import os
import pathlib
import shutil
import time

import pytest

import rows
from app import App
from harness import (RETRIES, SANITIZER_REPORT, command_line, file_name, session_processes,
                     use_clients)


# The status of a run whose every row cannot run on this system (each row's `unavailable`
# says why): CTest reports it as skipped (SKIP_RETURN_CODE, tests/CMakeLists.txt), where
# pytest's own status would say it passed.
UNAVAILABLE_STATUS = 77
# The rows of this run that cannot run here, by name, with the reason; noted in the row's
# folder too, where CI shows them (CTest shows no skipped test's output).
UNAVAILABLE = {}
UNAVAILABLE_NOTE = "unavailable.txt"


def pytest_addoption(parser):
    parser.addoption("--executable", required=True, help="the program under test")
    parser.addoption("--clients", required=True,
                     help="the folder of the suite's own clients (the build's tests folder)")
    parser.addoption("--output", required=True, help="folder for logs and screenshots")
    parser.addoption("--rows", default="default",
                     help="rows of the table in rows.py, separated by commas, or 'default' "
                          "(what script/test runs), 'others' or 'all'")


def pytest_configure(config):
    use_clients(config.getoption("--clients"))
    # pytest's own temporary folders beside the row's, not in the system's temporary folder.
    if config.option.basetemp is None:
        config.option.basetemp = str(pathlib.Path(config.getoption("--output")).resolve()) \
            + ".tmp"
    # Caches beside the row's too: Mesa's shader cache (picom's and KWin's OpenGL, the
    # wayland-egl platform) goes to the passwd entry's home, whatever HOME says, unless told.
    cache = pathlib.Path(str(pathlib.Path(config.getoption("--output")).resolve()) + ".cache")
    os.environ["XDG_CACHE_HOME"] = str(cache)
    os.environ["MESA_SHADER_CACHE_DIR"] = str(cache / "mesa_shader_cache")


def pytest_generate_tests(metafunc):
    if "row" in metafunc.fixturenames:
        try:
            selected = rows.select(metafunc.config.getoption("--rows"))
        except KeyError as unknown:
            raise pytest.UsageError(str(unknown)) from None
        metafunc.parametrize("row", selected, ids=[row.name for row in selected],
                             indirect=True, scope="session")


def pytest_terminal_summary(terminalreporter):
    """Each retry by its row, and their count in the summary line ("50 passed, 1 retried")."""
    if RETRIES:
        terminalreporter.section("retried")
        for retry in RETRIES:
            terminalreporter.write_line(retry)
        terminalreporter.stats["retried"] = list(RETRIES)
    for name, reason in UNAVAILABLE.items():
        terminalreporter.write_line(f"unavailable here: {name}: {reason}")


def pytest_sessionfinish(session, exitstatus):
    note = pathlib.Path(session.config.getoption("--output")) / UNAVAILABLE_NOTE
    note.unlink(missing_ok=True)
    if UNAVAILABLE:
        note.parent.mkdir(parents=True, exist_ok=True)
        note.write_text("".join(f"{name}: {reason}\n" for name, reason in UNAVAILABLE.items()))
    if exitstatus != pytest.ExitCode.OK or not UNAVAILABLE:
        return
    if all(row.name in UNAVAILABLE for row in rows.select(session.config.getoption("--rows"))):
        session.exitstatus = UNAVAILABLE_STATUS


# In a row's folder once one of its checks has failed: the next run keeps the folder.
FAILED = "failed.txt"


def pytest_runtest_logreport(report):
    if report.failed and OUTPUT:
        with open(OUTPUT[0] / FAILED, "a") as failed:
            failed.write(f"{report.nodeid} ({report.when})\n")


OUTPUT = []


@pytest.fixture(scope="session")
def output(request):
    """The row's folder for logs and screenshots, emptied for the run. A run before that
    failed keeps its own under failed/ROW-TIME, a name no later run takes."""
    folder = pathlib.Path(request.config.getoption("--output")).resolve()
    if (folder / FAILED).exists():
        kept = folder.parent / "failed" / f"{folder.name}-{time.strftime('%Y%m%d-%H%M%S')}"
        kept.parent.mkdir(exist_ok=True)
        while kept.exists():
            kept = kept.with_name(kept.name + "+")
        folder.rename(kept)
        print(f"the failed run before this one kept its logs in {kept}")
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    OUTPUT[:] = [folder]
    return folder


@pytest.fixture(autouse=True)
def one_retry(request):
    """A row may retry once in a run: more fails the check that needed it."""
    before = len(RETRIES)
    yield
    if len(RETRIES) > 1 and len(RETRIES) > before:
        pytest.fail(f"{len(RETRIES)} retries in this run, one at most: {RETRIES}")


@pytest.fixture(scope="session")
def row(request):
    """A row of the table. A row whose desktop is not installed fails: `script/bootstrap
    --desktops` installs them all."""
    missing = [name for name in request.param.executables if shutil.which(name) is None]
    if missing:
        pytest.fail(f"{request.param.name} needs {missing}: install them with "
                    "script/bootstrap --desktops")
    reason = request.param.unavailable() if request.param.unavailable else ""
    if reason:
        UNAVAILABLE[request.param.name] = reason
        pytest.skip(f"{request.param.name} cannot run on this system: {reason}")
    return request.param


@pytest.fixture(scope="session")
def session(output, row):
    folder = output / file_name(row.name)
    started = row.start(folder)
    yield started
    started.stop()
    # What the session's processes and the program started on their own ends with them.
    left = {pid: command_line(pid) for pid in session_processes(folder)}
    if left:
        pytest.fail(f"{row.name}: processes outlived the session: {left}")


@pytest.fixture
def start_app(request, row, session):
    """Starts the program (arguments go to it) and stops whatever is left of it after the
    test, with no button held, the extra windows gone and the plain blue desktop back. A
    sanitizer build reports through the program's error output; any report is a failure."""
    started = []
    log = session.folder / f"{file_name(request.node.name)}.log"

    def start(*arguments, environment=None):
        app = App(session, row, request.config.getoption("--executable"), log, arguments,
                  environment)
        started.append(app)
        return app
    yield start
    session.release_all()
    for app in started:
        app.stop()
    session.reset()
    for app in started:
        reports = SANITIZER_REPORT.findall(app.output())
        assert not reports, f"sanitizer reports from the program: {reports}"


@pytest.fixture
def app(start_app):
    return start_app()

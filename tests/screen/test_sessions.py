"""The sessions themselves: a start that fails halfway stops everything it had started,
children of children too, and closes its logs, before the error goes on."""

import importlib
import os
import pathlib

import pytest

from harness import TimedOut, session_processes, wait_for


def open_files_under(folder):
    found = []
    for fd in pathlib.Path("/proc/self/fd").iterdir():
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith(str(folder)):
            found.append(target)
    return found


@pytest.mark.parametrize("fault", ["the last step", "a wait halfway"])
def test_failed_start_leaves_nothing_behind(row, tmp_path, monkeypatch, fault):
    folder = tmp_path / "session"
    module = importlib.import_module(row.module)
    session_class = getattr(module, row.session)
    running = set()
    if fault == "the last step":
        real_start = session_class._start

        def failing_start(self):
            real_start(self)
            running.update(session_processes(self.folder))
            raise TimedOut("a fault of the suite's own, after the whole start")
        monkeypatch.setattr(session_class, "_start", failing_start)
    else:
        if not hasattr(module, "wait_for"):
            pytest.skip(f"{row.module} waits by other means")
        real_wait = module.wait_for
        calls = []

        def failing_wait(*arguments, **options):
            calls.append(arguments)
            if len(calls) == 1:
                # What was just started may still be in its exec.
                running.update(real_wait(lambda: session_processes(folder),
                                         "the session's first process", 2))
                raise TimedOut("a fault of the suite's own, at the first wait")
            return real_wait(*arguments, **options)
        monkeypatch.setattr(module, "wait_for", failing_wait)
    try:
        row.start(folder).stop()
    except TimedOut as fault_seen:
        assert "a fault of the suite's own" in str(fault_seen)
    else:
        assert fault == "a wait halfway", "the start did not fail"
        pytest.skip(f"{row.name} starts without waiting for anything")
    assert running, "the start had started nothing when it failed"
    # What the session's processes started on their own (sway's Xwayland and background
    # drawer) ends once its parent is gone.
    try:
        wait_for(lambda: not session_processes(folder), "the session's processes to end", 5)
    except TimedOut:
        pass
    left = session_processes(folder)
    assert not left, f"processes left running after the failed start: {left}"
    assert not open_files_under(folder), f"files left open: {open_files_under(folder)}"
    print(f"{row.name}, {fault}: {len(running)} processes started, none left, no file open")

"""Whether a run of the suite left anything outside its own folders: `leaks.py snapshot FILE`
notes what the home folder and the temporary folder hold before the run, `leaks.py compare
FILE` fails naming every entry the run added there, and every file it changed, down to
DEPTH levels: what a program leaves behind lies there (~/.dbus/session-bus/FILE,
~/.cache/NAME, $TMPDIR/runtime-USER), and deeper down a person's own programs write all
the time (a browser's cache). Entries that went are not the suite's doing. Folders given
with --own (the build's) are left out.

What a live process still holds open is not counted: whoever runs the suite may log there.
Another run on the same home or temporary folder at the same time shows as this run's: the
check needs the machine's folders to itself, as CI has them."""

import argparse
import json
import os
import pathlib
import sys
import tempfile


def folders():
    return [pathlib.Path(os.environ.get("HOME", "/root")), pathlib.Path(tempfile.gettempdir())]


DEPTH = 3


def entries(top, own):
    """Every entry under top down to DEPTH levels, without following links: files as [size,
    mtime], the rest as None (a folder changes as others come and go in it)."""
    found = {}
    pending = [(str(top), 1)]
    while pending:
        folder, depth = pending.pop()
        try:
            listing = list(os.scandir(folder))
        except OSError:
            continue
        for entry in listing:
            if entry.path in own:
                continue
            try:
                if entry.is_dir(follow_symlinks=False):
                    found[entry.path] = None
                    if depth < DEPTH:
                        pending.append((entry.path, depth + 1))
                elif entry.is_file(follow_symlinks=False):
                    stat = entry.stat(follow_symlinks=False)
                    found[entry.path] = [stat.st_size, stat.st_mtime_ns]
                else:
                    found[entry.path] = None
            except OSError:
                continue
    return found


# Folders of the system's that the first X server on a fresh system makes, for every one after
# it: the suite's own entries in them count, not the folder.
SYSTEM_FOLDERS = (".X11-unix", ".ICE-unix")


def held_open():
    """What live processes hold open: a file someone still writes to (the log of whoever runs
    the suite, say) is no leftover of the suite's, whose programs have all ended by now."""
    held = set()
    for fd_folder in pathlib.Path("/proc").glob("[0-9]*/fd"):
        try:
            descriptors = list(os.scandir(fd_folder))
        except OSError:
            continue
        for descriptor in descriptors:
            try:
                held.add(os.readlink(descriptor.path))
            except OSError:
                continue
    return held


def in_use(path, held):
    return any(open_path == path or open_path.startswith(path + "/") for open_path in held)


def snapshot(own):
    found = {}
    for top in folders():
        found.update(entries(top, own))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=("snapshot", "compare"))
    parser.add_argument("file")
    parser.add_argument("--own", action="append", default=[],
                        help="a folder of the suite's own, left out")
    arguments = parser.parse_args()
    own = {os.path.realpath(folder) for folder in arguments.own} | set(arguments.own)
    own.add(os.path.realpath(arguments.file))
    if arguments.action == "snapshot":
        pathlib.Path(arguments.file).write_text(json.dumps(snapshot(own)))
        print(f"noted {', '.join(map(str, folders()))}")
        return 0
    before = json.loads(pathlib.Path(arguments.file).read_text())
    after = snapshot(own)
    held = held_open()
    added = sorted(path for path in after if path not in before
                   and not (after[path] is None and os.path.basename(path) in SYSTEM_FOLDERS)
                   and not in_use(path, held))
    changed = sorted(path for path, value in after.items()
                     if value is not None and path in before and before[path] != value
                     and not in_use(path, held))
    if not added and not changed:
        print(f"nothing added or changed in {', '.join(map(str, folders()))}")
        return 0
    # An added folder is named once, with how many entries it holds.
    tops = {}
    for path in added:
        top = next((folder for folder in tops if path.startswith(folder + "/")), path)
        tops[top] = tops.get(top, 0) + 1
    for path, count in tops.items():
        print(f"added: {path}" + (f" ({count - 1} entries in it)" if count > 1 else ""))
    for path in changed:
        print(f"changed: {path}")
    print(f"the run left {len(added)} entries and changed {len(changed)} files outside its "
          "own folders")
    return 1


if __name__ == "__main__":
    sys.exit(main())

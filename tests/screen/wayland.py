"""A private headless sway, a virtual pointer of the suite's own, and the program under
test, each stopped again by its process id. The Wayland suite and the benchmark use it;
run on its own, it starts sway, prints the environment its clients need as shell exports
and stops sway again at the end of its input."""

import getpass
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

from PIL import Image

from harness import SCREEN, Program, stop, wait_for

# sway refuses to run as the real root user, so under root it runs as this one.
COMPOSITOR_UID = 65534
# Where the pointer rests while the screen is read: grim paints the cursor into its shots.
PARKED = (1000, 740)


class Sway:
    """A headless sway with a solid blue desktop and every window floating; with xwayland,
    the program runs as an X11 client of sway's Xwayland server instead."""

    def __init__(self, folder, xwayland=False):
        self.folder = folder
        folder.mkdir(exist_ok=True)
        # The compositor's own folder, with its configuration: in the system's temporary
        # folder, which the compositor's user can reach wherever the checkout lies.
        self.runtime = pathlib.Path(tempfile.mkdtemp(prefix="vellumbra-sway-"))
        # The program's own runtime folder: it must belong to whoever runs the program.
        self.client_runtime = pathlib.Path(tempfile.mkdtemp(prefix="client-", dir=folder))
        config = self.runtime / "sway.config"
        config.write_text(
            f"output HEADLESS-1 resolution {SCREEN[0]}x{SCREEN[1]} position 0,0\n"
            "output HEADLESS-1 bg #0000ff solid_color\n"
            f"xwayland {'force' if xwayland else 'disable'}\n"
            "default_border none\n"
            "default_floating_border none\n"
            "focus_follows_mouse no\n"
            'for_window [app_id=".*"] floating enable\n'
            'for_window [class=".*"] floating enable\n'
        )
        if xwayland:
            # Xwayland lets in only its own user: let in whoever runs the program too.
            config.write_text(config.read_text()
                              + f"exec sh -c 'xhost +si:localuser:{getpass.getuser()} >/dev/null;"
                              f" echo $DISPLAY >{self.runtime}/x11-display'\n")
        config.chmod(0o644)
        command = ["sway", "--config", str(config)]
        if os.geteuid() == 0:
            os.chown(self.runtime, COMPOSITOR_UID, COMPOSITOR_UID)
            command = ["setpriv", f"--reuid={COMPOSITOR_UID}", f"--regid={COMPOSITOR_UID}",
                       "--clear-groups", "--"] + command
        environment = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.runtime),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
        }
        self.log = open(folder / "sway.log", "w")
        self.process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.socket = wait_for(self._ipc_socket, "sway's IPC socket")
        self.environment = dict(os.environ,
                                XDG_RUNTIME_DIR=str(self.client_runtime),
                                WAYLAND_DISPLAY=str(self.runtime / "wayland-1"),
                                SWAYSOCK=str(self.socket),
                                QT_QPA_PLATFORM="wayland")
        self.environment.pop("DISPLAY", None)
        wait_for(lambda: self._answers(), "sway to answer")
        # What the program runs with: natively, or through Xwayland.
        self.app_environment = dict(self.environment)
        if xwayland:
            display = self.runtime / "x11-display"
            wait_for(lambda: display.exists() and display.read_text().strip(), "Xwayland's display")
            self.app_environment.update(DISPLAY=display.read_text().strip(), QT_QPA_PLATFORM="xcb")

    def _ipc_socket(self):
        if self.process.poll() is not None:
            raise AssertionError(f"sway ended at start-up; see {self.log.name}")
        sockets = list(self.runtime.glob("sway-ipc.*.sock"))
        wayland = (self.runtime / "wayland-1").exists()
        return sockets[0] if sockets and wayland else None

    def _answers(self):
        return subprocess.run(["swaymsg", "-t", "get_version"], env=self.environment,
                              capture_output=True).returncode == 0

    def message(self, *command):
        result = subprocess.run(["swaymsg", *command], env=self.environment,
                                capture_output=True, text=True, check=True)
        return result.stdout

    def window_rect(self, pid):
        """The window of process pid as sway places it, or None while it has none."""
        def find(node):
            if node.get("pid") == pid:
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = find(child)
                if found:
                    return found
            return None
        node = find(json.loads(self.message("-t", "get_tree")))
        if not node:
            return None
        rect = node["rect"]
        return rect["x"], rect["y"], rect["width"], rect["height"]

    def stacking(self):
        """Process ids of the floating windows, bottom to top."""
        tree = json.loads(self.message("-t", "get_tree"))
        pids = []

        def walk(node):
            for child in node.get("floating_nodes", []):
                pids.append(child.get("pid"))
            for child in node.get("nodes", []):
                walk(child)
        walk(tree)
        return pids

    def set_desktop(self, image=None):
        """Shows image as the desktop, or the solid blue one again without one."""
        if image is None:
            self.message("output", "HEADLESS-1", "bg", "#0000ff", "solid_color")
            return
        # The compositor's user draws it: keep it where that user can read it.
        path = self.runtime / "desktop.png"
        image.save(path)
        path.chmod(0o644)
        self.message("output", "HEADLESS-1", "bg", str(path), "fill")

    def screenshot(self, path):
        subprocess.run(["grim", str(path)], env=self.environment, check=True)
        with Image.open(path) as image:
            return image.convert("RGB")

    def stop(self):
        stop(self.process)
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)
        shutil.rmtree(self.client_runtime, ignore_errors=True)


class Pointer:
    """The suite's virtual pointer: real pointer input from the compositor's point of view."""

    def __init__(self, sway, executable):
        self.process = subprocess.Popen([executable, str(SCREEN[0]), str(SCREEN[1])],
                                        env=sway.environment, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        self.held = set()

    def send(self, *lines):
        for line in lines:
            self.process.stdin.write(line + "\n")
        self.process.stdin.write("sync\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        assert answer == "ok", f"the virtual pointer answered {answer!r}"

    def move(self, x, y):
        self.send(f"move {x} {y}")

    def press(self, button):
        self.send(f"press {button}")
        self.held.add(button)

    def release(self, button):
        self.send(f"release {button}")
        self.held.discard(button)

    def release_all(self):
        for button in sorted(self.held):
            self.release(button)

    def park(self):
        self.move(*PARKED)

    def stop(self):
        self.process.stdin.close()
        stop(self.process)


class App(Program):
    """The program under test, with the Wayland protocol log in its output."""

    def __init__(self, sway, executable, log, arguments=()):
        super().__init__(executable, arguments, dict(sway.app_environment, WAYLAND_DEBUG="1"),
                         log)
        self.sway = sway
        wait_for(self._shown, "the program's window")

    def _shown(self):
        self.check_started()
        return self.sway.window_rect(self.pid)

    def rect(self):
        return self.sway.window_rect(self.pid)

    def to_screen(self, point):
        x, y, _, _ = self.rect()
        return x + point[0], y + point[1]

    def move_and_wait(self, pointer, point):
        """Moves the pointer to a point of the window and returns once the program has read
        the motion, and so everything sent before it: it logs the events in order."""
        pointer.move(*self.to_screen(point))
        motion = re.compile(rf"wl_pointer@\d+\.motion\(\d+, {point[0]}\.0+, {point[1]}\.0+\)")
        wait_for(lambda: motion.search(self.output()),
                 f"the program to read a motion to {point}")

    def fence(self, pointer, point=(123, 45)):
        """Returns once the program has read all input sent so far."""
        self.move_and_wait(pointer, point)
        pointer.park()


if __name__ == "__main__":
    import sys

    folder = pathlib.Path(tempfile.mkdtemp(prefix="wayland-session-"))
    compositor = Sway(folder)
    try:
        for name in ("XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "SWAYSOCK", "QT_QPA_PLATFORM"):
            print(f"export {name}={compositor.environment[name]}")
        print("unset DISPLAY", flush=True)
        sys.stdin.read()
    finally:
        compositor.stop()
        shutil.rmtree(folder, ignore_errors=True)

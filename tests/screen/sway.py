"""A private headless sway (wlroots), natively or with its Xwayland server for the program,
real pointer input from the suite's own virtual pointer, screenshots from grim and window
positions from sway's tree."""

import getpass
import io
import json
import os
import subprocess

from PIL import Image

from harness import (DESKTOP_BLUE, SCREEN, PointerClient, Session, clean_environment, solid,
                     start_session_bus, suite_client, wait_for)

# sway refuses to run as the real root user, so under root it runs as this one.
COMPOSITOR_UID = 65534
OUTPUT = "HEADLESS-1"


class Sway(Session):
    """A headless sway with a solid blue desktop and every window floating, without
    borders; with xwayland, the program runs as an X11 client of sway's Xwayland."""

    def __init__(self, folder, xwayland=False, size=SCREEN, platform="wayland"):
        self.xwayland = xwayland
        self.platform = platform
        super().__init__(folder, size)

    def _start(self):
        # The compositor's own folder, with its configuration: in the system's temporary
        # folder, which the compositor's user can reach wherever the checkout lies.
        self.runtime = self.processes.temporary_folder("vellumbra-sway-")
        # The program's own runtime folder: it must belong to whoever runs the program.
        self.client_runtime = self.processes.temporary_folder("client-", self.folder)
        self._start_sway(self._write_config())
        self.bus_address = start_session_bus(self.processes, clean_environment())
        self.display_name = self._wait_for_xwayland() if self.xwayland else None
        self._start_pointer()
        self.desktop_image = solid(DESKTOP_BLUE, self.size)
        self.move(self.size[0] - 24, self.size[1] - 28)

    def _write_config(self):
        config = self.runtime / "sway.config"
        lines = [
            f"output {OUTPUT} resolution {self.size[0]}x{self.size[1]} position 0,0",
            f"output {OUTPUT} bg #0000ff solid_color",
            f"xwayland {'force' if self.xwayland else 'disable'}",
            "default_border none",
            "default_floating_border none",
            "focus_follows_mouse no",
            'for_window [app_id=".*"] floating enable',
            'for_window [class=".*"] floating enable',
        ]
        if self.xwayland:
            # Xwayland lets in only its own user: let in whoever runs the program too.
            lines.append(f"exec sh -c 'xhost +si:localuser:{getpass.getuser()} >/dev/null;"
                         f" echo $DISPLAY >{self.runtime}/x11-display'")
        config.write_text("\n".join(lines) + "\n")
        config.chmod(0o644)
        return config

    def _start_sway(self, config):
        """Starts sway (as the compositor's user under root) and waits until it answers."""
        command = ["sway", "--config", str(config)]
        if os.geteuid() == 0:
            os.chown(self.runtime, COMPOSITOR_UID, COMPOSITOR_UID)
            command = ["setpriv", f"--reuid={COMPOSITOR_UID}", f"--regid={COMPOSITOR_UID}",
                       "--clear-groups", "--"] + command
        self.processes.spawn("sway", command, {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.runtime),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
        })
        socket = wait_for(self._ipc_socket, "sway's IPC socket")
        # What the suite's own clients (swaymsg, grim, the pointer) run with.
        self.own_environment = dict(clean_environment(),
                                    XDG_RUNTIME_DIR=str(self.client_runtime),
                                    WAYLAND_DISPLAY=str(self.runtime / "wayland-1"),
                                    SWAYSOCK=str(socket))
        wait_for(self._answers, "sway to answer")

    def _wait_for_xwayland(self):
        """The display of sway's Xwayland, once the configuration's first command wrote it."""
        announced = self.runtime / "x11-display"
        return wait_for(lambda: self.processes.check() and announced.exists()
                        and announced.read_text().strip(), "Xwayland's display")

    def _start_pointer(self):
        self.pointer = PointerClient(self.processes.spawn(
            "virtualpointer", [suite_client("virtualpointer"),
                               str(self.size[0]), str(self.size[1])],
            self.own_environment, pipe=True))

    def _ipc_socket(self):
        self.processes.check()
        sockets = list(self.runtime.glob("sway-ipc.*.sock"))
        return sockets[0] if sockets and (self.runtime / "wayland-1").exists() else None

    def _answers(self):
        self.processes.check()
        return subprocess.run(["swaymsg", "-t", "get_version"], env=self.own_environment,
                              capture_output=True).returncode == 0

    def message(self, *command):
        result = subprocess.run(["swaymsg", *command], env=self.own_environment,
                                capture_output=True, text=True, check=True)
        return result.stdout

    def environment(self):
        environment = clean_environment()
        environment.update(XDG_RUNTIME_DIR=str(self.client_runtime),
                           DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        if self.xwayland:
            environment.update(DISPLAY=self.display_name, QT_QPA_PLATFORM="xcb")
        else:
            environment.update(WAYLAND_DISPLAY=self.own_environment["WAYLAND_DISPLAY"],
                               QT_QPA_PLATFORM=self.platform)
        return environment

    def window_rect(self, pid):
        """The window of process pid as sway places it, or None while it has none."""
        def find(node):
            if node.get("pid") == pid and node.get("visible", True):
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

    def set_desktop(self, image):
        self.desktop_image = image
        if image.getcolors(1) == [(image.width * image.height, DESKTOP_BLUE)]:
            self.message("output", OUTPUT, "bg", "#0000ff", "solid_color")
            return
        # The compositor's user draws it: keep it where that user can read it.
        path = self.runtime / "desktop.png"
        image.save(path)
        path.chmod(0o644)
        self.message("output", OUTPUT, "bg", str(path), "fill")

    def screenshot(self):
        shot = subprocess.run(["grim", "-t", "ppm", "-"], env=self.own_environment,
                              capture_output=True, check=True).stdout
        with Image.open(io.BytesIO(shot)) as image:
            return image.convert("RGB")

    def set_output_scale(self, scale):
        self.message("output", OUTPUT, "scale", str(scale))

    def fence(self):
        """The pointer's round trip: sway has handled every motion and button before it,
        and sent the events to their clients."""
        self.pointer.sync()

    def close(self, pid):
        self.message(f"[pid={pid}]", "kill")

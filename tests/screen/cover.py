"""A plain window of one colour, a Wayland client of the suite's own, as another program a
person opens over the program's window: `cover.py WIDTH HEIGHT RRGGBB`. It says "shown" once
its first frame is painted, and ends when its standard input closes. Where it goes is the
compositor's to say, or the session's where the compositor lets it; a left press on it hands
a move to the compositor, as a title bar does, so that a session can also drag it there."""

import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main(width, height, colour):
    window = Gtk.Window(title="cover")
    window.set_decorated(False)
    window.set_default_size(width, height)
    window.set_size_request(width, height)
    red, green, blue = (int(colour[i:i + 2], 16) / 255 for i in (0, 2, 4))
    window.override_background_color(Gtk.StateFlags.NORMAL, Gdk.RGBA(red, green, blue, 1))
    window.connect("destroy", Gtk.main_quit)
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)

    def pressed(widget, event):
        if event.button == 1:
            window.begin_move_drag(event.button, int(event.x_root), int(event.y_root),
                                   event.time)
        return True
    window.connect("button-press-event", pressed)
    window.show_all()
    shown = []

    def painted(clock):
        if not shown:
            shown.append(True)
            print("shown", flush=True)
    window.get_frame_clock().connect("after-paint", painted)

    def closed(fd, condition):
        if not os.read(fd, 4096):
            Gtk.main_quit()
            return False
        return True
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, closed)
    Gtk.main()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: cover.py WIDTH HEIGHT RRGGBB")
    main(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3])

"""The suite's own Wayland windows, each driven line by line from its standard input, ended
when that closes, and saying "ready" once its first frame is painted:

  desktop.py                      the desktop of the sessions that paint none (KWin, mutter)
  desktop.py WIDTH HEIGHT RRGGBB  a cover: a plain window of one colour, as another program a
                                  person opens over the program's window

The desktop is one full-screen window that shows a picture, each command answered with one
line:
  show PATH    shows the PNG at PATH                       answers "shown"
  mark R G B   paints the bottom left pixel in that colour  answers "shown"
  repaint      paints the whole window again, unchanged    answers "painted"
  sync         a round trip to the compositor              answers "synced"
"shown" and "painted" come once the compositor has composited the new frame: the toolkit
holds its next frame until the compositor's frame callback for this one has come. It takes
no input, as a desktop's background takes none: a click there reaches no window, so it
raises none. Ignores the compositor's close, so that a close meant for another window cannot
end it.

Where a cover goes is the compositor's to say, or the session's where the compositor lets it;
a left press on it hands a move to the compositor, as a title bar does, so that a session can
also drag it there."""

import sys

import cairo
import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_foreign("cairo")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402


class Desktop(Gtk.Window):
    def __init__(self):
        super().__init__(title="desktop")
        # Answers owed once a frame that was painted has been composited.
        self.painted = []
        self.composited = []
        self.mark = None
        self.picture = Gtk.Image()
        overlay = Gtk.Overlay()
        overlay.add(self.picture)
        self.marker = Gtk.DrawingArea()
        self.marker.set_size_request(1, 1)
        self.marker.set_halign(Gtk.Align.START)
        self.marker.set_valign(Gtk.Align.END)
        self.marker.connect("draw", self.draw_mark)
        overlay.add_overlay(self.marker)
        self.add(overlay)
        self.set_decorated(False)
        self.connect("delete-event", lambda *_: True)
        self.fullscreen()
        self.show_all()
        self.input_shape_combine_region(cairo.Region())
        clock = self.get_window().get_frame_clock()
        clock.connect("after-paint", self.after_paint)
        clock.connect("update", self.update)

    def draw_mark(self, _widget, context):
        if self.mark is not None:
            Gdk.cairo_set_source_rgba(context, Gdk.RGBA(*(c / 255 for c in self.mark), 1))
            context.paint()
        return False

    def after_paint(self, clock):
        # The frame is committed now; the toolkit starts no further frame before the
        # compositor's frame callback for it, so the next update comes after that.
        if self.painted:
            self.composited.extend(self.painted)
            self.painted.clear()
            clock.request_phase(Gdk.FrameClockPhase.UPDATE)

    def update(self, _clock):
        for answer in self.composited:
            print(answer, flush=True)
        self.composited.clear()

    def repaint(self, answer, widget):
        self.painted.append(answer)
        widget.queue_draw()

    def command(self, line):
        word, _, argument = line.strip().partition(" ")
        if word == "show":
            self.mark = None
            self.picture.set_from_pixbuf(GdkPixbuf.Pixbuf.new_from_file(argument))
            self.repaint("shown", self.picture)
        elif word == "mark":
            self.mark = tuple(int(value) for value in argument.split())
            self.repaint("shown", self.marker)
        elif word == "repaint":
            self.repaint("painted", self.picture)
        elif word == "sync":
            self.get_display().sync()
            print("synced", flush=True)
        else:
            print(f"unknown command {word!r}", flush=True)


class Cover(Gtk.Window):
    def __init__(self, width, height, colour):
        super().__init__(title="cover")
        self.set_decorated(False)
        self.set_default_size(width, height)
        self.set_size_request(width, height)
        red, green, blue = (int(colour[i:i + 2], 16) / 255 for i in (0, 2, 4))
        self.override_background_color(Gtk.StateFlags.NORMAL, Gdk.RGBA(red, green, blue, 1))
        self.connect("destroy", Gtk.main_quit)
        self.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
        self.connect("button-press-event", self.pressed)
        self.show_all()

    def pressed(self, _widget, event):
        if event.button == 1:
            self.begin_move_drag(event.button, int(event.x_root), int(event.y_root), event.time)
        return True

    def command(self, line):
        print(f"unknown command {line.strip()!r}", flush=True)


def main(arguments):
    if len(arguments) not in (0, 3):
        sys.exit("usage: desktop.py [WIDTH HEIGHT RRGGBB]")
    GLib.set_prgname("vellumbra-cover" if arguments else "vellumbra-desktop")
    window = Cover(int(arguments[0]), int(arguments[1]), arguments[2]) if arguments \
        else Desktop()
    ready = []

    def first_frame(_clock):
        if not ready:
            ready.append(True)
            print("ready", flush=True)
    window.get_frame_clock().connect("after-paint", first_frame)

    def read(source, _condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        window.command(line)
        return True
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, read)
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1:])

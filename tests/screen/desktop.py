"""The desktop of the Wayland sessions that paint none of their own (KWin, mutter): one
full-screen Wayland window that shows a picture, driven line by line from standard input,
each command answered with one line:
  show PATH    shows the PNG at PATH                       answers "shown"
  mark R G B   paints the bottom left pixel in that colour  answers "shown"
  repaint      paints the whole window again, unchanged    answers "painted"
  sync         a round trip to the compositor              answers "synced"
It says "ready" once its window is mapped. "shown" and "painted" come once the compositor
has composited the new frame: the toolkit holds its next frame until the compositor's frame
callback for this one has come. It takes no input, as a desktop's background takes none: a
click there reaches no window, so it raises none. Ignores the compositor's close, so that a
close meant for another window cannot end it."""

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


def main():
    GLib.set_prgname("vellumbra-desktop")
    desktop = Desktop()

    def read(source, _condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        desktop.command(line)
        return True
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, read)
    print("ready", flush=True)
    Gtk.main()


if __name__ == "__main__":
    main()

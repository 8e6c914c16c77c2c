"""The desktop of the mutter session: one full-screen Wayland window of its own that shows a
picture, driven line by line from standard input, each command answered with one line:
  show PATH   shows the PNG at PATH                     answers "shown"
  repaint     paints the whole window again, unchanged  answers "painted"
  mark R G B  shows the picture with its bottom-left pixel in that colour  answers "marked"
  sync        a round trip to the compositor            answers "synced"
"shown", "painted" and "marked" come once the compositor has composited the new frame: the toolkit
holds its next frame until the compositor's frame callback for this one has come.
It takes no input, as a desktop's background takes none: a click there reaches no window,
so it raises none, and none is ever raised over the windows in front of it. Ignores the
compositor's close, so that a close meant for another window cannot end it."""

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
        self.area = Gtk.Image()
        self.picture = None
        self.add(self.area)
        self.connect("delete-event", lambda *_: True)
        self.fullscreen()
        self.show_all()
        self.input_shape_combine_region(cairo.Region())
        clock = self.get_window().get_frame_clock()
        clock.connect("after-paint", self.after_paint)
        clock.connect("update", self.update)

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

    def repaint(self, answer):
        self.painted.append(answer)
        self.area.queue_draw()

    def command(self, line):
        word, _, argument = line.strip().partition(" ")
        if word == "show":
            self.picture = GdkPixbuf.Pixbuf.new_from_file(argument)
            self.area.set_from_pixbuf(self.picture)
            self.repaint("shown")
        elif word == "mark":
            red, green, blue = (int(part) for part in argument.split())
            marked = self.picture.copy()
            dot = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 1, 1)
            dot.fill((red << 24) | (green << 16) | (blue << 8) | 0xff)
            dot.copy_area(0, 0, 1, 1, marked, 0, marked.get_height() - 1)
            self.area.set_from_pixbuf(marked)
            self.repaint("marked")
        elif word == "repaint":
            self.repaint("painted")
        elif word == "sync":
            self.get_display().sync()
            print("synced", flush=True)
        else:
            print(f"unknown command {word!r}", flush=True)


def main():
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

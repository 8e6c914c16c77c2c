"""Makes the pictures of the documents from the pictures the on-screen checks keep:

    gallery.py outcomes OUTPUT.png FOLDER6 FOLDER5   the distinct outcomes, for the README
    gallery.py rows OUTPUT.png FOLDER6 FOLDER5 EXECUTABLE6 EXECUTABLE5
                                                     every row of the table, both lines; its
                                                     heading names the system and versions
    gallery.py corners FOLDER EXECUTABLE             takes the styles' pictures (below)
    gallery.py styles OUTPUT.png FOLDER6 FOLDER5     a group box's corner in each style
    gallery.py compare COMMITTED MADE                the three pictures of one folder against
                                                     another's, within TOLERANCE

FOLDERn holds, for Qt n, one folder per row (or style) with opaque.png and translucent.png.
`corners` runs the program once for each widget style the toolkit names, on the X11
default desktop over a dark desktop, where the light frames of the group boxes show, and
keeps the window before and after the switch as FOLDER/STYLE/opaque.png and
translucent.png."""

import os
import pathlib
import re
import subprocess
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFont

import rows
from app import App
from drive import activate, take_pictures
from harness import WINDOW_SIZE, desktop_pattern

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
BACKGROUND = (255, 255, 255)
INK = (0, 0, 0)
FAINT = (90, 90, 90)
GAP = 12
# The pictures the checks keep have this much desktop around the window.
MARGIN = 24
# Two dark greys in squares: the desktop still plainly shows through after the switch, and
# the light frames stand out on it.
DARK = ((40, 44, 52), (78, 84, 98))
# The corner of the first group box, with some desktop beyond the window's edge, in window
# coordinates (left, top, right, bottom).
CORNER = (-12, -12, 180, 104)
PICTURES = ("outcomes.png", "gallery.png", "styles.png")
# A picture made again may differ from the committed one where text is drawn a little
# differently: at most this share of its pixels by more than DIFFERENCE in a channel. One
# tile of the gallery that is out of date is about 1 % of it.
TOLERANCE = 0.005
DIFFERENCE = 48
# The packages of the table's desktops, by the names the gallery's heading gives them.
DESKTOP_PACKAGES = (("Xvfb", "xvfb"), ("openbox", "openbox"), ("xcompmgr", "xcompmgr"),
                    ("picom", "picom"), ("xfwm4", "xfwm4"), ("KWin", "kwin-common"),
                    ("mutter", "mutter"), ("sway", "sway"), ("Xwayland", "xwayland"))


def font(path, size):
    try:
        return ImageFont.truetype(path, size)
    except OSError:
        return ImageFont.load_default()


def picture(folder, name, state):
    """A kept picture, with the part that lay outside the screen (black in the screenshot;
    where no window manager places the window, it sits in the screen's corner) turned into
    the sheet's background, so that it reads as no screen rather than as a fault."""
    path = pathlib.Path(folder) / name / f"{state}.png"
    if not path.exists():
        return None
    with Image.open(path) as kept:
        image = kept.convert("RGB")
    width, height = image.size
    # The screen's part: the box of the pixels that are not black.
    left, top, right, bottom = image.getbbox() or (0, 0, 0, 0)
    draw = ImageDraw.Draw(image)
    for box in ((0, 0, left, height), (right, 0, width, height), (0, 0, width, top),
                (0, bottom, width, height)):
        if box[2] > box[0] and box[3] > box[1]:
            draw.rectangle((box[0], box[1], box[2] - 1, box[3] - 1), fill=BACKGROUND)
    return image


def not_run(size):
    image = Image.new("RGB", size, (250, 235, 235))
    ImageDraw.Draw(image).text((8, 8), "not run", fill=(150, 0, 0), font=font(FONT, 16))
    return image


def save(image, output):
    """A palette of the colours the pictures have keeps the files small; 256 hold them."""
    image.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE).save(
        output, optimize=True)


def outcomes(output, folder6, folder5):
    """Before the switch, and after it where a compositor blends (each toolkit line) and
    where nothing does; at full size, two to a line."""
    cells = [("Before the switch", "the same on every desktop", folder6, "openbox+xcompmgr",
              "opaque"),
             ("After, with a compositor: Qt 6", "the desktop shows through", folder6,
              "openbox+xcompmgr", "translucent"),
             ("After, with a compositor: Qt 5.15", "the desktop shows through", folder5,
              "openbox+xcompmgr", "translucent"),
             ("After, without a compositor", "dark green, the desktop stays hidden", folder6,
              "xfwm4-nocompositor", "translucent")]
    size = (WINDOW_SIZE[0] + 2 * MARGIN, WINDOW_SIZE[1] + 2 * MARGIN)
    title, note = font(BOLD, 17), font(FONT, 15)
    header = 48
    width = 2 * size[0] + 3 * GAP
    height = 2 * (header + size[1]) + 3 * GAP
    sheet = Image.new("RGB", (width, height), BACKGROUND)
    draw = ImageDraw.Draw(sheet)
    for index, (heading, words, folder, name, state) in enumerate(cells):
        left = GAP + index % 2 * (size[0] + GAP)
        top = GAP + index // 2 * (header + size[1] + GAP)
        draw.text((left, top), heading, fill=INK, font=title)
        draw.text((left, top + 23), words, fill=FAINT, font=note)
        sheet.paste(picture(folder, name, state) or not_run(size), (left, top + header))
    save(sheet, output)


def wrap(draw, text, typeface, width):
    lines = [""]
    # Split at plain spaces only: a name and its version stay together, joined by a no-break
    # space.
    for word in text.split(" "):
        joined = f"{lines[-1]} {word}".strip()
        if lines[-1] and draw.textlength(joined, font=typeface) > width:
            lines.append(word)
        else:
            lines[-1] = joined
    return lines


def package_version(package):
    """A Debian package's upstream version ("1:21.1.7-3+deb12u1" is 21.1.7), or None."""
    shown = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                           capture_output=True, text=True)
    if shown.returncode != 0 or not shown.stdout:
        return None
    return re.split(r"[-+~]", shown.stdout.split(":")[-1])[0]


def qt_version(executable):
    """The toolkit's version the program runs on, from its --version."""
    shown = subprocess.run([executable, "--version"], capture_output=True, text=True, timeout=10)
    found = re.search(r"^Qt (\S+)", shown.stdout, re.MULTILINE)
    return found.group(1) if found else "?"


def system_name():
    fields = dict(line.split("=", 1) for line in
                  pathlib.Path("/etc/os-release").read_text().splitlines() if "=" in line)
    return fields.get("PRETTY_NAME", "an unknown system").strip('"')


def versions_heading(executable6, executable5):
    """What the gallery shows, named once: the system, the toolkit's versions and the
    desktops'; the rows' titles name none."""
    desktops = [f"{name}\N{NO-BREAK SPACE}{version}" for name, version in
                ((name, package_version(package)) for name, package in DESKTOP_PACKAGES)
                if version]
    return (f"{system_name()}: Qt {qt_version(executable6)} on the left, Qt "
            f"{qt_version(executable5)} on the right; {', '.join(desktops)}.")


def rows_sheet(output, folder6, folder5, executable6, executable5):
    """Every row after the switch, Qt 6 beside Qt 5.15, at half size, two rows to a line,
    grouped by window system; before the switch once at the top, as it is the same
    everywhere, under a heading that names the system and the versions."""
    tile = ((WINDOW_SIZE[0] + 2 * MARGIN) // 2, (WINDOW_SIZE[1] + 2 * MARGIN) // 2)
    cell = (2 * tile[0] + GAP, 44 + tile[1])
    width = 2 * cell[0] + 3 * GAP
    group_font, title_font, small = font(BOLD, 18), font(FONT, 14), font(FONT, 13)
    measure = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    versions = wrap(measure, versions_heading(executable6, executable5), small, width - 2 * GAP)
    systems = {"X11": "X11", "Xwayland": "Xwayland (the program with -platform xcb)",
               "Wayland": "native Wayland"}
    # A group heading takes a line; its rows go two to a line.
    lines = [("before", None)]
    default_first = sorted(rows.ROWS, key=lambda row: row.label == "desktops")
    for system, heading in systems.items():
        chosen = [row for row in default_first if row.system == system]
        lines += [("group", heading)] + [("rows", chosen[first:first + 2])
                                         for first in range(0, len(chosen), 2)]
    before_top = 22 + 17 * len(versions)
    heights = {"before": before_top + tile[1] + GAP, "group": 40, "rows": cell[1] + GAP}
    height = GAP + sum(heights[kind] for kind, _ in lines)
    sheet = Image.new("RGB", (width, height), BACKGROUND)
    draw = ImageDraw.Draw(sheet)

    def tile_of(folder, name, state):
        image = picture(folder, name, state)
        if image is None:
            return not_run(tile)
        return image.resize(tile, Image.Resampling.LANCZOS)

    top = GAP
    for kind, value in lines:
        if kind == "before":
            draw.text((GAP, top), "Before the switch, the same on every desktop; below, each "
                      "desktop after the switch.", fill=INK, font=title_font)
            for number, words in enumerate(versions):
                draw.text((GAP, top + 20 + 17 * number), words, fill=FAINT, font=small)
            for line, folder in enumerate((folder6, folder5)):
                sheet.paste(tile_of(folder, "openbox+xcompmgr", "opaque"),
                            (GAP + line * (tile[0] + GAP), top + before_top))
        elif kind == "group":
            draw.text((GAP, top + 10), value, fill=INK, font=group_font)
            draw.line((GAP, top + 35, width - GAP, top + 35), fill=(170, 170, 170))
        else:
            for index, row in enumerate(value):
                left = GAP + index * (cell[0] + GAP)
                title = re.sub(r"^(X11|native Wayland), ", "", row.title.replace("`", ""))
                if not row.blends:
                    title += ": nothing blends it"
                for number, words in enumerate(wrap(draw, title, title_font, cell[0])[:2]):
                    draw.text((left, top + number * 18), words, fill=INK, font=title_font)
                for line, folder in enumerate((folder6, folder5)):
                    sheet.paste(tile_of(folder, row.name, "translucent"),
                                (left + line * (tile[0] + GAP), top + 40))
        top += heights[kind]
    save(sheet, output)


def toolkit_styles(executable, runtime):
    """The styles the toolkit names when it is asked for one it does not have (runtime: a
    runtime folder for it, else the toolkit makes one in the temporary folder)."""
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=str(runtime))
    try:
        run = subprocess.run([executable, "-style", "none-such"], env=environment,
                             capture_output=True, text=True, timeout=3)
        errors = run.stderr
    except subprocess.TimeoutExpired as ended:
        # The program runs on with the default style: only its message counts.
        errors = ended.stderr.decode() if ended.stderr else ""
    found = re.search(r"Available styles: (.*)", errors)
    if not found:
        raise RuntimeError(f"the toolkit named no styles: {errors!r}")
    return found.group(1).replace(",", " ").split()


def corners(folder, executable):
    folder = pathlib.Path(folder)
    row = rows.BY_NAME["openbox+xcompmgr"]
    # The session's logs beside the pictures, in the caller's folder.
    logs = folder / "logs"
    session = row.start(logs)
    try:
        # In the session's own runtime folder.
        for style in toolkit_styles(executable, logs / "runtime"):
            app = App(session, row, executable, logs / f"{style}.log", ["-style", style])
            try:
                take_pictures(app, folder / style, MARGIN, desktop_pattern(session.size, DARK, 24))
                activate(app, "button")
                status = app.wait_exit()
                if status != 0:
                    raise RuntimeError(f"-style {style} ended with {status}")
            finally:
                app.stop()
    finally:
        session.stop()


def styles_sheet(output, folder6, folder5):
    """The first group box's corner at 1:1, each style before and after the switch side by
    side; a line for each toolkit line."""
    styles = sorted({path.parent.name for folder in (folder6, folder5)
                     for path in pathlib.Path(folder).glob("*/opaque.png")},
                    key=lambda style: (style != "Fusion", style))
    crop = (CORNER[0] + MARGIN, CORNER[1] + MARGIN, CORNER[2] + MARGIN, CORNER[3] + MARGIN)
    tile = (crop[2] - crop[0], crop[3] - crop[1])
    label_width = 76
    heading, regular = font(BOLD, 16), font(FONT, 14)
    columns = [(style, state) for style in styles for state in ("opaque", "translucent")]
    width = label_width + len(columns) * (tile[0] + GAP) + GAP
    height = GAP + 48 + 2 * (tile[1] + GAP)
    sheet = Image.new("RGB", (width, height), BACKGROUND)
    draw = ImageDraw.Draw(sheet)
    for index, (style, state) in enumerate(columns):
        left = label_width + GAP + index * (tile[0] + GAP)
        if state == "opaque":
            draw.text((left, GAP), f"-style {style}", fill=INK, font=heading)
        draw.text((left, GAP + 24), "before the switch" if state == "opaque" else "after",
                  fill=FAINT, font=regular)
    for line, (name, folder) in enumerate((("Qt 6", folder6), ("Qt 5.15", folder5))):
        top = GAP + 48 + line * (tile[1] + GAP)
        draw.text((GAP, top + tile[1] // 2 - 9), name, fill=INK, font=heading)
        for index, (style, state) in enumerate(columns):
            left = label_width + GAP + index * (tile[0] + GAP)
            image = picture(folder, style, state)
            sheet.paste(image.crop(crop) if image else not_run(tile), (left, top))
    save(sheet, output)


def difference(committed, made):
    """The share of the pixels that differ by more than DIFFERENCE in a channel, and a
    picture of where (red), or None where the sizes differ."""
    with Image.open(committed) as first, Image.open(made) as second:
        first, second = first.convert("RGB"), second.convert("RGB")
    if first.size != second.size:
        return None, None
    channels = ImageChops.difference(first, second).split()
    largest = ImageChops.lighter(ImageChops.lighter(channels[0], channels[1]), channels[2])
    differing = largest.point(lambda value: 255 if value > DIFFERENCE else 0)
    share = differing.histogram()[255] / (first.width * first.height)
    where = Image.composite(Image.new("RGB", first.size, (255, 0, 0)),
                            first.convert("L").convert("RGB"), differing)
    return share, where


def compare(committed, made):
    """Fails unless each picture made again is the committed one, within the tolerance; a
    picture of the differences is left beside each that differs."""
    stale = []
    for name in PICTURES:
        share, where = difference(pathlib.Path(committed) / name, pathlib.Path(made) / name)
        if share is None:
            print(f"{name}: another size than the committed one")
            stale.append(name)
            continue
        print(f"{name}: {share:.2%} of the pixels differ (up to {TOLERANCE:.1%} may)")
        if share > TOLERANCE:
            where.save(pathlib.Path(made) / f"differences-{name}")
            stale.append(name)
    if stale:
        print(f"Out of date: {', '.join(stale)}; the differences are in {made}; script/gallery "
              "makes them again")
        return 1
    return 0


def main(kind, *arguments):
    return {"outcomes": outcomes, "rows": rows_sheet, "corners": corners,
            "styles": styles_sheet, "compare": compare}[kind](*arguments)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))

"""Assembles the gallery's sheets from the pictures the on-screen checks keep:

    gallery.py rows OUTPUT.png FOLDER6 FOLDER5       one row per row of the table
    gallery.py styles OUTPUT.png FOLDER6 FOLDER5     one row per widget style

FOLDERn holds, for Qt n, one folder per row (or style) with opaque.png and translucent.png.
Rows are grouped by window system, the default desktop first; each has its name above its
pictures, each column a header."""

import pathlib
import sys

from PIL import Image, ImageDraw, ImageFont

import rows

TILE = (216, 120)
GAP = 8
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
COLUMNS = ["Qt 6, before the switch", "Qt 6, after", "Qt 5.15, before", "Qt 5.15, after"]


def font(path, size):
    try:
        return ImageFont.truetype(path, size)
    except OSError:
        return ImageFont.load_default()


def sheet(entries, folders, output):
    """entries: ("group", title) or ("row", folder name, title), in order."""
    width = len(COLUMNS) * TILE[0] + (len(COLUMNS) + 1) * GAP
    heights = {"group": 30, "row": 20 + TILE[1] + GAP}
    height = 28 + sum(heights[entry[0]] for entry in entries) + GAP
    image = Image.new("RGB", (width, height), (244, 244, 244))
    draw = ImageDraw.Draw(image)
    small, regular, bold = font(FONT, 12), font(FONT, 13), font(BOLD, 15)
    for column, header in enumerate(COLUMNS):
        draw.text((GAP + column * (TILE[0] + GAP), 8), header, fill=(0, 0, 0), font=bold)
    top = 28
    for entry in entries:
        if entry[0] == "group":
            draw.text((GAP, top + 8), entry[1], fill=(0, 0, 0), font=bold)
            draw.line((GAP, top + 27, width - GAP, top + 27), fill=(160, 160, 160))
            top += heights["group"]
            continue
        _, name, title = entry
        draw.text((GAP, top + 3), title, fill=(30, 30, 30), font=regular)
        for line, folder in enumerate(folders):
            for state, picture in enumerate(("opaque.png", "translucent.png")):
                left = GAP + (2 * line + state) * (TILE[0] + GAP)
                path = pathlib.Path(folder) / name / picture
                if path.exists():
                    with Image.open(path) as tile:
                        tile.thumbnail(TILE)
                        image.paste(tile, (left, top + 20))
                else:
                    draw.text((left + 4, top + 24), "not run", fill=(150, 0, 0), font=small)
        top += heights["row"]
    image.save(output)


def main(kind, output, *folders):
    if kind == "rows":
        entries = []
        default_first = sorted(rows.ROWS, key=lambda row: row.label == "desktops")
        for system in ("X11", "Xwayland", "Wayland"):
            group = [row for row in default_first if row.system == system]
            title = {"X11": "X11", "Xwayland": "Xwayland (the program with -platform xcb)",
                     "Wayland": "native Wayland"}[system]
            entries.append(("group", title))
            entries += [("row", row.name, row.title.replace("`", "")) for row in group]
    else:
        styles = sorted({path.parent.name for folder in folders
                         for path in pathlib.Path(folder).glob("*/opaque.png")})
        entries = [("group", "every widget style the toolkit ships, on X11 "
                             "(openbox with xcompmgr)")]
        entries += [("row", style, f"-style {style}") for style in styles]
    sheet(entries, folders, output)


if __name__ == "__main__":
    main(*sys.argv[1:])

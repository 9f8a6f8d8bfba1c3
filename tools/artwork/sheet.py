"""Contact sheet: the window as the editor draws it, in three states.

Each state puts every control's frame (first, middle, last) on the background
at its layout rectangle, scaled the way the editor scales it.
"""

import os

from PIL import Image, ImageDraw, ImageFont

from artlib import FONT_DIR, FONT_FILE
from layout import CATALOGUE, DESIGN_H, DESIGN_W, LAYOUT

SHEET_W = 1857
ICON_BUTTONS = ("saveButton", "deleteButton", "previousButton", "nextButton")


def frame_of(strip, name, index):
    w, h, frames, _ = CATALOGUE[name]
    return strip.crop((0, index * h, w, (index + 1) * h))


def compose(out_dir, which):
    window = Image.open(os.path.join(out_dir, "background.png")).convert("RGBA")
    strips = {}
    for control, (x, y, w, h, name) in LAYOUT.items():
        if name is None:
            continue
        if name not in strips:
            strips[name] = Image.open(os.path.join(out_dir, name)).convert("RGBA")
        frames = CATALOGUE[name][2]
        index = {"first": 0, "middle": frames // 2, "last": frames - 1}[which]
        tile = frame_of(strips[name], name, index)
        if control in ICON_BUTTONS:
            h = h // 2  # the icon fills the upper half of the button
        tile = tile.resize((w, h), Image.LANCZOS)
        window.alpha_composite(tile, (x, y))
    # the preset box text, as the window sets it (embedded face, 64 units high)
    ascent, descent = ImageFont.truetype(os.path.join(FONT_DIR, FONT_FILE), 100).getmetrics()
    font = ImageFont.truetype(os.path.join(FONT_DIR, FONT_FILE), int(6400 / (ascent + descent)))
    x, y, w, h, _ = LAYOUT["presetBox"]
    ImageDraw.Draw(window).text((x + 12, y + h / 2), "Default", font=font, fill=(255, 255, 255, 255), anchor="lm")
    return window


def contact_sheet(out_dir, path, full_path=None):
    font = ImageFont.truetype(os.path.join(FONT_DIR, FONT_FILE), 30)
    scale = SHEET_W / DESIGN_W
    th = int(round(DESIGN_H * scale))
    caption = 50
    sheet = Image.new("RGB", (SHEET_W, 3 * (th + caption)), (24, 24, 26))
    draw = ImageDraw.Draw(sheet)
    for i, which in enumerate(("first", "middle", "last")):
        window = compose(out_dir, which).resize((SHEET_W, th), Image.LANCZOS)
        top = i * (th + caption)
        draw.text((16, top + 9), "%s frame of every control" % which, font=font, fill=(220, 214, 196))
        sheet.paste(window.convert("RGB"), (0, top + caption))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    sheet.save(path, "PNG", optimize=True)
    if full_path:
        compose(out_dir, "middle").convert("RGB").save(full_path, "PNG")

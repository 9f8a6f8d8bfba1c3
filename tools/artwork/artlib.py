"""Drawing and file helpers shared by the artwork painters.

All drawing is done with cairo on premultiplied ARGB surfaces; PIL converts
the result and writes the PNG files. Nothing here depends on time, process
or machine, so the same inputs always give the same bytes.
"""

import atexit
import math
import os
import random
import shutil
import tempfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FONT_DIR = os.path.join(REPO, "resources", "font")
FONT_FILE = "Manrope-SemiBold.ttf"
FONT_FAMILY = "Manrope"


def use_embedded_font():
    """Point fontconfig at the embedded font folder only.

    The labels are set in the very face that the plug-in embeds, whatever
    fonts the machine has installed. Must run before cairo draws any text.
    """
    if os.environ.get("VARLOMO_ART_FONTCONFIG"):
        return
    cache = tempfile.mkdtemp(prefix="varlomo-fc-")
    owner = os.getpid()
    atexit.register(lambda: os.getpid() == owner and shutil.rmtree(cache, ignore_errors=True))
    conf = os.path.join(cache, "fonts.conf")
    with open(conf, "w") as f:
        f.write(
            '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
            "<fontconfig><dir>%s</dir><cachedir>%s</cachedir></fontconfig>\n"
            % (FONT_DIR, cache)
        )
    os.environ["FONTCONFIG_FILE"] = conf
    os.environ["VARLOMO_ART_FONTCONFIG"] = conf


import cairo  # noqa: E402  (imported after the font set-up on purpose)
from PIL import Image  # noqa: E402

# One light for everything: from the upper left, slightly in front.
LIGHT_ANGLE = math.radians(-135.0)  # direction the light comes from (screen angle)
SHADOW_DX, SHADOW_DY = 0.045, 0.07  # shadow offset as a fraction of the object size

IVORY = (0.91, 0.87, 0.77)
IVORY_DIM = (0.66, 0.63, 0.56)
AMBER = (1.0, 0.62, 0.16)
RED_INK = (0.78, 0.16, 0.12)


def surface(w, h):
    return cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)


def context(surf):
    ctx = cairo.Context(surf)
    ctx.set_antialias(cairo.ANTIALIAS_BEST)
    fo = cairo.FontOptions()
    fo.set_antialias(cairo.ANTIALIAS_GRAY)
    fo.set_hint_style(cairo.HINT_STYLE_NONE)
    fo.set_hint_metrics(cairo.HINT_METRICS_OFF)
    ctx.set_font_options(fo)
    return ctx


def to_image(surf):
    surf.flush()
    w, h = surf.get_width(), surf.get_height()
    return Image.frombuffer("RGBA", (w, h), bytes(surf.get_data()), "raw", "BGRa", surf.get_stride(), 1)


def save_rgb(img, path):
    img.convert("RGB").save(path, "PNG", optimize=False, compress_level=9)


def save_rgba(img, path):
    img.convert("RGBA").save(path, "PNG", optimize=False, compress_level=9)


def save_indexed(img, path, colors=256, bits=8):
    """Quantise to a palette (with alpha where the picture has it) and write it."""
    rgba = img.convert("RGBA")
    q = rgba.quantize(colors=colors, method=Image.Quantize.LIBIMAGEQUANT, kmeans=0)
    if bits < 8:
        q.save(path, "PNG", bits=bits, optimize=False, compress_level=9)
    else:
        q.save(path, "PNG", optimize=False, compress_level=9)


def rng(name):
    """A random source seeded by a name, for textures that must not change."""
    return random.Random(sum((i + 1) * ord(c) for i, c in enumerate(name)))


# ----------------------------------------------------------------- geometry

def polar(cx, cy, r, deg):
    """Point at radius r and angle deg, measured clockwise from twelve o'clock."""
    a = math.radians(deg)
    return cx + r * math.sin(a), cy - r * math.cos(a)


def arc_cw(ctx, cx, cy, r, deg0, deg1):
    """Arc from deg0 to deg1 clockwise, angles as in polar()."""
    ctx.arc(cx, cy, r, math.radians(deg0 - 90.0), math.radians(deg1 - 90.0))


def rounded_rect(ctx, x, y, w, h, r):
    r = min(r, w / 2.0, h / 2.0)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    ctx.close_path()


def lit_linear(x0, y0, x1, y1, stops):
    g = cairo.LinearGradient(x0, y0, x1, y1)
    for s in stops:
        g.add_color_stop_rgba(*s)
    return g


def light_gradient(cx, cy, r, bright, dark, alpha=1.0):
    """Linear gradient across a disc of radius r, bright towards the light."""
    dx, dy = math.cos(LIGHT_ANGLE) * r, math.sin(LIGHT_ANGLE) * r
    g = cairo.LinearGradient(cx + dx, cy + dy, cx - dx, cy - dy)
    g.add_color_stop_rgba(0.0, *bright, alpha)
    g.add_color_stop_rgba(1.0, *dark, alpha)
    return g


def soft_shadow(ctx, cx, cy, r, size, strength=0.55, spread=1.25):
    """Round soft shadow cast by a disc of radius r lying under the light."""
    sx, sy = cx + SHADOW_DX * size, cy + SHADOW_DY * size
    g = cairo.RadialGradient(sx, sy, r * 0.80, sx, sy, r * spread)
    g.add_color_stop_rgba(0.0, 0, 0, 0, strength)
    g.add_color_stop_rgba(0.45, 0, 0, 0, strength * 0.45)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.0)
    ctx.set_source(g)
    ctx.arc(sx, sy, r * spread, 0, 2 * math.pi)
    ctx.fill()


# --------------------------------------------------------------------- text

def set_font(ctx, size):
    ctx.select_font_face(FONT_FAMILY, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)


def text_width(ctx, s, size, tracking=0.0):
    set_font(ctx, size)
    w = 0.0
    for i, ch in enumerate(s):
        w += ctx.text_extents(ch).x_advance
        if i < len(s) - 1:
            w += tracking * size
    return w


def text_path(ctx, s, x, y, size, align="center", tracking=0.0):
    """Add the outline of s to the path; y is the baseline."""
    w = text_width(ctx, s, size, tracking)
    if align == "center":
        x -= w / 2.0
    elif align == "right":
        x -= w
    for ch in s:
        ctx.move_to(x, y)
        ctx.text_path(ch)
        x += ctx.text_extents(ch).x_advance + tracking * size
    return w


def cap_height(ctx, size):
    set_font(ctx, size)
    return -ctx.text_extents("H").y_bearing


def printed_text(ctx, s, x, y, size, color=IVORY, align="center", tracking=0.0,
                 alpha=1.0, vcenter=False):
    """Silk-screen print: flat ink with a faint shadow of its own relief."""
    if vcenter:
        y += cap_height(ctx, size) / 2.0
    ctx.save()
    ctx.new_path()
    ctx.translate(0, size * 0.03)
    text_path(ctx, s, x, y, size, align, tracking)
    ctx.set_source_rgba(0, 0, 0, 0.55 * alpha)
    ctx.fill()
    ctx.restore()
    ctx.new_path()
    text_path(ctx, s, x, y, size, align, tracking)
    ctx.set_source_rgba(*color, alpha)
    ctx.fill()


def engraved_text(ctx, s, x, y, size, fill, align="center", tracking=0.0, depth=None,
                  vcenter=False):
    """Engraving in metal: dark cut with a light lip on its lower edge."""
    if vcenter:
        y += cap_height(ctx, size) / 2.0
    d = depth if depth is not None else max(1.0, size * 0.025)
    ctx.save()
    ctx.new_path()
    ctx.translate(0, d)
    text_path(ctx, s, x, y, size, align, tracking)
    ctx.set_source_rgba(1, 1, 1, 0.35)
    ctx.fill()
    ctx.restore()
    ctx.new_path()
    text_path(ctx, s, x, y, size, align, tracking)
    ctx.set_source_rgba(*fill)
    ctx.fill()

"""Painters for the knob, selector, slider, ring, lamp and icon film strips.

Each painter draws one frame into a cairo context whose origin is the frame's
top-left corner. The light always comes from the upper left: only pointers,
flutes and dots turn with a knob, never its highlights or shadows.
"""

import math

import cairo

from artlib import (AMBER, IVORY, LIGHT_ANGLE, arc_cw, light_gradient, polar,
                    rounded_rect, soft_shadow)
from layout import POINTER_KNOB, RING, ROUND_KNOB, TAPE_TRACK, TONE_KNOB

BLACK_LO = (0.035, 0.035, 0.04)
SILVER = (0.86, 0.87, 0.88)


def lambert(screen_deg):
    """Brightness 0..1 of a surface whose outward normal points at screen_deg
    (clockwise from twelve o'clock) under the common light."""
    nx, ny = math.sin(math.radians(screen_deg)), -math.cos(math.radians(screen_deg))
    lx, ly = math.cos(LIGHT_ANGLE), math.sin(LIGHT_ANGLE)
    return max(0.0, min(1.0, 0.5 + 0.5 * (nx * lx + ny * ly)))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def fluted_skirt(ctx, cx, cy, r_in, r_out, rotation, count, lo, hi):
    """Ring of grip flutes that turn with the knob and are lit from a fixed side."""
    step = 360.0 / count
    for i in range(count):
        a0 = rotation + i * step
        mid = a0 + step * 0.5
        shade = lambert(mid)
        # Each flute is a rounded ridge: the side facing the light is brighter.
        for part, (s0, s1) in enumerate(((a0, mid), (mid, a0 + step))):
            facing = lambert(mid + (-step if part == 0 else step) * 3.0)
            t = 0.15 + 0.55 * shade + 0.30 * (facing - 0.5)
            ctx.set_source_rgb(*mix(lo, hi, max(0.0, min(1.0, t))))
            ctx.new_path()
            arc_cw(ctx, cx, cy, r_out, s0, s1 + 0.05)
            ctx.arc_negative(cx, cy, r_in, math.radians(s1 + 0.05 - 90), math.radians(s0 - 90))
            ctx.close_path()
            ctx.fill()
        # dark groove between flutes
        ctx.set_source_rgba(0, 0, 0, 0.55)
        ctx.set_line_width(1.2 * r_out / 150.0)
        x0, y0 = polar(cx, cy, r_in, a0)
        x1, y1 = polar(cx, cy, r_out, a0)
        ctx.move_to(x0, y0)
        ctx.line_to(x1, y1)
        ctx.stroke()


def domed_face(ctx, cx, cy, r, base_hi, base_lo, sheen=0.22):
    """Slightly domed top lit from the upper left."""
    hx, hy = cx - 0.38 * r, cy - 0.48 * r
    g = cairo.RadialGradient(hx, hy, 0, cx, cy, r * 1.08)
    g.add_color_stop_rgb(0.0, *base_hi)
    g.add_color_stop_rgb(0.55, *mix(base_hi, base_lo, 0.6))
    g.add_color_stop_rgb(1.0, *base_lo)
    ctx.set_source(g)
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.fill()
    # soft-box reflection
    ctx.save()
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.clip()
    g = cairo.RadialGradient(hx, hy, 0, hx, hy, r * 0.75)
    g.add_color_stop_rgba(0.0, 1, 1, 1, sheen)
    g.add_color_stop_rgba(1.0, 1, 1, 1, 0.0)
    ctx.set_source(g)
    ctx.paint()
    ctx.restore()


def chamfer(ctx, cx, cy, r_out, r_in, bright=(0.55, 0.55, 0.57), dark=(0.02, 0.02, 0.02)):
    ctx.set_source(light_gradient(cx, cy, r_out, bright, dark))
    ctx.new_path()
    ctx.arc(cx, cy, r_out, 0, 2 * math.pi)
    ctx.arc_negative(cx, cy, r_in, 2 * math.pi, 0)
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    ctx.fill()
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)


# ------------------------------------------------------------- pointer knob

def pointer_knob(ctx, frame, frames):
    k = POINTER_KNOB
    cx, cy, r = k["cx"], k["cy"], k["r"]
    angle = k["start"] + (k["end"] - k["start"]) * frame / (frames - 1)
    soft_shadow(ctx, cx, cy, r, 2 * r, strength=0.7, spread=1.12)
    # skirt with flutes
    ctx.set_source(light_gradient(cx, cy, r, (0.2, 0.2, 0.21), BLACK_LO))
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.fill()
    fluted_skirt(ctx, cx, cy, r * 0.86, r, angle, 48, (0.025, 0.025, 0.03), (0.30, 0.30, 0.32))
    # outer rim line to keep the silhouette crisp
    ctx.set_source_rgba(0, 0, 0, 0.8)
    ctx.set_line_width(2.0)
    ctx.arc(cx, cy, r - 1.0, 0, 2 * math.pi)
    ctx.stroke()
    chamfer(ctx, cx, cy, r * 0.86, r * 0.80, (0.42, 0.42, 0.44), (0.0, 0.0, 0.0))
    domed_face(ctx, cx, cy, r * 0.80, (0.20, 0.20, 0.21), (0.045, 0.045, 0.05), sheen=0.13)
    # fine machined rings on the top
    ctx.set_line_width(0.8)
    for i in range(1, 14):
        ctx.set_source_rgba(1, 1, 1, 0.018 if i % 2 else 0.0)
        ctx.arc(cx, cy, r * 0.80 * i / 14.0, 0, 2 * math.pi)
        ctx.stroke()
    # silver pointer line inlaid in the top and running over the skirt
    x0, y0 = polar(cx, cy, r * 0.30, angle)
    x1, y1 = polar(cx, cy, r * 0.97, angle)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_source_rgba(0, 0, 0, 0.65)
    ctx.set_line_width(17.0)
    ctx.move_to(x0 + 1.5, y0 + 2.5)
    ctx.line_to(x1 + 1.5, y1 + 2.5)
    ctx.stroke()
    nx, ny = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    g = cairo.LinearGradient(x0 - nx * 6.5, y0 - ny * 6.5, x0 + nx * 6.5, y0 + ny * 6.5)
    edge = lambert(angle - 90.0)
    g.add_color_stop_rgb(0.0, *mix((0.45, 0.46, 0.48), SILVER, edge))
    g.add_color_stop_rgb(0.5, 0.97, 0.97, 0.98)
    g.add_color_stop_rgb(1.0, *mix((0.45, 0.46, 0.48), SILVER, 1.0 - edge))
    ctx.set_source(g)
    ctx.set_line_width(12.0)
    ctx.move_to(x0, y0)
    ctx.line_to(x1, y1)
    ctx.stroke()


# --------------------------------------------------------------- round knob

def round_knob(ctx, frame, frames):
    k = ROUND_KNOB
    cx, cy, r = k["cx"], k["cy"], k["r"]
    angle = k["start"] + (k["end"] - k["start"]) * frame / (frames - 1)
    soft_shadow(ctx, cx, cy, r, 2 * r, strength=0.7, spread=1.13)
    ctx.set_source(light_gradient(cx, cy, r, (0.22, 0.22, 0.23), BLACK_LO))
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.fill()
    fluted_skirt(ctx, cx, cy, r * 0.90, r, angle, 72, (0.02, 0.02, 0.025), (0.34, 0.34, 0.36))
    ctx.set_source_rgba(0, 0, 0, 0.8)
    ctx.set_line_width(2.0)
    ctx.arc(cx, cy, r - 1.0, 0, 2 * math.pi)
    ctx.stroke()
    chamfer(ctx, cx, cy, r * 0.90, r * 0.84, (0.50, 0.50, 0.52), (0.0, 0.0, 0.0))
    domed_face(ctx, cx, cy, r * 0.84, (0.27, 0.27, 0.28), (0.04, 0.04, 0.045), sheen=0.18)
    # white dot, slightly sunk into the dome
    dx, dy = polar(cx, cy, r * 0.64, angle)
    dr = r * 0.085
    ctx.set_source_rgba(0, 0, 0, 0.7)
    ctx.arc(dx + 0.8, dy + 1.4, dr + 1.6, 0, 2 * math.pi)
    ctx.fill()
    g = cairo.RadialGradient(dx - dr * 0.3, dy - dr * 0.4, 0, dx, dy, dr)
    g.add_color_stop_rgb(0.0, 1.0, 1.0, 1.0)
    g.add_color_stop_rgb(1.0, 0.82, 0.82, 0.80)
    ctx.set_source(g)
    ctx.arc(dx, dy, dr, 0, 2 * math.pi)
    ctx.fill()


# ------------------------------------------------------------ tone selector

def tone_selector(ctx, frame, frames):
    k = TONE_KNOB
    cx, cy, r = k["cx"], k["cy"], k["r"]
    angle = k["angles"][frame]
    soft_shadow(ctx, cx, cy, r, 2 * r, strength=0.7, spread=1.14)
    # round fluted base
    ctx.set_source(light_gradient(cx, cy, r, (0.2, 0.2, 0.21), BLACK_LO))
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.fill()
    fluted_skirt(ctx, cx, cy, r * 0.88, r, angle, 40, (0.025, 0.025, 0.03), (0.30, 0.30, 0.32))
    chamfer(ctx, cx, cy, r * 0.88, r * 0.82, (0.42, 0.42, 0.44), (0.0, 0.0, 0.0))
    domed_face(ctx, cx, cy, r * 0.82, (0.16, 0.16, 0.17), (0.04, 0.04, 0.045), sheen=0.08)

    # tapered pointer bar on top of the base
    def bar_path(ox=0.0, oy=0.0, grow=0.0):
        ctx.save()
        ctx.translate(cx + ox, cy + oy)
        ctx.rotate(math.radians(angle))
        tip, tail = -r * 1.38, r * 0.78
        wt, wb = 17.0 + grow, 40.0 + grow
        ctx.new_path()
        ctx.move_to(-wt, tip + wt)
        ctx.arc(0, tip + wt, wt, math.pi, 2 * math.pi)
        ctx.line_to(wb, tail - wb)
        ctx.arc(0, tail - wb, wb, 0, math.pi)
        ctx.close_path()
        ctx.restore()

    bar_path(7.0, 11.0, 4.0)
    ctx.set_source_rgba(0, 0, 0, 0.35)
    ctx.fill()
    bar_path(3.5, 6.0, 1.0)
    ctx.set_source_rgba(0, 0, 0, 0.5)
    ctx.fill()
    bar_path()
    ctx.set_source(light_gradient(cx, cy, r * 1.2, (0.30, 0.30, 0.31), (0.03, 0.03, 0.035)))
    ctx.fill_preserve()
    ctx.set_source_rgba(0, 0, 0, 0.9)
    ctx.set_line_width(1.5)
    ctx.stroke()
    # top face of the bar, a little inset, with a soft reflection
    ctx.save()
    bar_path(0, 0, -5.0)
    ctx.clip()
    hx, hy = cx - 0.6 * r, cy - 0.8 * r
    g = cairo.RadialGradient(hx, hy, 0, hx, hy, r * 1.6)
    g.add_color_stop_rgb(0.0, 0.26, 0.26, 0.27)
    g.add_color_stop_rgb(1.0, 0.06, 0.06, 0.065)
    ctx.set_source(g)
    ctx.paint()
    ctx.restore()
    # inlaid silver line towards the tip
    x0, y0 = polar(cx, cy, r * 0.10, angle)
    x1, y1 = polar(cx, cy, r * 1.26, angle)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_source_rgba(0, 0, 0, 0.6)
    ctx.set_line_width(9.0)
    ctx.move_to(x0 + 1, y0 + 2)
    ctx.line_to(x1 + 1, y1 + 2)
    ctx.stroke()
    ctx.set_source_rgb(*SILVER)
    ctx.set_line_width(6.0)
    ctx.move_to(x0, y0)
    ctx.line_to(x1, y1)
    ctx.stroke()


# -------------------------------------------------------------- tape slider

def tape_slider(ctx, frame, frames):
    t = TAPE_TRACK
    cy = t["cy"]
    x0, x1 = 34.0, 695.0
    h = 24.0
    # slot cut into the panel
    rounded_rect(ctx, x0 - 2, cy - h / 2 - 2, x1 - x0 + 4, h + 4, h / 2 + 2)
    ctx.set_source(cairo.LinearGradient(0, cy - h / 2, 0, cy + h / 2))
    g = ctx.get_source()
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.9)
    g.add_color_stop_rgba(1.0, 1, 1, 1, 0.16)
    ctx.fill()
    rounded_rect(ctx, x0, cy - h / 2, x1 - x0, h, h / 2)
    g = cairo.LinearGradient(0, cy - h / 2, 0, cy + h / 2)
    g.add_color_stop_rgb(0.0, 0.0, 0.0, 0.0)
    g.add_color_stop_rgb(0.6, 0.05, 0.05, 0.055)
    g.add_color_stop_rgb(1.0, 0.10, 0.10, 0.105)
    ctx.set_source(g)
    ctx.fill()
    # detent marks above and below the slot
    for sx in t["stops"]:
        for sgn in (-1, 1):
            ctx.set_source_rgba(*IVORY, 0.85)
            rounded_rect(ctx, sx - 2.5, cy + sgn * (h / 2 + 12) - (12 if sgn < 0 else 0), 5, 12, 2.5)
            ctx.fill()
    # round cap at its stop
    cx = t["stops"][frame]
    r = t["cap_r"]
    soft_shadow(ctx, cx, cy, r, 2 * r, strength=0.75, spread=1.16)
    ctx.set_source(light_gradient(cx, cy, r, (0.92, 0.92, 0.93), (0.26, 0.26, 0.28)))
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.fill()
    # brushed ring
    ctx.set_line_width(0.7)
    for i in range(40):
        rr = r * (0.80 + 0.19 * i / 39.0)
        ctx.set_source_rgba(1, 1, 1, 0.05 if i % 3 else 0.0)
        ctx.arc(cx, cy, rr, 0, 2 * math.pi)
        ctx.stroke()
    ctx.set_source_rgba(0, 0, 0, 0.75)
    ctx.set_line_width(1.5)
    ctx.arc(cx, cy, r - 0.75, 0, 2 * math.pi)
    ctx.stroke()
    # black dished centre: concave, so darker towards the light
    ri = r * 0.78
    ctx.set_source(light_gradient(cx, cy, ri, (0.02, 0.02, 0.02), (0.24, 0.24, 0.25)))
    ctx.arc(cx, cy, ri, 0, 2 * math.pi)
    ctx.fill()
    g = cairo.RadialGradient(cx, cy, 0, cx, cy, ri * 0.92)
    g.add_color_stop_rgba(0.0, 0.11, 0.11, 0.12, 1.0)
    g.add_color_stop_rgba(1.0, 0.11, 0.11, 0.12, 0.0)
    ctx.set_source(g)
    ctx.arc(cx, cy, ri * 0.92, 0, 2 * math.pi)
    ctx.fill()
    # index line across the cap
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_source_rgb(*IVORY)
    ctx.set_line_width(5.0)
    ctx.move_to(cx, cy - ri * 0.72)
    ctx.line_to(cx, cy + ri * 0.72)
    ctx.stroke()


# -------------------------------------------------------------------- rings

def ring_track(ctx):
    c, r, w = RING["c"], RING["r"], RING["width"]
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_source_rgba(1, 1, 1, 0.10)
    ctx.set_line_width(w + 2.4)
    ctx.new_path()
    arc_cw(ctx, c + 0.3, c + 0.8, r, RING["start"], RING["end"])
    ctx.stroke()
    ctx.set_source_rgb(0.02, 0.02, 0.02)
    ctx.set_line_width(w + 2.0)
    ctx.new_path()
    arc_cw(ctx, c, c, r, RING["start"], RING["end"])
    ctx.stroke()
    ctx.set_source_rgb(0.13, 0.085, 0.04)
    ctx.set_line_width(w - 0.6)
    ctx.new_path()
    arc_cw(ctx, c, c, r, RING["start"], RING["end"])
    ctx.stroke()
    # centre cap
    cr = 13.0
    soft_shadow(ctx, c, c, cr, 2 * cr, strength=0.6, spread=1.2)
    ctx.set_source(light_gradient(c, c, cr, (0.36, 0.36, 0.37), (0.03, 0.03, 0.035)))
    ctx.arc(c, c, cr, 0, 2 * math.pi)
    ctx.fill()
    domed_face(ctx, c, c, cr - 1.6, (0.2, 0.2, 0.21), (0.05, 0.05, 0.055), sheen=0.12)


def ring_lit(ctx, deg0, deg1):
    if deg1 - deg0 < 1e-6:
        return
    c, r, w = RING["c"], RING["r"], RING["width"]
    ctx.set_line_cap(cairo.LINE_CAP_BUTT)
    for width, alpha in ((w + 5.0, 0.16), (w + 2.4, 0.30)):
        ctx.set_source_rgba(*AMBER, alpha)
        ctx.set_line_width(width)
        ctx.new_path()
        arc_cw(ctx, c, c, r, deg0, deg1)
        ctx.stroke()
    ctx.set_source_rgb(*AMBER)
    ctx.set_line_width(w - 0.4)
    ctx.new_path()
    arc_cw(ctx, c, c, r, deg0, deg1)
    ctx.stroke()
    ctx.set_source_rgba(1.0, 0.93, 0.70, 0.85)
    ctx.set_line_width(1.3)
    ctx.new_path()
    arc_cw(ctx, c, c, r, deg0, deg1)
    ctx.stroke()


def ring_grow(ctx, frame, frames):
    ring_track(ctx)
    s, e = RING["start"], RING["end"]
    k = min(frame, 58)
    ring_lit(ctx, s, s + (e - s) * k / 58.0)


def ring_shrink(ctx, frame, frames):
    ring_track(ctx)
    s, e = RING["start"], RING["end"]
    if frame >= 59:
        return
    tick = 4.0
    start = s + (e - s) * frame / 58.0
    ring_lit(ctx, min(start, e - tick), e)


def ring_bipolar(ctx, frame, frames):
    ring_track(ctx)
    s, e = RING["start"], RING["end"]
    # small marker at the centre position
    c, r = RING["c"], RING["r"]
    if 1 <= frame <= 64:
        ring_lit(ctx, s * frame / 64.0, 0.0)
    elif frame >= 66:
        ring_lit(ctx, 0.0, e * min(frame - 65, 63) / 63.0)
    x0, y0 = polar(c, c, r - RING["width"], 0.0)
    x1, y1 = polar(c, c, r + RING["width"], 0.0)
    ctx.set_source_rgba(0, 0, 0, 0.9)
    ctx.set_line_width(1.2)
    ctx.move_to(x0, y0)
    ctx.line_to(x1, y1)
    ctx.stroke()


# -------------------------------------------------------------------- lamps

def lamp_ultra(ctx, frame, frames):
    lit = frame == 1
    x, y, w, h = 8.0, 8.0, 80.0, 80.0
    # shadow
    for i in range(6):
        rounded_rect(ctx, x + 3 + i, y + 5 + i, w, h, 12 + i)
        ctx.set_source_rgba(0, 0, 0, 0.09)
        ctx.fill()
    rounded_rect(ctx, x, y, w, h, 12)
    ctx.set_source(light_gradient(x + w / 2, y + h / 2, w * 0.6, (0.55, 0.56, 0.58), (0.05, 0.05, 0.06)))
    ctx.fill()
    rounded_rect(ctx, x + 4, y + 4, w - 8, h - 8, 9)
    ctx.set_source_rgb(0.08, 0.08, 0.09)
    ctx.fill()
    lx, ly, lw, lh = x + 9, y + 9, w - 18, h - 18
    rounded_rect(ctx, lx, ly, lw, lh, 6)
    cxl, cyl = lx + lw / 2, ly + lh / 2
    if lit:
        g = cairo.RadialGradient(cxl, cyl, 0, cxl, cyl, lw * 0.75)
        g.add_color_stop_rgb(0.0, 0.93, 0.98, 1.0)
        g.add_color_stop_rgb(0.45, 0.66, 0.86, 1.0)
        g.add_color_stop_rgb(1.0, 0.27, 0.55, 0.86)
    else:
        g = cairo.RadialGradient(cxl, cyl, 0, cxl, cyl, lw * 0.75)
        g.add_color_stop_rgb(0.0, 0.17, 0.21, 0.25)
        g.add_color_stop_rgb(1.0, 0.07, 0.09, 0.11)
    ctx.set_source(g)
    ctx.fill()
    # glass sheen, upper left
    ctx.save()
    rounded_rect(ctx, lx, ly, lw, lh, 6)
    ctx.clip()
    g = cairo.LinearGradient(lx, ly, lx + lw * 0.7, ly + lh * 0.7)
    g.add_color_stop_rgba(0.0, 1, 1, 1, 0.35 if lit else 0.18)
    g.add_color_stop_rgba(0.5, 1, 1, 1, 0.0)
    ctx.set_source(g)
    ctx.paint()
    ctx.restore()
    if lit:
        # light spilling on the bezel
        g = cairo.RadialGradient(cxl, cyl, lw * 0.45, cxl, cyl, w * 0.75)
        g.add_color_stop_rgba(0.0, 0.55, 0.82, 1.0, 0.45)
        g.add_color_stop_rgba(1.0, 0.55, 0.82, 1.0, 0.0)
        rounded_rect(ctx, x, y, w, h, 12)
        ctx.set_source(g)
        ctx.fill()


def lamp_power(ctx, frame, frames):
    lit = frame == 1
    c = 512.0
    rb, rs, rl = 440.0, 360.0, 300.0
    soft_shadow(ctx, c, c, rb, 2 * rb, strength=0.75, spread=1.1)
    # knurled chrome bezel
    ctx.set_source(light_gradient(c, c, rb, (0.95, 0.95, 0.96), (0.20, 0.20, 0.22)))
    ctx.arc(c, c, rb, 0, 2 * math.pi)
    ctx.fill()
    fluted_skirt(ctx, c, c, rb * 0.90, rb, 0.0, 96, (0.22, 0.22, 0.24), (0.96, 0.96, 0.97))
    ctx.set_source_rgba(0, 0, 0, 0.7)
    ctx.set_line_width(5.0)
    ctx.arc(c, c, rb - 2.5, 0, 2 * math.pi)
    ctx.stroke()
    chamfer(ctx, c, c, rb * 0.90, rs + 22, (0.98, 0.98, 0.99), (0.30, 0.30, 0.32))
    # polished sloped ring: conical reflection
    chamfer(ctx, c, c, rs + 22, rs, (0.10, 0.10, 0.11), (0.75, 0.75, 0.77))
    ctx.set_source_rgb(0.03, 0.03, 0.03)
    ctx.arc(c, c, rs, 0, 2 * math.pi)
    ctx.fill()
    # domed jewel lens
    if lit:
        stops = ((0.0, (1.0, 0.86, 0.70)), (0.35, (1.0, 0.36, 0.20)), (0.8, (0.80, 0.07, 0.04)),
                 (1.0, (0.45, 0.03, 0.02)))
    else:
        stops = ((0.0, (0.42, 0.07, 0.05)), (0.5, (0.26, 0.03, 0.025)), (1.0, (0.10, 0.01, 0.01)))
    g = cairo.RadialGradient(c, c, 0, c, c, rl)
    for o, col in stops:
        g.add_color_stop_rgb(o, *col)
    ctx.set_source(g)
    ctx.arc(c, c, rl, 0, 2 * math.pi)
    ctx.fill()
    # fresnel rings inside the lens
    ctx.save()
    ctx.arc(c, c, rl, 0, 2 * math.pi)
    ctx.clip()
    for i in range(1, 9):
        rr = rl * i / 9.0
        ctx.set_line_width(9.0)
        ctx.set_source(light_gradient(c, c, rr, (1, 0.8, 0.7), (0.0, 0.0, 0.0), 0.10 if lit else 0.07))
        ctx.arc(c, c, rr, 0, 2 * math.pi)
        ctx.stroke()
    # rim shading of the dome
    g = cairo.RadialGradient(c, c, rl * 0.6, c, c, rl)
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.0)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.55)
    ctx.set_source(g)
    ctx.paint()
    # specular window reflection, upper left
    hx, hy = c - rl * 0.38, c - rl * 0.45
    ctx.save()
    ctx.translate(hx, hy)
    ctx.rotate(math.radians(-35))
    ctx.scale(1.0, 0.6)
    g = cairo.RadialGradient(0, 0, 0, 0, 0, rl * 0.42)
    g.add_color_stop_rgba(0.0, 1, 1, 1, 0.75 if lit else 0.55)
    g.add_color_stop_rgba(1.0, 1, 1, 1, 0.0)
    ctx.set_source(g)
    ctx.arc(0, 0, rl * 0.42, 0, 2 * math.pi)
    ctx.fill()
    ctx.restore()
    ctx.restore()
    if lit:
        # glow over the bezel
        g = cairo.RadialGradient(c, c, rl * 0.9, c, c, rb * 1.12)
        g.add_color_stop_rgba(0.0, 1.0, 0.25, 0.12, 0.55)
        g.add_color_stop_rgba(1.0, 1.0, 0.25, 0.12, 0.0)
        ctx.set_source(g)
        ctx.arc(c, c, rb * 1.12, 0, 2 * math.pi)
        ctx.fill()


# -------------------------------------------------------------------- icons

ICON_GREY = (0.62, 0.63, 0.65)
ICON_WHITE = (1.0, 1.0, 1.0)


def _icon_colour(frame):
    return ICON_WHITE if frame == 1 else ICON_GREY


def icon_save(ctx, frame, frames):
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    x, y, s = 15.0, 15.0, 30.0
    ctx.new_path()
    # body with the cut corner
    ctx.move_to(x + 3, y)
    ctx.line_to(x + s - 6, y)
    ctx.line_to(x + s, y + 6)
    ctx.line_to(x + s, y + s - 3)
    ctx.arc(x + s - 3, y + s - 3, 3, 0, math.pi / 2)
    ctx.line_to(x + 3, y + s)
    ctx.arc(x + 3, y + s - 3, 3, math.pi / 2, math.pi)
    ctx.line_to(x, y + 3)
    ctx.arc(x + 3, y + 3, 3, math.pi, 1.5 * math.pi)
    ctx.close_path()
    # shutter window
    rounded_rect(ctx, x + 7, y + 3, 14, 9, 1.5)
    # label window
    rounded_rect(ctx, x + 5, y + 17, s - 10, 10, 1.5)
    ctx.set_source_rgb(*_icon_colour(frame))
    ctx.fill()
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
    # shutter slot inside the window
    ctx.rectangle(x + 16, y + 4.5, 3, 6)
    ctx.fill()


def icon_delete(ctx, frame, frames):
    col = _icon_colour(frame)
    ctx.set_source_rgb(*col)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    # lid and handle
    ctx.set_line_width(3.0)
    ctx.move_to(16, 19)
    ctx.line_to(44, 19)
    ctx.stroke()
    ctx.set_line_width(2.6)
    ctx.move_to(25, 18)
    ctx.line_to(25.5, 14.5)
    ctx.line_to(34.5, 14.5)
    ctx.line_to(35, 18)
    ctx.stroke()
    # body with ribs
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    ctx.new_path()
    ctx.move_to(18.5, 22.5)
    ctx.line_to(41.5, 22.5)
    ctx.line_to(39.2, 44)
    ctx.arc(36.7, 44, 2.5, 0, math.pi / 2)
    ctx.line_to(23.3, 46.5)
    ctx.arc(23.3, 44, 2.5, math.pi / 2, math.pi)
    ctx.close_path()
    for rx in (24.2, 29.0, 33.8):
        rounded_rect(ctx, rx, 26.5, 2.0, 15.5, 1.0)
    ctx.fill()
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)


def _chevron(ctx, frame, direction):
    ctx.set_source_rgb(*_icon_colour(frame))
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_line_width(4.6)
    d = direction
    ctx.move_to(30 + 5 * d, 19)
    ctx.line_to(30 - 6 * d, 30)
    ctx.line_to(30 + 5 * d, 41)
    ctx.stroke()


def icon_prev(ctx, frame, frames):
    _chevron(ctx, frame, 1)


def icon_next(ctx, frame, frames):
    _chevron(ctx, frame, -1)


PAINTERS = {
    "knob_pointer.png": pointer_knob,
    "knob_round.png": round_knob,
    "tape_slider.png": tape_slider,
    "tone_selector.png": tone_selector,
    "ring_bipolar.png": ring_bipolar,
    "ring_shrink.png": ring_shrink,
    "ring_grow.png": ring_grow,
    "icon_save.png": icon_save,
    "icon_delete.png": icon_delete,
    "icon_prev.png": icon_prev,
    "icon_next.png": icon_next,
    "lamp_ultra.png": lamp_ultra,
    "lamp_power.png": lamp_power,
}


"""The VU meter film strip: window, printed scale and needle.

Every printed mark sits at the needle angle of the frame that its level
produces (layout.vu_frame), so the needle reads true on the printed scale.
"""

import math

import cairo

from artlib import RED_INK, arc_cw, cap_height, polar, rounded_rect, text_path
from layout import METER, VU_MARKS, VU_MINOR, needle_angle, vu_frame

W, H = 677, 523
INK = (0.09, 0.08, 0.07)
FACE_HI = (0.99, 0.93, 0.76)
FACE_LO = (0.80, 0.69, 0.47)
ARC_R = 300.0
LABEL_R = 344.0
NEEDLE_R = 330.0


def mark_angle(vu):
    return needle_angle(vu_frame(vu))


def face(ctx):
    px, py = METER["px"], METER["py"]
    # bezel: black frame with a bright inner lip
    rounded_rect(ctx, 0, 0, W, H, 22)
    ctx.set_source(cairo.LinearGradient(0, 0, 0, H))
    g = ctx.get_source()
    g.add_color_stop_rgb(0.0, 0.16, 0.16, 0.17)
    g.add_color_stop_rgb(1.0, 0.05, 0.05, 0.055)
    ctx.fill()
    rounded_rect(ctx, 14, 14, W - 28, H - 28, 12)
    ctx.set_source(cairo.LinearGradient(14, 14, W - 14, H - 14))
    g = ctx.get_source()
    g.add_color_stop_rgb(0.0, 0.02, 0.02, 0.02)
    g.add_color_stop_rgb(1.0, 0.42, 0.42, 0.43)
    ctx.fill()
    fx, fy, fw, fh = 20.0, 20.0, W - 40.0, H - 40.0
    rounded_rect(ctx, fx, fy, fw, fh, 8)
    ctx.save()
    ctx.clip()
    # warm backlit face
    g = cairo.RadialGradient(px, py - 120, 40, px, py - 120, 470)
    g.add_color_stop_rgb(0.0, *FACE_HI)
    g.add_color_stop_rgb(0.6, 0.95, 0.86, 0.65)
    g.add_color_stop_rgb(1.0, *FACE_LO)
    ctx.set_source(g)
    ctx.paint()

    # scale arcs
    a_lo, a0, a_hi = mark_angle(-20), mark_angle(0), mark_angle(3)
    ctx.set_line_cap(cairo.LINE_CAP_BUTT)
    ctx.set_source_rgb(*INK)
    ctx.set_line_width(3.0)
    ctx.new_path()
    arc_cw(ctx, px, py, ARC_R, a_lo, a0)
    ctx.stroke()
    ctx.set_source_rgb(*RED_INK)
    ctx.set_line_width(12.0)
    ctx.new_path()
    arc_cw(ctx, px, py, ARC_R + 4.5, a0, a_hi)
    ctx.stroke()
    # thin inner arc
    ctx.set_source_rgba(*INK, 0.7)
    ctx.set_line_width(1.5)
    ctx.new_path()
    arc_cw(ctx, px, py, ARC_R - 30, a_lo, a_hi)
    ctx.stroke()

    # ticks
    for vu in VU_MARKS:
        a = mark_angle(vu)
        col = RED_INK if vu > 0 else INK
        ctx.set_source_rgb(*col)
        ctx.set_line_width(4.0)
        x0, y0 = polar(px, py, ARC_R - 12, a)
        x1, y1 = polar(px, py, ARC_R + 22, a)
        ctx.move_to(x0, y0)
        ctx.line_to(x1, y1)
        ctx.stroke()
    for vu in VU_MINOR:
        a = mark_angle(vu)
        ctx.set_source_rgb(*(RED_INK if vu > 0 else INK))
        ctx.set_line_width(2.5)
        x0, y0 = polar(px, py, ARC_R - 4, a)
        x1, y1 = polar(px, py, ARC_R + 13, a)
        ctx.move_to(x0, y0)
        ctx.line_to(x1, y1)
        ctx.stroke()

    # numerals, upright, centred on their radius
    size = 34.0
    ch = cap_height(ctx, size)
    for vu in VU_MARKS:
        a = mark_angle(vu)
        x, y = polar(px, py, LABEL_R, a)
        ctx.new_path()
        text_path(ctx, str(abs(vu)), x, y + ch / 2.0, size, "center")
        ctx.set_source_rgb(*(RED_INK if vu > 0 else INK))
        ctx.fill()
    # sign marks beyond the ends of the scale
    for sign, a, col in (("\u2013", a_lo - 11.0, INK), ("+", a_hi + 7.0, RED_INK)):
        x, y = polar(px, py, LABEL_R - 6, a)
        ctx.new_path()
        text_path(ctx, sign, x, y + cap_height(ctx, 40) / 2.0, 40, "center")
        ctx.set_source_rgb(*col)
        ctx.fill()
    # legend
    ctx.new_path()
    text_path(ctx, "VU", px, py - 150, 62, "center", tracking=0.06)
    ctx.set_source_rgb(*INK)
    ctx.fill()
    ctx.restore()


def needle(ctx, frame):
    px, py = METER["px"], METER["py"]
    a = needle_angle(frame)
    fx, fy, fw, fh = 20.0, 20.0, W - 40.0, H - 40.0
    ctx.save()
    rounded_rect(ctx, fx, fy, fw, fh, 8)
    ctx.clip()
    x1, y1 = polar(px, py, NEEDLE_R, a)
    xm, ym = polar(px, py, 90.0, a)
    # soft shadow on the face, cast down and to the right
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for wdt, alpha in ((7.0, 0.07), (4.5, 0.10), (2.5, 0.14)):
        ctx.set_source_rgba(0, 0, 0, alpha)
        ctx.set_line_width(wdt)
        ctx.move_to(xm + 5, ym + 9)
        ctx.line_to(x1 + 5, y1 + 9)
        ctx.stroke()
    ctx.set_source_rgb(0.06, 0.05, 0.05)
    ctx.set_line_width(3.2)
    ctx.move_to(xm, ym)
    ctx.line_to(x1, y1)
    ctx.stroke()
    # thicker lower part of the needle
    xb, yb = polar(px, py, 200.0, a)
    ctx.set_line_width(5.0)
    ctx.move_to(xm, ym)
    ctx.line_to(xb, yb)
    ctx.stroke()

    # round shield over the movement, hiding the pivot
    sr, scy = 300.0, py + 250.0
    ctx.new_path()
    ctx.arc(px, scy, sr, 0, 2 * math.pi)
    g = cairo.LinearGradient(0, scy - sr, 0, fy + fh)
    g.add_color_stop_rgb(0.0, 0.17, 0.165, 0.16)
    g.add_color_stop_rgb(0.25, 0.085, 0.085, 0.085)
    g.add_color_stop_rgb(1.0, 0.04, 0.04, 0.04)
    ctx.set_source(g)
    ctx.fill()
    ctx.set_line_width(2.0)
    ctx.set_source_rgba(1, 1, 1, 0.22)
    ctx.new_path()
    arc_cw(ctx, px, scy, sr - 1.0, -40.0, 40.0)
    ctx.stroke()

    # glass: shade under the bezel and a diagonal reflection
    g = cairo.LinearGradient(0, fy, 0, fy + 60)
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.45)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.0)
    ctx.set_source(g)
    ctx.paint()
    g = cairo.LinearGradient(fx, 0, fx + 40, 0)
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.30)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.0)
    ctx.set_source(g)
    ctx.paint()
    ctx.new_path()
    ctx.move_to(fx, fy)
    ctx.line_to(fx + fw * 0.55, fy)
    ctx.line_to(fx + fw * 0.22, fy + fh)
    ctx.line_to(fx, fy + fh)
    ctx.close_path()
    g = cairo.LinearGradient(fx, fy, fx + fw * 0.45, fy + fh * 0.35)
    g.add_color_stop_rgba(0.0, 1, 1, 1, 0.16)
    g.add_color_stop_rgba(1.0, 1, 1, 1, 0.0)
    ctx.set_source(g)
    ctx.fill()
    ctx.restore()


def vu_meter(ctx, frame, frames):
    face(ctx)
    needle(ctx, frame)

"""The panel background: lacquered front plate with every printed label.

Positions come from the window layout (layout.LAYOUT) and from where each
film strip draws its knob inside its frame, so the prints line up with the
controls placed over them.
"""

import math

import cairo

import catalogue
from artlib import (AMBER, IVORY, IVORY_DIM, cap_height, engraved_text, light_gradient, polar,
                    printed_text, rng, rounded_rect, text_width)
from layout import (DESIGN_H, DESIGN_W, LAYOUT, POINTER_KNOB, RING, ROUND_KNOB, TAPE_TRACK,
                    TONE_KNOB, design_point, design_scale)

BAR_H = 268.0
LABEL = 50.0        # control names
SUB = 33.0          # position and end labels
ROW1_BASE = 905.0   # baseline of the upper row names
ROW2_BASE = 1448.0  # baseline of the lower row names


def centre(control, knob):
    return design_point(control, knob["cx"], knob["cy"])


# ------------------------------------------------------------------ surfaces

def plate(ctx):
    # main lacquer
    g = cairo.LinearGradient(0, BAR_H, 0, DESIGN_H)
    g.add_color_stop_rgb(0.0, 0.125, 0.125, 0.133)
    g.add_color_stop_rgb(1.0, 0.082, 0.082, 0.088)
    ctx.set_source(g)
    ctx.paint()
    # broad gloss of the lacquer, lit from the upper left
    ctx.save()
    ctx.translate(900, 300)
    ctx.scale(2.4, 1.0)
    g = cairo.RadialGradient(0, 0, 0, 0, 0, 1100)
    g.add_color_stop_rgba(0.0, 1, 1, 1, 0.045)
    g.add_color_stop_rgba(1.0, 1, 1, 1, 0.0)
    ctx.set_source(g)
    ctx.paint()
    ctx.restore()
    # vignette towards the bottom right
    g = cairo.RadialGradient(1300, 500, 800, 1300, 500, 3300)
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.0)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.35)
    ctx.set_source(g)
    ctx.paint()

    # top bar: dark brushed metal
    g = cairo.LinearGradient(0, 0, 0, BAR_H)
    g.add_color_stop_rgb(0.0, 0.205, 0.21, 0.22)
    g.add_color_stop_rgb(1.0, 0.150, 0.153, 0.16)
    ctx.set_source(g)
    ctx.rectangle(0, 0, DESIGN_W, BAR_H)
    ctx.fill()
    r = rng("brushed top bar")
    ctx.set_line_width(1.0)
    for _ in range(900):
        y = r.uniform(2, BAR_H - 2)
        x0 = r.uniform(-400, DESIGN_W)
        length = r.uniform(300, 2200)
        if r.random() < 0.5:
            ctx.set_source_rgba(1, 1, 1, r.uniform(0.010, 0.030))
        else:
            ctx.set_source_rgba(0, 0, 0, r.uniform(0.020, 0.050))
        ctx.move_to(x0, y)
        ctx.line_to(x0 + length, y)
        ctx.stroke()
    # the joint between bar and plate
    ctx.set_source_rgba(0, 0, 0, 0.9)
    ctx.rectangle(0, BAR_H, DESIGN_W, 3)
    ctx.fill()
    ctx.set_source_rgba(1, 1, 1, 0.10)
    ctx.rectangle(0, BAR_H - 2, DESIGN_W, 2)
    ctx.fill()
    ctx.set_source_rgba(1, 1, 1, 0.05)
    ctx.rectangle(0, BAR_H + 3, DESIGN_W, 2)
    ctx.fill()
    g = cairo.LinearGradient(0, BAR_H + 3, 0, BAR_H + 40)
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.35)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.0)
    ctx.set_source(g)
    ctx.rectangle(0, BAR_H + 3, DESIGN_W, 40)
    ctx.fill()
    # window edge bevel
    ctx.set_line_width(3.0)
    ctx.set_source_rgba(1, 1, 1, 0.08)
    ctx.move_to(1.5, DESIGN_H)
    ctx.line_to(1.5, 1.5)
    ctx.line_to(DESIGN_W, 1.5)
    ctx.stroke()
    ctx.set_source_rgba(0, 0, 0, 0.6)
    ctx.move_to(DESIGN_W - 1.5, 0)
    ctx.line_to(DESIGN_W - 1.5, DESIGN_H - 1.5)
    ctx.line_to(0, DESIGN_H - 1.5)
    ctx.stroke()


def screw(ctx, x, y, slot_deg, r=17.0):
    ctx.set_source_rgba(0, 0, 0, 0.6)
    ctx.arc(x + 2, y + 3, r + 2.5, 0, 2 * math.pi)
    ctx.fill()
    ctx.set_source(light_gradient(x, y, r, (0.78, 0.78, 0.80), (0.22, 0.22, 0.24)))
    ctx.arc(x, y, r, 0, 2 * math.pi)
    ctx.fill()
    ctx.set_source(light_gradient(x, y, r * 0.8, (0.35, 0.35, 0.37), (0.70, 0.70, 0.72)))
    ctx.arc(x, y, r * 0.80, 0, 2 * math.pi)
    ctx.fill()
    ctx.save()
    ctx.translate(x, y)
    ctx.rotate(math.radians(slot_deg))
    ctx.set_source_rgba(0.05, 0.05, 0.05, 0.95)
    rounded_rect(ctx, -r * 0.82, -2.6, r * 1.64, 5.2, 2.0)
    ctx.fill()
    ctx.set_source_rgba(1, 1, 1, 0.25)
    ctx.rectangle(-r * 0.7, 2.6, r * 1.4, 1.2)
    ctx.fill()
    ctx.restore()


def recess(ctx, x, y, w, h, r, depth=1.0):
    """A pocket cut into the plate: shaded at the top left, lit at the bottom right."""
    rounded_rect(ctx, x - 3, y - 3, w + 6, h + 6, r + 3)
    g = cairo.LinearGradient(x, y, x + w * 0.25, y + h)
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.75 * depth)
    g.add_color_stop_rgba(1.0, 1, 1, 1, 0.13 * depth)
    ctx.set_source(g)
    ctx.fill()
    rounded_rect(ctx, x, y, w, h, r)
    ctx.set_source_rgb(0.035, 0.035, 0.04)
    ctx.fill()
    # inner shadow along the top edge
    ctx.save()
    rounded_rect(ctx, x, y, w, h, r)
    ctx.clip()
    g = cairo.LinearGradient(0, y, 0, y + 26)
    g.add_color_stop_rgba(0.0, 0, 0, 0, 0.8)
    g.add_color_stop_rgba(1.0, 0, 0, 0, 0.0)
    ctx.set_source(g)
    ctx.paint()
    ctx.restore()


def round_recess(ctx, cx, cy, r, depth=1.0):
    ctx.new_path()
    ctx.arc(cx, cy, r + 3, 0, 2 * math.pi)
    ctx.set_source(light_gradient(cx, cy, r + 3, (0, 0, 0), (0.42, 0.42, 0.44), 0.8 * depth))
    ctx.fill()
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    g = cairo.RadialGradient(cx - r * 0.2, cy - r * 0.25, r * 0.2, cx, cy, r)
    g.add_color_stop_rgb(0.0, 0.07, 0.07, 0.075)
    g.add_color_stop_rgb(1.0, 0.03, 0.03, 0.033)
    ctx.set_source(g)
    ctx.fill()


# ----------------------------------------------------------------- prints

def ticks(ctx, cx, cy, r0, r1, start, end, count, width, alpha=0.85, major_every=None):
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for i in range(count):
        a = start + (end - start) * i / (count - 1)
        major = major_every is None or i % major_every == 0 or i == count - 1
        rr1 = r1 if major else r0 + (r1 - r0) * 0.6
        ctx.set_line_width(width if major else width * 0.7)
        ctx.set_source_rgba(*IVORY, alpha if major else alpha * 0.75)
        x0, y0 = polar(cx, cy, r0, a)
        x1, y1 = polar(cx, cy, rr1, a)
        ctx.move_to(x0, y0)
        ctx.line_to(x1, y1)
        ctx.stroke()


def radial_label(ctx, s, cx, cy, r, deg, size, color=IVORY_DIM, tracking=0.12):
    """Label just outside radius r at angle deg, anchored on the side facing the knob."""
    px, py = polar(cx, cy, r, deg)
    w = text_width(ctx, s, size, tracking)
    ch = cap_height(ctx, size)
    sa, ca = math.sin(math.radians(deg)), math.cos(math.radians(deg))
    x_left = px - w * (0.5 - 0.5 * sa)
    y_mid = py - 0.5 * ch * ca
    printed_text(ctx, s, x_left, y_mid + ch / 2, size, color, "left", tracking)


def sign(ctx, s, x, y, size=44.0):
    """Plus or minus drawn as bars so both have the same weight and centre."""
    ctx.set_source_rgba(*IVORY, 0.9)
    half, t = size * 0.30, size * 0.085
    rounded_rect(ctx, x - half, y - t, 2 * half, 2 * t, t)
    ctx.fill()
    if s == "+":
        rounded_rect(ctx, x - t, y - half, 2 * t, 2 * half, t)
        ctx.fill()


def name_label(ctx, s, x, baseline):
    printed_text(ctx, s, x, baseline, LABEL, IVORY, "center", 0.06)


def pointer_knob_prints(ctx, control, label):
    cx, cy = centre(control, POINTER_KNOB)
    k = POINTER_KNOB
    ticks(ctx, cx, cy, 172, 196, k["start"], k["end"], 21, 5.0, major_every=2)
    name_label(ctx, label, cx, ROW1_BASE)


def round_knob_prints(ctx, control, label, left=None, right=None, baseline=ROW1_BASE):
    s = design_scale(control)
    cx, cy = centre(control, ROUND_KNOB)
    k = ROUND_KNOB
    r = k["r"] * s
    ticks(ctx, cx, cy, r + 16 * s ** 0.5, r + 36 * s ** 0.5, k["start"], k["end"],
          11 if s > 0.8 else 7, 4.6 if s > 0.8 else 3.6)
    for txt, deg in ((left, k["start"] - 10), (right, k["end"] + 10)):
        if txt in ("-", "+"):
            x, y = polar(cx, cy, r + 58 * s ** 0.5, deg)
            sign(ctx, txt, x, y, 44 if s > 0.8 else 36)
        elif txt:
            radial_label(ctx, txt, cx, cy, r + 44, deg, SUB)
    name_label(ctx, label, cx, baseline)


def tape_prints(ctx):
    for name, sx in zip(catalogue.TAPES, TAPE_TRACK["stops"]):
        x, _ = design_point("tapeKnob", sx, 0)
        printed_text(ctx, name, x, 1131, SUB, IVORY_DIM, "center", 0.12)
    x0, _ = design_point("tapeKnob", TAPE_TRACK["stops"][0], 0)
    x3, _ = design_point("tapeKnob", TAPE_TRACK["stops"][3], 0)
    x = (x0 + x3) / 2
    name_label(ctx, "Tape", x, ROW2_BASE)
    # bracket from the outer stops down to the name
    y = ROW2_BASE - cap_height(ctx, LABEL) / 2
    gap = text_width(ctx, "Tape", LABEL, 0.06) / 2 + 34
    top = 1330.0
    ctx.set_source_rgba(*IVORY, 0.55)
    ctx.set_line_width(3.0)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    for end, inner in ((x0, x - gap), (x3, x + gap)):
        ctx.move_to(end, top)
        ctx.line_to(end, y)
        ctx.line_to(inner, y)
        ctx.stroke()


def tone_prints(ctx):
    cx, cy = centre("toneKnob", TONE_KNOB)
    r = TONE_KNOB["r"]
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    for name, a in zip(catalogue.TONES, TONE_KNOB["angles"]):
        ctx.set_source_rgba(*IVORY, 0.9)
        ctx.set_line_width(5.0)
        x0, y0 = polar(cx, cy, r + 46, a)
        x1, y1 = polar(cx, cy, r + 66, a)
        ctx.move_to(x0, y0)
        ctx.line_to(x1, y1)
        ctx.stroke()
        radial_label(ctx, name, cx, cy, r + 80, a, SUB)
    name_label(ctx, "Tone", cx, ROW2_BASE)


def ring_prints(ctx):
    for control, letter in (("hpKnob", "H"), ("lpKnob", "L"), ("intrimKnob", "I"), ("outtrimKnob", "O")):
        cx, cy = design_point(control, RING["c"], RING["c"])
        s = design_scale(control)
        round_recess(ctx, cx, cy, (RING["r"] + RING["width"] + 2.5) * s, 0.8)
        printed_text(ctx, letter, cx, cy - (RING["r"] + RING["width"] + 5) * s - 8, 40, IVORY, "center")


def preset_bar(ctx):
    fx, fy, fw, fh = 1030.0, 86.0, 1172.0, 98.0
    recess(ctx, fx, fy, fw, fh, fh / 2)
    # divider before the arrows
    ctx.set_source_rgba(1, 1, 1, 0.07)
    ctx.rectangle(1969, fy + 18, 2, fh - 36)
    ctx.fill()
    ctx.set_source_rgba(0, 0, 0, 0.6)
    ctx.rectangle(1967, fy + 18, 2, fh - 36)
    ctx.fill()
    cy = fy + fh / 2
    # PRESETS and its two icons
    printed_text(ctx, "PRESETS", 995, cy, 38, IVORY, "right", 0.22, vcenter=True)
    # icon 1: tape reel
    x = 640.0
    ctx.set_source_rgba(*IVORY_DIM, 1.0)
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    ctx.new_path()
    ctx.arc(x, cy, 24, 0, 2 * math.pi)
    ctx.arc(x, cy, 5, 0, 2 * math.pi)
    for i in range(3):
        hx, hy = polar(x, cy, 14, i * 120)
        ctx.new_sub_path()
        ctx.arc(hx, hy, 6, 0, 2 * math.pi)
    ctx.fill()
    # icon 2: a stack of three lines (the list)
    x = 720.0
    for i, dy in enumerate((-14, 0, 14)):
        rounded_rect(ctx, x - 22, cy + dy - 3.5, 44 if i != 1 else 32, 7, 3.5)
        ctx.fill()
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
    # engraved separators between the groups of the bar
    for gx in (2548.0, 3008.0):
        ctx.set_source_rgba(0, 0, 0, 0.55)
        ctx.rectangle(gx, 60, 2, 150)
        ctx.fill()
        ctx.set_source_rgba(1, 1, 1, 0.08)
        ctx.rectangle(gx + 2, 60, 2, 150)
        ctx.fill()


def meter_area(ctx):
    x, y, w, h, _ = LAYOUT["levelMeter"]
    recess(ctx, x - 16, y - 16, w + 32, h + 32, 34)
    # power lamp seat, its label and the grille
    px, py = design_point("powerButton", 512, 512)
    s = design_scale("powerButton")
    round_recess(ctx, px, py, 452 * s, 1.0)
    printed_text(ctx, "On/Off", px, 1078, LABEL * 0.9, IVORY, "center", 0.06)
    gx, gy, gw, gh = 548.0, 1112.0, 326.0, 250.0
    rounded_rect(ctx, gx - 3, gy - 3, gw + 6, gh + 6, 22)
    ctx.set_source(light_gradient(gx + gw / 2, gy + gh / 2, gw * 0.6, (0.30, 0.30, 0.32), (0.0, 0.0, 0.0)))
    ctx.fill()
    rounded_rect(ctx, gx, gy, gw, gh, 20)
    g = cairo.LinearGradient(0, gy, 0, gy + gh)
    g.add_color_stop_rgb(0.0, 0.15, 0.15, 0.16)
    g.add_color_stop_rgb(1.0, 0.10, 0.10, 0.105)
    ctx.set_source(g)
    ctx.fill()
    n = 9
    for i in range(n):
        ly = gy + 26 + i * (gh - 52) / (n - 1)
        lx0, lx1 = gx + 30, gx + gw - 30
        rounded_rect(ctx, lx0, ly - 8, lx1 - lx0, 16, 8)
        ctx.set_source_rgb(0.01, 0.01, 0.012)
        ctx.fill()
        ctx.set_source_rgba(1, 1, 1, 0.16)
        rounded_rect(ctx, lx0 + 6, ly + 7, lx1 - lx0 - 12, 2.2, 1.1)
        ctx.fill()
        ctx.set_source_rgba(0.20, 0.20, 0.21, 1.0)
        rounded_rect(ctx, lx0 + 8, ly - 6.5, lx1 - lx0 - 16, 3.5, 1.7)
        ctx.fill()


def ultra_prints(ctx):
    x, y, w, h, _ = LAYOUT["ultraButton"]
    rounded_rect(ctx, x + 2, y + 2, w - 4, h - 4, 16)
    ctx.set_source_rgba(0, 0, 0, 0.55)
    ctx.fill()
    printed_text(ctx, "ULTRA-X", x + w + 32, y + h / 2, 40, IVORY, "left", 0.16, vcenter=True)


def logo(ctx):
    bx, by, bw, bh = 2700.0, 1085.0, 900.0, 290.0
    # screw-mounted aluminium nameplate
    rounded_rect(ctx, bx + 8, by + 14, bw, bh, 26)
    ctx.set_source_rgba(0, 0, 0, 0.45)
    ctx.fill()
    rounded_rect(ctx, bx, by, bw, bh, 26)
    ctx.set_source(cairo.LinearGradient(bx, by, bx + bw * 0.3, by + bh))
    g = ctx.get_source()
    g.add_color_stop_rgb(0.0, 0.80, 0.80, 0.79)
    g.add_color_stop_rgb(0.5, 0.66, 0.66, 0.655)
    g.add_color_stop_rgb(1.0, 0.55, 0.55, 0.545)
    ctx.fill()
    ctx.save()
    rounded_rect(ctx, bx, by, bw, bh, 26)
    ctx.clip()
    r = rng("nameplate")
    ctx.set_line_width(1.0)
    for _ in range(500):
        y = r.uniform(by, by + bh)
        x0 = r.uniform(bx - 200, bx + bw)
        ctx.set_source_rgba(*((1, 1, 1) if r.random() < 0.5 else (0, 0, 0)), r.uniform(0.03, 0.08))
        ctx.move_to(x0, y)
        ctx.line_to(x0 + r.uniform(150, 700), y)
        ctx.stroke()
    ctx.restore()
    # bevelled edge
    rounded_rect(ctx, bx + 2, by + 2, bw - 4, bh - 4, 24)
    ctx.set_source(light_gradient(bx + bw / 2, by + bh / 2, bh, (1, 1, 1), (0.15, 0.15, 0.15), 0.8))
    ctx.set_line_width(4.0)
    ctx.stroke()
    for sx in (bx + 36, bx + bw - 36):
        screw(ctx, sx, by + bh / 2, 30.0 if sx < bx + bw / 2 else -55.0, r=13.0)
    # emblem: two reels joined by the tape
    ex, ey = bx + 150, by + bh / 2 - 10
    ink = (0.10, 0.10, 0.11, 1.0)
    ctx.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    for dx in (-45, 45):
        ctx.new_path()
        ctx.arc(ex + dx, ey, 40, 0, 2 * math.pi)
        ctx.arc(ex + dx, ey, 9, 0, 2 * math.pi)
        for i in range(3):
            hx, hy = polar(ex + dx, ey, 24, i * 120 + (0 if dx < 0 else 60))
            ctx.new_sub_path()
            ctx.arc(hx, hy, 9, 0, 2 * math.pi)
        ctx.set_source_rgba(1, 1, 1, 0.35)
        ctx.save()
        ctx.translate(0, 2)
        ctx.fill_preserve()
        ctx.restore()
        ctx.set_source_rgba(*ink)
        ctx.fill()
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
    ctx.set_source_rgba(*ink)
    rounded_rect(ctx, ex - 92, ey + 52, 184, 9, 4.5)
    ctx.fill()
    # wordmark and maker
    tx = bx + 268
    engraved_text(ctx, "Varlomo", tx, by + 168, 132, (0.09, 0.09, 0.10), "left", 0.02, depth=2.5)
    engraved_text(ctx, "KESTROVANE", tx + 6, by + 230, 30, (0.20, 0.20, 0.21), "left", 0.42, depth=1.5)
    ctx.set_source_rgb(*AMBER)
    rounded_rect(ctx, tx + 6, by + 186, 540, 6, 3)
    ctx.fill()


def background(ctx, frame, frames):
    plate(ctx)
    for x, y, a in ((40, 134, 20), (DESIGN_W - 40, 134, -35), (40, 320, 70), (DESIGN_W - 40, 320, 10),
                    (40, DESIGN_H - 40, -15), (DESIGN_W - 40, DESIGN_H - 40, 45)):
        screw(ctx, x, y, a)
    preset_bar(ctx)
    ring_prints(ctx)
    meter_area(ctx)
    pointer_knob_prints(ctx, "driveKnob", "Bias")
    round_knob_prints(ctx, "spatialKnob", "Spatial", "X-TALK", "AURA")
    round_knob_prints(ctx, "ceilingKnob", "Ceiling", "-", "+")
    pointer_knob_prints(ctx, "enhanceKnob", "Enhance")
    ultra_prints(ctx)
    round_knob_prints(ctx, "outPKnob", "Trim", "-", "+")
    tape_prints(ctx)
    tone_prints(ctx)
    logo(ctx)


"""Geometry the artwork has to fit: the image catalogue and the window layout."""

import math

DESIGN_W, DESIGN_H = 3714, 1500

# file name -> (width, frame height, frames, colour type)
# colour type: "rgb", "rgba", "indexed" (8-bit palette) or "indexed4".
CATALOGUE = {
    "background.png": (3714, 1500, 1, "rgb"),
    "knob_pointer.png": (463, 489, 60, "indexed"),
    "knob_round.png": (377, 369, 60, "indexed"),
    "tape_slider.png": (729, 193, 4, "rgba"),
    "tone_selector.png": (480, 395, 4, "indexed"),
    "ring_bipolar.png": (64, 64, 130, "indexed"),
    "ring_shrink.png": (64, 64, 60, "indexed"),
    "ring_grow.png": (64, 64, 60, "indexed"),
    "vu_meter.png": (677, 523, 60, "indexed"),
    "icon_save.png": (60, 60, 2, "indexed"),
    "icon_delete.png": (60, 60, 2, "indexed"),
    "icon_prev.png": (60, 60, 2, "indexed4"),
    "icon_next.png": (60, 60, 2, "indexed4"),
    "lamp_ultra.png": (99, 101, 2, "rgba"),
    "lamp_power.png": (1024, 1024, 2, "rgba"),
}

# control -> (x, y, width, height, image drawn into it)
LAYOUT = {
    "driveKnob": (1015, 411, 463, 489, "knob_pointer.png"),
    "outPKnob": (3206, 615, 188, 184, "knob_round.png"),
    "enhanceKnob": (2571, 411, 463, 489, "knob_pointer.png"),
    "ceilingKnob": (2087, 465, 377, 369, "knob_round.png"),
    "spatialKnob": (1585, 465, 377, 369, "knob_round.png"),
    "tapeKnob": (1074, 1125, 729, 193, "tape_slider.png"),
    "toneKnob": (2048, 1059, 480, 395, "tone_selector.png"),
    "intrimKnob": (3072, 67, 150, 150, "ring_bipolar.png"),
    "outtrimKnob": (3258, 67, 150, 150, "ring_bipolar.png"),
    "lpKnob": (2796, 67, 150, 150, "ring_shrink.png"),
    "hpKnob": (2595, 67, 150, 150, "ring_grow.png"),
    "ultraButton": (3071, 312, 99, 101, "lamp_ultra.png"),
    "presetBox": (1053, 5, 800, 250, None),
    "saveButton": (2232, 60, 150, 300, "icon_save.png"),
    "deleteButton": (2356, 60, 150, 300, "icon_delete.png"),
    "previousButton": (1984, 74, 120, 240, "icon_prev.png"),
    "nextButton": (2056, 74, 120, 240, "icon_next.png"),
    "powerButton": (216, 1112, 250, 250, "lamp_power.png"),
    "levelMeter": (198, 414, 677, 523, "vu_meter.png"),
}

# Where the drawn things sit inside their frames (frame pixels).
POINTER_KNOB = dict(cx=231.5, cy=238.0, r=150.0, start=-150.0, end=150.0)
ROUND_KNOB = dict(cx=188.5, cy=182.0, r=128.0, start=-120.0, end=120.0)
TONE_KNOB = dict(cx=240.0, cy=226.0, r=100.0, angles=(-67.5, -22.5, 22.5, 67.5))
TAPE_TRACK = dict(cy=96.5, stops=(100.0, 276.33, 452.67, 629.0), cap_r=72.0)
RING = dict(c=32.0, r=22.5, width=4.6, start=-135.0, end=135.0)

# Needle of the level meter. The meter shows frame min(59, floor(330 x rms)),
# the needle of frame f stands at NEEDLE_REST + f x NEEDLE_STEP degrees.
METER = dict(px=338.5, py=472.0, frames=60, scale_per_rms=330.0)
NEEDLE_REST = -45.0
NEEDLE_STEP = 90.0 / 59.0
VU_REFERENCE_DBFS = -18.0  # 0 VU
VU_MARKS = (-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3)
VU_MINOR = (-15, -4, -1.5, -0.5, 0.5, 1.5, 2.5)


def needle_angle(frame):
    return NEEDLE_REST + frame * NEEDLE_STEP


def vu_frame(vu):
    """The frame the meter shows for a steady level of `vu` VU."""
    rms = 10.0 ** ((vu + VU_REFERENCE_DBFS) / 20.0)
    return min(METER["frames"] - 1, int(math.floor(METER["scale_per_rms"] * rms)))


def design_point(control, fx, fy):
    """Frame point (fx, fy) of a control's image, in design units."""
    x, y, w, h, img = LAYOUT[control]
    s = w / CATALOGUE[img][0]
    return x + fx * s, y + fy * s


def design_scale(control):
    x, y, w, h, img = LAYOUT[control]
    return w / CATALOGUE[img][0]

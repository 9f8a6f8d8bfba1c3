#!/usr/bin/python3
"""Check the committed artwork and font.

    /usr/bin/python3 tools/artwork/check.py [--no-regenerate]

1. Every image has the size, frame count and PNG colour type the editor needs.
2. The level meter reads true: in the frame the meter shows for a steady
   level, the needle stands on the printed mark of that level.
3. The font is a TrueType face with its OFL licence beside it.
4. Regenerating into a temporary folder gives byte-identical files.

Prints one line per failed check and a closing "N passed, N failed" line;
exits non-zero on any failure.
"""

import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile
import warnings
import zlib

warnings.filterwarnings("ignore", message="Palette images with Transparency")

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
ART = os.path.join(REPO, "resources", "artwork")
FONT = os.path.join(REPO, "resources", "font")

# What the editor code depends on, written out independently of the generator:
# file -> (width, height, frames, PNG colour type, bit depth)
RGB, INDEXED, RGBA = 2, 3, 6
EXPECTED = {
    "background.png": (3714, 1500, 1, RGB, 8),
    "knob_pointer.png": (463, 29340, 60, INDEXED, 8),
    "knob_round.png": (377, 22140, 60, INDEXED, 8),
    "tape_slider.png": (729, 772, 4, RGBA, 8),
    "tone_selector.png": (480, 1580, 4, INDEXED, 8),
    "ring_bipolar.png": (64, 8320, 130, INDEXED, 8),
    "ring_shrink.png": (64, 3840, 60, INDEXED, 8),
    "ring_grow.png": (64, 3840, 60, INDEXED, 8),
    "vu_meter.png": (677, 31380, 60, INDEXED, 8),
    "icon_save.png": (60, 120, 2, INDEXED, 8),
    "icon_delete.png": (60, 120, 2, INDEXED, 8),
    "icon_prev.png": (60, 120, 2, INDEXED, 4),
    "icon_next.png": (60, 120, 2, INDEXED, 4),
    "lamp_ultra.png": (99, 202, 2, RGBA, 8),
    "lamp_power.png": (1024, 2048, 2, RGBA, 8),
}
# Strips drawn over the background must let it show around their picture.
OPAQUE = {"background.png", "vu_meter.png"}

failures = []
passed = [0]


def check(ok, message):
    if ok:
        passed[0] += 1
    else:
        failures.append(message)
        print("FAIL: " + message)


def png_header(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    crc = struct.unpack(">I", data[29:33])[0]
    if zlib.crc32(data[12:29]) & 0xFFFFFFFF != crc:
        return None
    return w, h, depth, colour, interlace


def check_geometry():
    present = sorted(n for n in os.listdir(ART) if n.endswith(".png"))
    check(present == sorted(EXPECTED), "artwork folder holds exactly the catalogue: %s" % present)
    for name, (w, h, frames, colour, depth) in EXPECTED.items():
        path = os.path.join(ART, name)
        if not os.path.exists(path):
            check(False, "%s missing" % name)
            continue
        hdr = png_header(path)
        check(hdr is not None, "%s is a PNG with a valid header" % name)
        if hdr is None:
            continue
        gw, gh, gdepth, gcolour, interlace = hdr
        check((gw, gh) == (w, h), "%s is %dx%d, expected %dx%d" % (name, gw, gh, w, h))
        check(gh % frames == 0, "%s height %d divides by %d frames" % (name, gh, frames))
        check((gcolour, gdepth) == (colour, depth),
              "%s colour type %d depth %d, expected %d/%d" % (name, gcolour, gdepth, colour, depth))
        check(interlace == 0, "%s is not interlaced" % name)


def check_pictures():
    from PIL import Image
    for name, (w, h, frames, _, _) in EXPECTED.items():
        img = Image.open(os.path.join(ART, name)).convert("RGBA")
        fh = h // frames
        if name not in OPAQUE:
            corners = [img.getpixel((x, f * fh + y)) for f in (0, frames - 1)
                       for x, y in ((0, 0), (w - 1, 0), (0, fh - 1), (w - 1, fh - 1))]
            check(all(c[3] == 0 for c in corners), "%s is transparent around its picture" % name)
        # successive frames must differ (the strip moves), two-frame strips too
        if frames > 1:
            a = img.crop((0, 0, w, fh)).tobytes()
            b = img.crop((0, (frames - 1) * fh, w, frames * fh)).tobytes()
            check(a != b, "%s first and last frames differ" % name)


def dark_angles(img, frame, fh, px, py, radius, lo, hi, step=0.05, threshold=0.5):
    """Angles (clockwise from twelve) where a circle of `radius` crosses dark ink."""
    hits = []
    a = lo
    while a <= hi:
        x = px + radius * math.sin(math.radians(a))
        y = py - radius * math.cos(math.radians(a))
        r, g, b = img.getpixel((int(round(x)), frame * fh + int(round(y))))[:3]
        if (0.3 * r + 0.59 * g + 0.11 * b) / 255.0 < threshold:
            hits.append(a)
        a += step
    # group neighbouring hits into marks, report their centres
    marks, run = [], []
    for x in hits:
        if run and x - run[-1] > step * 1.5:
            marks.append(sum(run) / len(run))
            run = []
        run.append(x)
    if run:
        marks.append(sum(run) / len(run))
    return marks


def check_meter():
    """The needle of the frame shown for each printed level stands on its mark."""
    from PIL import Image
    img = Image.open(os.path.join(ART, "vu_meter.png")).convert("RGB")
    w, h = img.size
    fh = h // 60
    px, py = 338.5, 472.0  # needle pivot in the frame
    # printed major ticks, read from the picture: only they reach this far out
    ticks = [a for a in dark_angles(img, 0, fh, px, py, 318.0, -44.0, 50.0) if a > -42.0]
    levels = (-20, -10, -7, -5, -3, -2, -1, 0, 1, 2, 3)
    check(len(ticks) == len(levels), "meter prints %d major marks, found %d" % (len(levels), len(ticks)))
    if len(ticks) != len(levels):
        return
    for vu, tick in zip(levels, ticks):
        rms = 10.0 ** ((vu - 18.0) / 20.0)  # 0 VU at -18 dBFS RMS
        frame = min(59, int(math.floor(330.0 * rms)))
        needle = dark_angles(img, frame, fh, px, py, 230.0, -60.0, 60.0)
        ok = len(needle) == 1 and abs(needle[0] - tick) < 0.6
        check(ok, "at %+d VU the meter shows frame %d whose needle is at %s, the mark at %.2f deg"
              % (vu, frame, needle, tick))
    # the needle keeps moving right over the whole strip and ends beyond +3
    angles = [dark_angles(img, f, fh, px, py, 230.0, -60.0, 60.0) for f in range(60)]
    check(all(len(a) == 1 for a in angles), "one needle in every meter frame")
    if all(len(a) == 1 for a in angles):
        seq = [a[0] for a in angles]
        check(all(b > a for a, b in zip(seq, seq[1:])), "needle moves right frame by frame")
        check(seq[0] < ticks[0] and seq[-1] > ticks[-1], "rest left of -20, last frame right of +3")


def circle_samples(img, frame, fh, cx, cy, radius, lo=-180.0, hi=180.0, step=1.0):
    """(angle, (r, g, b, a)) around a circle, angles clockwise from twelve o'clock."""
    out = []
    n = int(round((hi - lo) / step))
    for i in range(n):
        a = lo + i * step
        x = cx + radius * math.sin(math.radians(a))
        y = cy - radius * math.cos(math.radians(a))
        out.append((a, img.getpixel((int(round(x)), frame * fh + int(round(y))))))
    return out


def brightest_angle(img, frame, fh, cx, cy, radius):
    """Angle of the brightest mark on a circle (the pointer line or dot of a knob)."""
    samples = circle_samples(img, frame, fh, cx, cy, radius, step=0.25)
    best = max(v[0] + v[1] + v[2] for _, v in samples)
    hits = [a for a, v in samples if v[0] + v[1] + v[2] > best - 60]
    # a mark never straddles six o'clock here, so a plain mean is fine
    return sum(hits) / len(hits)


def check_knob_sweeps():
    """Pointers turn clockwise, evenly, between the angles the panel prints."""
    from PIL import Image
    # file, knob centre in the frame, radius through the pointer, first and last angle
    knobs = (("knob_pointer.png", 231.5, 238.0, 100.0, -150.0, 150.0),
             ("knob_round.png", 188.5, 182.0, 82.0, -120.0, 120.0))
    for name, cx, cy, radius, first, last in knobs:
        img = Image.open(os.path.join(ART, name)).convert("RGBA")
        h, frames = EXPECTED[name][1], EXPECTED[name][2]
        fh = h // frames
        worst = 0.0
        for f in range(frames):
            want = first + (last - first) * f / (frames - 1)
            worst = max(worst, abs(brightest_angle(img, f, fh, cx, cy, radius) - want))
        check(worst < 3.0, "%s pointer within 3 deg of its angle in every frame (worst %.2f)" % (name, worst))
    img = Image.open(os.path.join(ART, "tone_selector.png")).convert("RGBA")
    got = [brightest_angle(img, f, 395, 240.0, 226.0, 80.0) for f in range(4)]
    check(got[0] < -45 and got[3] > 45 and all(b - a > 30 for a, b in zip(got, got[1:])),
          "tone selector points from upper left round to upper right: %s" % got)
    # the slider cap's index line stands on the four printed stops
    img = Image.open(os.path.join(ART, "tape_slider.png")).convert("RGBA")
    stops = (100.0, 276.33, 452.67, 629.0)
    for f, stop in enumerate(stops):
        row = [(x, img.getpixel((x, f * 193 + 70))) for x in range(729)]
        bright = [x for x, v in row if v[3] == 255 and v[0] > 200 and v[0] - v[2] > 10]
        centre_x = sum(bright) / len(bright) if bright else -1
        check(abs(centre_x - stop) < 2.0, "tape cap %d at x %.1f, its stop at %.1f" % (f, centre_x, stop))


def lit_degrees(img, frame, fh, lo, hi):
    """Degrees of a ring lit in amber between angles lo and hi."""
    samples = circle_samples(img, frame, fh, 32.0, 32.0, 22.5, lo, hi, step=0.5)
    return 0.5 * sum(1 for _, v in samples if v[3] > 128 and v[0] > 180 and v[0] - v[2] > 90)


def check_rings():
    """Rings light as the look-and-feels expect, frame by frame."""
    from PIL import Image
    grow = Image.open(os.path.join(ART, "ring_grow.png")).convert("RGBA")
    lit = [lit_degrees(grow, f, 64, -180, 180) for f in range(60)]
    check(lit[0] == 0 and lit[58] > 255 and abs(lit[59] - lit[58]) < 1.0,
          "growing ring: frame 0 dark, 58 and 59 full (%s, %s, %s)" % (lit[0], lit[58], lit[59]))
    check(all(b >= a for a, b in zip(lit[:58], lit[1:59])), "growing ring never shrinks")
    check(lit_degrees(grow, 25, 64, 0, 180) == 0 and lit_degrees(grow, 25, 64, -140, -120) > 10,
          "growing ring starts at the lower left")

    shrink = Image.open(os.path.join(ART, "ring_shrink.png")).convert("RGBA")
    lit = [lit_degrees(shrink, f, 64, -180, 180) for f in range(60)]
    check(lit[0] > 255 and 0 < lit[58] < 10 and lit[59] == 0,
          "shrinking ring: frame 0 full, 58 a tick, 59 dark (%s, %s, %s)" % (lit[0], lit[58], lit[59]))
    check(all(b <= a for a, b in zip(lit[:58], lit[1:59])), "shrinking ring never grows")
    check(lit_degrees(shrink, 57, 64, -180, 90) == 0, "shrinking ring keeps its end lit")

    bi = Image.open(os.path.join(ART, "ring_bipolar.png")).convert("RGBA")
    left = [lit_degrees(bi, f, 64, -180, 0) for f in range(130)]
    right = [lit_degrees(bi, f, 64, 0, 180) for f in range(130)]
    check(left[0] == right[0] == 0 and left[65] == right[65] == 0, "two-sided ring dark in frames 0 and 65")
    check(all(right[f] == 0 for f in range(1, 65)) and all(left[f] == 0 for f in range(66, 130)),
          "two-sided ring lights one side at a time")
    check(all(b >= a for a, b in zip(left[1:64], left[2:65])), "left half grows over frames 1 to 64")
    check(all(b >= a for a, b in zip(right[66:128], right[67:129])), "right half grows over frames 66 to 128")
    check(lit_degrees(bi, 10, 64, -180, -30) == 0, "left half lights from the top centre")
    check(left[64] > 125 and right[128] > 125 and abs(right[129] - right[128]) < 1.0,
          "two-sided ring: 64 and 128 light a whole half, 129 as 128")


def check_font():
    fonts = [n for n in os.listdir(FONT) if n.endswith(".ttf")]
    check(len(fonts) == 1, "one TrueType font in resources/font, found %s" % fonts)
    for n in fonts:
        with open(os.path.join(FONT, n), "rb") as f:
            head = f.read(4)
        check(head == b"\x00\x01\x00\x00", "%s is a TrueType (glyf) font" % n)
    lic = os.path.join(FONT, "OFL.txt")
    check(os.path.exists(lic) and "SIL OPEN FONT LICENSE" in open(lic).read(), "OFL licence beside the font")


def check_regeneration():
    with tempfile.TemporaryDirectory(prefix="varlomo-art-") as out:
        run = subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), "--out", out,
                              "--sheet", "none"], capture_output=True, text=True)
        check(run.returncode == 0, "generator ran: %s" % run.stderr[-2000:])
        for name in EXPECTED:
            a = os.path.join(ART, name)
            b = os.path.join(out, name)
            same = os.path.exists(b) and open(a, "rb").read() == open(b, "rb").read()
            check(same, "%s regenerates byte for byte" % name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--no-regenerate", action="store_true", help="skip the regeneration compare")
    args = ap.parse_args()
    check_geometry()
    check_pictures()
    check_meter()
    check_knob_sweeps()
    check_rings()
    check_font()
    if not args.no_regenerate:
        check_regeneration()
    print("%d passed, %d failed" % (passed[0], len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

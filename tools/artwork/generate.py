#!/usr/bin/python3
"""Draw every image of the editor and write the PNG files.

    /usr/bin/python3 tools/artwork/generate.py [--out DIR] [--sheet FILE] [--jobs N]

Writes resources/artwork/*.png and docs/artwork-contact-sheet.png by default.
"""

import argparse
import os
import sys
import time
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))  # catalogue

import artlib  # noqa: E402

artlib.use_embedded_font()

from artlib import REPO, context, save_indexed, save_rgb, save_rgba, surface, to_image  # noqa: E402
from layout import CATALOGUE  # noqa: E402


def painter_for(name):
    import controls
    import meter
    import panel
    if name == "background.png":
        return panel.background
    if name == "vu_meter.png":
        return meter.vu_meter
    return controls.PAINTERS[name]


def render_strip(name):
    w, h, frames, _ = CATALOGUE[name]
    paint = painter_for(name)
    surf = surface(w, h * frames)
    ctx = context(surf)
    for f in range(frames):
        ctx.save()
        ctx.translate(0, f * h)
        ctx.rectangle(0, 0, w, h)
        ctx.clip()
        ctx.new_path()
        paint(ctx, f, frames)
        ctx.restore()
    return to_image(surf)


def write(job):
    name, out = job
    start = time.time()
    img = render_strip(name)
    kind = CATALOGUE[name][3]
    path = os.path.join(out, name)
    if kind == "rgb":
        save_rgb(img, path)
    elif kind == "rgba":
        save_rgba(img, path)
    elif kind == "indexed4":
        save_indexed(img, path, colors=16, bits=4)
    else:
        save_indexed(img, path)
    return name, os.path.getsize(path), time.time() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(REPO, "resources", "artwork"))
    ap.add_argument("--sheet", default=os.path.join(REPO, "docs", "artwork-contact-sheet.png"),
                    help="contact sheet to write; 'none' to skip")
    ap.add_argument("--only", nargs="*", help="draw only these files")
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()

    os.makedirs(args.out, exist_ok=True)
    names = args.only or sorted(CATALOGUE, key=lambda n: -CATALOGUE[n][0] * CATALOGUE[n][1] * CATALOGUE[n][2])
    start = time.time()
    with Pool(max(1, min(4, args.jobs))) as pool:
        results = pool.map(write, [(n, args.out) for n in names], chunksize=1)
    total = 0
    for name, size, secs in sorted(results):
        total += size
        print("%-20s %10d bytes  %5.1f s" % (name, size, secs))
    print("%-20s %10d bytes" % ("total", total))
    if args.sheet != "none" and not args.only:
        import sheet
        sheet.contact_sheet(args.out, args.sheet)
        print("contact sheet       %s" % os.path.relpath(args.sheet, REPO))
    print("done in %.1f s" % (time.time() - start))


if __name__ == "__main__":
    main()

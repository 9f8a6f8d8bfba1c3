#!/usr/bin/python3
"""Checks the reference machines over the whole drive range: 100 Hz and 1 kHz sines at network-input
peaks from 0.5 to 20, at 88.2 and 192 kHz. Prints per slot the gain and THD (harmonics 2-10) at each
peak, the largest difference between the two rates, and whether every output sample is finite and
bounded (the solver stays stable).

    /usr/bin/python3 tools/tapesim/check_drive.py [--tapesim PATH] [--slots 1-16]
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_material import find_tapesim, write_wav  # noqa: E402

PEAKS = (0.5, 1, 2, 3, 4, 6, 8, 11, 16, 20)
RATES = (88200, 192000)
FREQS = (100.0, 1000.0)


def read_float_wav(path):
    raw = open(path, "rb").read()
    return np.frombuffer(raw[raw.find(b"data") + 8:], dtype="<f4").astype(np.float64)


def sweep(tapesim, slot, rate, f, tmp):
    n = int(0.15 * rate)
    t = np.arange(n) / rate
    x = np.concatenate([a * np.sin(2 * np.pi * f * t) for a in PEAKS])
    src, dst = os.path.join(tmp, f"in{rate}_{int(f)}.wav"), os.path.join(tmp, f"out{slot}_{rate}_{int(f)}.wav")
    write_wav(src, x, rate)
    subprocess.run([tapesim, "--slot", str(slot), "--rate", str(rate), src, dst], check=True)
    y = read_float_wav(dst)
    rows = []
    for i, a in enumerate(PEAKS):
        period = rate / f
        start = i * n + int(0.05 * rate)
        length = int(round(int(0.09 * rate) / period) * period)
        seg, tt = y[start:start + length], np.arange(start, start + length) / rate
        h = [2 * np.hypot(seg @ np.cos(2 * np.pi * k * f * tt), seg @ np.sin(2 * np.pi * k * f * tt)) / length
             for k in range(1, 11) if k * f < rate / 2]
        rows.append((20 * np.log10(h[0] / a), 100 * np.sqrt(sum(v * v for v in h[1:])) / h[0]))
    return rows, bool(np.isfinite(y).all()), float(np.max(np.abs(y)))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tapesim")
    ap.add_argument("--slots", default="1-16")
    a = ap.parse_args()
    tapesim = find_tapesim(a.tapesim)
    lo, _, hi = a.slots.partition("-")
    print("| Slot | f | " + " | ".join(f"peak {p:g}" for p in PEAKS) + " | rates differ by | output peak | stable |")
    print("|---|---|" + "---|" * (len(PEAKS) + 3))
    with tempfile.TemporaryDirectory() as tmp:
        for slot in range(int(lo), int(hi or lo) + 1):
            for f in FREQS:
                runs = [sweep(tapesim, slot, r, f, tmp) for r in RATES]
                (rows, finite, peak), others = runs[0], runs[1:]
                spread = max(abs(g - g2) for o in others for (g, _), (g2, _) in zip(rows, o[0]))
                stable = finite and all(o[1] for o in others) and max([peak] + [o[2] for o in others]) < 10
                print(f"| {slot} | {f:g} Hz | " + " | ".join(f"{g:+.1f} dB / {h:.1f} %" for g, h in rows)
                      + f" | {spread:.2f} dB | {max([peak] + [o[2] for o in others]):.2f} | {'yes' if stable else 'NO'} |")


if __name__ == "__main__":
    main()

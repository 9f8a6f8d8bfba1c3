#!/usr/bin/python3
"""Measures the sixteen reference machines and writes the verification page.

Runs `tapesim --measure` for every slot at 96, 88.2 and 192 kHz and writes
docs/tapesim-verification.md with its plots in docs/tapesim/.

Usage: /usr/bin/python3 tools/tapesim/make_report.py [--tapesim PATH] [--jobs 4]
"""

import argparse
import concurrent.futures as cf
import json
import os
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
DOCS = os.path.join(ROOT, "docs")
FIGS = os.path.join(DOCS, "tapesim")
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import catalogue  # noqa: E402

TONES = catalogue.TONES
TAPES = catalogue.TAPES
SLOTS = range(1, catalogue.NUM_SLOTS + 1)
REFERENCE_DB = -18.0 + 20.0 * np.log10(catalogue.DEFAULT_BIAS)  # 0 VU at the machine, dBFS RMS
# Published bands (+-2 dB) of the tones; FLAT has no published band, only "the least colour".
BANDS = {"FLAT": None, "MASTER": (35.0, 28000.0), "STUDIO": (30.0, 18000.0), "CASS": (40.0, 12000.0)}
RATES = (96000, 88200, 192000)


def find_tapesim(path):
    if path:
        return path
    for cand in ("build-tapesim/tapesim", "build/tools/tapesim/tapesim"):
        p = os.path.join(ROOT, cand)
        if os.path.exists(p):
            return p
    sys.exit("tapesim not found; build it first or pass --tapesim")


def measure(tapesim, slot, rate):
    out = subprocess.run([tapesim, "--measure", "--slot", str(slot), "--rate", str(rate)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def band_text(b):
    lo, hi = b
    return f"{lo:.0f} Hz-{hi / 1000:.1f} kHz"


def within_band(tone, b):
    pub = BANDS[tone]
    if pub is None:
        return b[0] <= 20.0 and b[1] >= 30000.0
    return pub[0] * 0.75 <= b[0] <= pub[0] * 4 / 3 and pub[1] * 0.75 <= b[1] <= pub[1] * 4 / 3


def plot_slot(d, path):
    tone = TONES[catalogue.tone_of(d["slot"]) - 1]
    fig, ax = plt.subplots(2, 2, figsize=(11, 7.5))
    f = np.array(d["freqs"])
    a = ax[0, 0]
    a.semilogx(f, d["response"][0], label=f"{d['levelsDb'][0]:.1f} dBFS RMS in")
    a.semilogx(f, d["response"][1], label=f"{d['levelsDb'][1]:.1f} dBFS (+6 dB re 0 VU)")
    a.axhspan(-2, 2, color="0.9", zorder=0)
    if BANDS[tone]:
        for x in BANDS[tone]:
            a.axvline(x, color="r", ls=":", lw=1)
    a.set_ylim(-12, 4)
    a.set_xlim(10, f[-1])
    a.set_xlabel("Hz")
    a.set_ylabel("dB re 1 kHz")
    a.set_title("Frequency response (grey: +-2 dB, red: published band)")
    a.grid(True, which="both", alpha=0.3)
    a.legend(fontsize=8)

    lv = np.array(d["sweepLevelsDb"])
    a = ax[0, 1]
    a.semilogy(lv, 100 * np.maximum(np.array(d["thd"]), 1e-5), label="THD (2..9)")
    a.semilogy(lv, 100 * np.maximum(np.array(d["h3"]), 1e-5), label="3rd harmonic")
    a.semilogy(lv, 100 * np.maximum(np.array(d["h2"]), 1e-5), label="2nd harmonic", alpha=0.6)
    a.axhline(3.0, color="r", ls=":", lw=1)
    a.axvline(d["h3PointDb"], color="r", ls=":", lw=1)
    a.set_ylim(1e-3, 100)
    a.set_xlabel(f"1 kHz input level, dB re 0 VU ({REFERENCE_DB:.2f} dBFS RMS at the machine)")
    a.set_ylabel("%")
    a.set_title(f"Distortion at 1 kHz: 3 % H3 at {d['h3PointDb']:+.2f} dB")
    a.grid(True, which="both", alpha=0.3)
    a.legend(fontsize=8)

    a = ax[1, 0]
    g = np.array(d["gainDb"])
    a.plot(lv, g - g[0])
    a.set_xlabel("1 kHz input level, dB re 0 VU")
    a.set_ylabel("gain change, dB")
    a.set_title("Compression at 1 kHz")
    a.grid(True, alpha=0.3)

    a = ax[1, 1]
    for loop in d["loops"]:
        h = np.array(loop["h"])
        m = np.array(loop["m"])
        h, m = np.append(h, h[0]), np.append(m, m[0])
        # Each loop scaled to its own peak so that small and large loops can be compared.
        hs, msc = np.max(np.abs(h)), np.max(np.abs(m))
        if loop.get("unbiased"):
            a.plot(h / hs, m / msc, "k--", lw=1, label=f"unbiased major loop (+-{hs / 1000:.0f} kA/m)")
        else:
            a.plot(h / hs, m / msc, label=f"{loop['levelDb']:+.0f} dB re 0 VU (+-{hs / 1000:.0f} kA/m)")
    a.set_xlabel("H / H peak")
    a.set_ylabel("M / M peak")
    a.set_title("Tape core loops (100 Hz tone), each scaled to its peak")
    a.grid(True, alpha=0.3)
    a.legend(fontsize=8)
    fig.suptitle(f"Slot {d['slot']}: {d['name']} ({d['rate'] / 1000:g} kHz)")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def plot_overview(results, path):
    fig, ax = plt.subplots(1, len(TONES), figsize=(16, 4), sharey=True)
    for slot, d in results.items():
        t = catalogue.tone_of(slot) - 1
        ax[t].semilogx(d["freqs"], d["response"][0], label=TAPES[catalogue.tape_of(slot) - 1])
    for t, a in enumerate(ax):
        a.axhspan(-2, 2, color="0.9", zorder=0)
        if BANDS[TONES[t]]:
            for x in BANDS[TONES[t]]:
                a.axvline(x, color="r", ls=":", lw=1)
        a.set_title(TONES[t])
        a.set_ylim(-12, 4)
        a.set_xlim(10, 40000)
        a.grid(True, which="both", alpha=0.3)
        a.set_xlabel("Hz")
        a.legend(fontsize=8)
    ax[0].set_ylabel("dB re 1 kHz at -18 dBFS")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tapesim")
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    tapesim = find_tapesim(args.tapesim)
    os.makedirs(FIGS, exist_ok=True)

    with cf.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futs = {(s, r): pool.submit(measure, tapesim, s, r) for r in RATES for s in SLOTS}
        res = {k: f.result() for k, f in futs.items()}

    main_rate = {s: res[(s, 96000)] for s in SLOTS}
    for s, d in main_rate.items():
        plot_slot(d, os.path.join(FIGS, f"slot{s:02d}.png"))
    plot_overview(main_rate, os.path.join(FIGS, "responses.png"))

    timing = None
    mpath = os.path.join(ROOT, "cache", "material", "manifest.json")
    if os.path.exists(mpath):
        timing = json.load(open(mpath)).get("renderSeconds")

    lines = ["# Reference tape machines: verification", "",
             "Written by `tools/tapesim/make_report.py` from `tapesim --measure` (see tools/tapesim/README.md).",
             "", f"Calibration: 0 VU = -18 dBFS RMS at the plug-in's input = {REFERENCE_DB:.2f} dBFS RMS at the machine "
             f"(x Bias {catalogue.DEFAULT_BIAS}). The calibration gain is the machine's output/input RMS for -18 dBFS pink noise x "
             f"Bias; the chain's error is gain + {1 - catalogue.BIAS_COMPENSATION_EXPONENT:g} x 20 log10(Bias) + trim (0 = the output equals the input "
             "level). The 3 % point is the 1 kHz input level, relative to 0 VU, where the third harmonic reaches "
             "3 %. Bands are the frequencies within +-2 dB of the 1 kHz gain, searched outwards from 1 kHz "
             "(measured to 40 kHz at most).", "",
             "| Slot | Machine | Trim (dB) | Gain (dB) | Error 96k | Error 88.2k | Error 192k | 3 % H3 re 0 VU (target) "
             "| Band at -18 dBFS | Band at +6 dB re 0 VU | Published band | In band |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    worst_err = 0.0
    for s in SLOTS:
        d = main_rate[s]
        tone = TONES[catalogue.tone_of(s) - 1]
        errs = [res[(s, r)]["calibration"]["errorDb"] for r in RATES]
        worst_err = max(worst_err, max(abs(e) for e in errs))
        pub = BANDS[tone]
        ok = within_band(tone, d["band"][0])
        lines.append(f"| {s} | {d['name']} | {d['calibration']['trimDb']:+.3f} | {d['calibration']['gainDb']:+.2f} | "
                     f"{errs[0]:+.2f} | {errs[1]:+.2f} | {errs[2]:+.2f} | {d['h3PointDb']:+.2f} ({d['targetMolDb']:+.2f}) | "
                     f"{band_text(d['band'][0])} | {band_text(d['band'][1])} | "
                     f"{band_text(pub) if pub else 'widest'} | {'yes' if ok else 'NO'} |")
    lines += ["", f"Largest calibration error at any rate: {worst_err:.2f} dB.", "",
              "Band and 3 % point at the other rates (consistency check):", "",
              "| Slot | 3 % 88.2k | 3 % 192k | Band 88.2k | Band 192k |", "|---|---|---|---|---|"]
    for s in SLOTS:
        a, b = res[(s, 88200)], res[(s, 192000)]
        lines.append(f"| {s} | {a['h3PointDb']:+.2f} | {b['h3PointDb']:+.2f} | {band_text(a['band'][0])} | "
                     f"{band_text(b['band'][0])} |")
    lines += ["", "## Responses at -18 dBFS", "", "![responses](tapesim/responses.png)", ""]
    if timing:
        lines += ["## Material", "",
                  f"`make_material.py --jobs {timing['jobs']}` rendered the inputs in {timing['inputs']} s and "
                  f"the {timing['runs']} machine runs in {timing['machines']} s ({timing['total']} s in all) on "
                  "this machine.", ""]
    lines += ["## Slots", ""]
    for s in SLOTS:
        lines += [f"### Slot {s}: {main_rate[s]['name']}", "", f"![slot {s}](tapesim/slot{s:02d}.png)", ""]
    with open(os.path.join(DOCS, "tapesim-verification.md"), "w") as f:
        f.write("\n".join(lines))
    print("\n".join(lines[:30]))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""ESR of the shipped models at run rates away from their training rate.

    tools/model/rate_esr.py [--rates 96000,88200,...] [--jobs N] [--slots 1,2,...]   (from the repository root)

Renders the test split of the training material (tools/tapesim/make_material.py's sources, test split
only) at each rate, runs the reference machines there (build-tapesim/tapesim) and the model documents
with build/bin/varlomo-model twice: with the state delay (rate / training rate) and with
--no-state-delay (the state fed back from the step before). Prints one markdown table of ESR (%) per
slot and rate. At rates below 44.1 kHz the material keeps its band below 0.45 x the rate.
Audio goes to cache/rate-esr/.
"""

import argparse
import concurrent.futures as cf
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "tapesim"))
sys.path.insert(0, os.path.join(ROOT, "tools", "common"))
import catalogue  # noqa: E402
import make_material as mm  # noqa: E402

WARMUP_AT_96K = 4096


def test_inputs(tmp):
    """The test split's clips at 96 kHz, as make_material builds them."""
    split = "test"
    rng = np.random.default_rng(mm.SPLIT_SEEDS[split])
    clips = []
    for i in range(len(mm.SONGS[split])):
        x, _ = mm.render_song(split, i, tmp, rng)
        half = len(x) // 2
        clips += [(f"music{i + 1:02d}a", "music", x[:half]), (f"music{i + 1:02d}b", "music", x[half:])]
    for i in range(len(mm.VOICES[split])):
        x, _ = mm.render_speech(split, i, tmp)
        clips.append((f"speech{i + 1:02d}", "speech", x))
    for i, kind in enumerate(mm.SYNTHETIC[split]):
        clips.append((f"synth{i + 1:02d}_{kind}", "synthetic", mm.synthetic(kind, rng, 2.0)))
    out = []
    for name, kind, x in clips:
        x = mm.band_limit(np.asarray(x, dtype=np.float64), mm.RATE)
        out.append((name, mm.set_level(x, mm.choose_level(rng, kind), rng)))
    return out


def at_rate(x, rate):
    if rate == mm.RATE:
        return x
    g = np.gcd(rate, mm.RATE)
    y = signal.resample_poly(x, rate // g, mm.RATE // g)
    edge = min(mm.BAND_LIMIT_HZ, 0.45 * rate)
    return signal.sosfiltfilt(signal.butter(12, edge, fs=rate, output="sos"), y)


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(" ".join(cmd) + ": " + r.stderr)


def esr(targets, outputs, skip):
    err = sig = 0.0
    for y, yhat in zip(targets, outputs):
        e = (yhat - y)[skip:]
        err += float(np.sum(e ** 2))
        sig += float(np.sum(y[skip:] ** 2))
    return err / sig


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rates", default="96000,88200,176400,192000")
    ap.add_argument("--slots", default=",".join(str(s) for s in range(1, catalogue.NUM_SLOTS + 1)))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--tapesim", default=os.path.join(ROOT, "build-tapesim", "tapesim"))
    ap.add_argument("--model-tool", default=os.path.join(ROOT, "build", "bin", "varlomo-model"))
    ap.add_argument("--out", default=os.path.join(ROOT, "cache", "rate-esr"))
    args = ap.parse_args()
    rates = [int(r) for r in args.rates.split(",")]
    slots = [int(s) for s in args.slots.split(",")]

    base_in = os.path.join(args.out, "input96k.npz")
    os.makedirs(args.out, exist_ok=True)
    if not os.path.exists(base_in):
        with tempfile.TemporaryDirectory() as tmp:
            clips = test_inputs(tmp)
        np.savez(base_in, **{n: x for n, x in clips})
    clips = sorted(np.load(base_in).items())

    jobs = []
    for rate in rates:
        d = os.path.join(args.out, str(rate))
        os.makedirs(os.path.join(d, "input"), exist_ok=True)
        for name, x in clips:
            path = os.path.join(d, "input", name + ".wav")
            if not os.path.exists(path):
                mm.write_wav(path, at_rate(x, rate), rate)
        for slot in slots:
            for sub in (f"machine{slot:02d}", f"delay{slot:02d}", f"plain{slot:02d}"):
                os.makedirs(os.path.join(d, sub), exist_ok=True)
            for name, _ in clips:
                i = os.path.join(d, "input", name + ".wav")
                m = os.path.join(d, f"machine{slot:02d}", name + ".wav")
                if not os.path.exists(m):
                    jobs.append([args.tapesim, "--slot", str(slot), "--rate", str(rate), i, m])
    with cf.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for f in cf.as_completed([pool.submit(run, j) for j in jobs]):
            f.result()

    model_jobs = []
    for rate in rates:
        d = os.path.join(args.out, str(rate))
        for slot in slots:
            doc = os.path.join(ROOT, "resources", "models", catalogue.DOCUMENTS[slot - 1])
            for sub, extra in ((f"delay{slot:02d}", []), (f"plain{slot:02d}", ["--no-state-delay"])):
                pairs = []
                for name, _ in clips:
                    pairs += [os.path.join(d, "input", name + ".wav"), os.path.join(d, sub, name + ".wav")]
                model_jobs.append([args.model_tool, "process", "--model", doc] + extra + pairs)
    with cf.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for f in cf.as_completed([pool.submit(run, j) for j in model_jobs]):
            f.result()

    print("| slot | " + " | ".join(f"{r / 1000:g} kHz delay / plain" for r in rates) + " |")
    print("|---" * (len(rates) + 1) + "|")
    for slot in slots:
        cells = []
        for rate in rates:
            d = os.path.join(args.out, str(rate))
            targets = [mm.read_any_wav(os.path.join(d, f"machine{slot:02d}", n + ".wav"))[0] for n, _ in clips]
            skip = int(round(WARMUP_AT_96K * rate / 96000))
            figures = []
            for sub in ("delay", "plain"):
                outs = [mm.read_any_wav(os.path.join(d, f"{sub}{slot:02d}", n + ".wav"))[0] for n, _ in clips]
                figures.append(100 * esr(targets, outs, skip))
            cells.append(f"{figures[0]:.3f} / {figures[1]:.3f}")
        print(f"| {slot} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()

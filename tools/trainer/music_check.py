#!/usr/bin/python3
"""ESR by level of the sixteen tape models on music that none of the material comes from.

    tools/trainer/music_check.py FILE... [--seconds 20] [--rate 96000] [--jobs N]   (from the repository root)

Every FILE (any format ffmpeg reads) gives one excerpt of --seconds, starting at --at of its length,
mixed to mono and resampled to --rate. Each excerpt is scaled as the quality report scales the test
split for its conditions (host -30, -18 and -6 dBFS RMS at the default settings, and -18 dBFS driven
with Input Adj +12 dB and Bias 3), rendered by the reference machines as the material is (at the
least whole multiple of the rate from 705.6 kHz on) and run through the documents with the plug-in's
kernels (build/bin/varlomo-model) at that rate; the machines' renders of an excerpt that has not changed
since the last run in WORK are kept, as the material is (--fresh renders them again, for changed machines:
tapesim is relinked whenever the catalogue's trims change, which does not change the machines). It prints the pooled ESR per slot and condition, the
largest clip ESR of each condition, and writes both to WORK/results.json.

Needs ffmpeg, build/bin/varlomo-model, build/tools/tapesim/tapesim and python3-numpy. Debian's
music packages give recorded tracks to run it on (wesnoth-1.16-music and warzone2100-music; the
nexuiz-music package keeps its tracks in a zip file, data/music.pk3). Intermediate audio goes to
WORK (default cache/music-check).
"""

import argparse
import concurrent.futures
import filecmp
import json
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tapesim"))
import catalogue  # noqa: E402
import make_material  # noqa: E402  (the level conditions, the machines' command line, WAVE files)
import quality_report  # noqa: E402  (the model runner and the pooled ESR)

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def excerpt(path, at, seconds, rate):
    """`seconds` of the file from `at` of its length, mono, at `rate`."""
    length = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                                  check=True, capture_output=True, text=True).stdout)
    start = max(0.0, min(at * length, length - seconds))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", f"{start:.3f}", "-t", f"{seconds:.3f}", "-i", path,
                          "-ac", "1", "-ar", str(rate), "-f", "f32le", "-"], check=True, capture_output=True).stdout
    x = np.frombuffer(raw, dtype="<f4").astype(np.float64)
    if len(x) < 0.9 * seconds * rate or not np.any(x):
        raise SystemExit(f"{path}: less than {seconds} s of audio from {start:.1f} s on")
    return x


def write_if_changed(path, x, rate):
    """Writes the WAVE file unless the same samples are there already; True when it wrote."""
    fresh = path + ".new"
    make_material.write_wav(fresh, x, rate)
    if os.path.exists(path) and filecmp.cmp(fresh, path, shallow=False):
        os.remove(fresh)
        return False
    os.replace(fresh, path)
    return True


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("files", nargs="+")
    p.add_argument("--seconds", type=float, default=20.0)
    p.add_argument("--at", type=float, default=0.4, help="where the excerpt starts, as a share of the file's length")
    p.add_argument("--rate", type=int, default=96000)
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 1))
    p.add_argument("--models", default=os.path.join(ROOT, "resources", "models"))
    p.add_argument("--model-tool", default=os.path.join(ROOT, "build", "bin", "varlomo-model"))
    p.add_argument("--tapesim", default=os.path.join(ROOT, "build", "tools", "tapesim", "tapesim"))
    p.add_argument("--work", default=os.path.join(ROOT, "cache", "music-check"))
    p.add_argument("--fresh", action="store_true", help="render the machines again even for unchanged excerpts")
    a = p.parse_args()

    names = [os.path.splitext(os.path.basename(f))[0] for f in a.files]
    if len(set(names)) != len(names):
        sys.exit("two files have the same name")
    clips = [(n, "music", f, excerpt(f, a.at, a.seconds, a.rate)) for n, f in zip(names, a.files)]
    material = os.path.join(a.work, "material")
    jobs = []
    for cond, scaled in make_material.level_condition_inputs(clips).items():
        for name, _, _, x in scaled:
            source = os.path.join(material, cond, "input", name + ".wav")
            changed = write_if_changed(source, x, a.rate)
            for s in range(1, catalogue.NUM_SLOTS + 1):
                target = os.path.join(material, cond, f"slot{s:02d}", name + ".wav")
                if changed or a.fresh or not os.path.exists(target):
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    jobs.append(make_material.machine_command(a.tapesim, s, a.rate, source, target,
                                                              make_material.MACHINE_RATE))
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        list(pool.map(quality_report.run, jobs))

    runner = quality_report.Runner("plugin", a.model_tool, catalogue.TRAINING_RATE)
    conditions = [c for c, _ in quality_report.LEVEL_CONDITIONS]

    def one(slot, cond):
        work = os.path.join(a.work, "models", cond, f"slot{slot:02d}")
        model = os.path.join(a.models, catalogue.DOCUMENTS[slot - 1])
        return quality_report.split_esr(runner, model, slot, material, cond, a.rate, work)

    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = {pool.submit(one, s, c): (s, c) for s in range(1, catalogue.NUM_SLOTS + 1) for c in conditions}
        for fut in concurrent.futures.as_completed(futures):
            s, c = futures[fut]
            r = fut.result()
            results.setdefault(s, {})[c] = {"esr": r["esr"], "inputPeak": r["input_peak"], "clips": r["clips"]}

    print(f"{len(clips)} excerpts of {a.seconds:g} s at {a.rate} Hz; pooled ESR (worst clip) per condition")
    print("slot  " + "  ".join(f"{c:>22}" for c in conditions))
    for s in sorted(results):
        cells = []
        for c in conditions:
            r = results[s][c]
            worst = max(r["clips"], key=r["clips"].get)
            cells.append(f"{100 * r['esr']:7.3f} % ({100 * r['clips'][worst]:6.2f} %)")
        print(f"{s:4d}  " + "  ".join(f"{cell:>22}" for cell in cells))
    print("network-input peaks: " + ", ".join(f"{c} {results[1][c]['inputPeak']:.2f}" for c in conditions))
    with open(os.path.join(a.work, "results.json"), "w") as f:
        json.dump({"files": a.files, "seconds": a.seconds, "at": a.at, "rate": a.rate,
                   "slots": {str(s): results[s] for s in sorted(results)}}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())

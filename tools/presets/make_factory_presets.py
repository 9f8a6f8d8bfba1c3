#!/usr/bin/python3
"""Generates the factory presets from factory-presets.md.

For every row of the table the Output level is found by measurement through the plug-in's own
processor (build/bin/varlomo-render): pink noise at -18 dBFS RMS goes in, and Output is set so that
the same level comes out. The preset is then written as the processor saves it and measured once
more from the file. Files of presets no longer in the table are removed.

usage: make_factory_presets.py [--render build/bin/varlomo-render] [--out resources/presets]
"""

import argparse
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import numpy as np
from scipy.io import wavfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tools" / "common"))
import catalogue  # noqa: E402

RATE = 48000
SECONDS = 6.0
SETTLE_SECONDS = 1.0  # the gains' ramps and the filters settle before the level is measured
LEVEL_DBFS = -18.0
TOLERANCE_DB = 0.05  # the aim; the presets must land within 1 dB
OUTPUT_RANGE = (-10.0, 10.0)

# Table keys and what they set.
KEYS = {
    "input": "intrimKnob",
    "bias": "driveKnob",
    "headroom": "ceilingKnob",
    "enhancer": "enhanceKnob",
    "drymix": "drymixKnob",
    "spatial": "spatialKnob",
    "lowpass": "lpKnob",
    "highpass": "hpKnob",
}


def read_table(path):
    """The presets of the table: (name, {parameter ID: value text}, purpose) in table order."""
    presets = []
    for line in path.read_text().splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3 or cells[0] in ("Name", "") or set(cells[0]) <= set("-"):
            continue
        name, settings, purpose = cells
        if not re.fullmatch(r"[A-Za-z0-9 ]+", name):
            raise SystemExit(f"preset name {name!r}: only letters, digits and spaces make safe file names")
        values = {}
        for item in settings.split():
            key, _, value = item.partition("=")
            if key == "tape":
                values["tapeKnob"] = str(catalogue.TAPES.index(value) + 1)
            elif key == "tone":
                values["toneKnob"] = str(catalogue.TONES.index(value) + 1)
            elif key == "ultra":
                values["ultraButton"] = {"on": "1", "off": "0"}[value]
            elif key in KEYS:
                values[KEYS[key]] = value
            else:
                raise SystemExit(f"{name}: unknown setting {key!r}")
        presets.append((name, values, purpose))
    names = [p[0] for p in presets]
    if len(set(n.lower() for n in names)) != len(names):
        raise SystemExit("two presets share a name")
    return presets


def pink_noise(seconds, rate, level_dbfs, seed=21):
    """Independent pink noise on two channels, 1/f power from 20 Hz to 20 kHz, each channel at
    level_dbfs RMS."""
    rng = np.random.default_rng(seed)
    n = int(seconds * rate)
    spectrum = rng.standard_normal((2, n // 2 + 1)) + 1j * rng.standard_normal((2, n // 2 + 1))
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    shape = np.zeros_like(freqs)
    band = (freqs >= 20.0) & (freqs <= 20000.0)
    shape[band] = 1.0 / np.sqrt(freqs[band])
    noise = np.fft.irfft(spectrum * shape, n)
    noise *= 10.0 ** (level_dbfs / 20.0) / np.sqrt(np.mean(noise ** 2, axis=1, keepdims=True))
    return noise.T.astype(np.float32)


def level_db(path):
    rate, data = wavfile.read(path)
    data = data[int(SETTLE_SECONDS * rate):].astype(np.float64)
    return 10.0 * np.log10(np.mean(data ** 2))


def set_args(values):
    return [arg for pid, value in values.items() for arg in ("--set", f"{pid}={value}")]


def run(render, args, env):
    result = subprocess.run([str(render), *args], env=env, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"varlomo-render {' '.join(args)}: {result.stderr.strip()}")


def make_preset(render, preset, noise_path, out_dir, work, env):
    """Finds the Output level for one preset, writes its file and measures the file. Returns
    (name, output dB, measured level change dB)."""
    name, values, _ = preset
    slug = name.replace(" ", "_")
    rendered = work / f"{slug}.wav"
    input_db = level_db(noise_path)

    def level_change(output_db):
        run(render, [*set_args({**values, "outPKnob": f"{output_db:.2f}"}), str(noise_path), str(rendered)], env)
        return level_db(rendered) - input_db

    # Output scales the processed signal; with Dry Mix below 100 % the untouched part does not
    # follow it, so the level is found by a few secant steps rather than one.
    output_db, change = 0.0, level_change(0.0)
    previous = None
    for _ in range(8):
        if abs(change) <= TOLERANCE_DB:
            break
        slope = 1.0 if previous is None else (change - previous[1]) / (output_db - previous[0])
        step = -change / (slope if abs(slope) > 0.05 else 1.0)
        candidate = round(min(max(output_db + step, OUTPUT_RANGE[0]), OUTPUT_RANGE[1]), 2)
        if candidate == output_db:
            break
        previous = (output_db, change)
        output_db = candidate
        change = level_change(output_db)

    preset_file = out_dir / f"{name}.rcp"
    run(render, [*set_args({**values, "outPKnob": f"{output_db:.2f}"}), "--write-preset", str(preset_file)], env)
    run(render, ["--state", str(preset_file), str(noise_path), str(rendered)], env)
    return name, output_db, level_db(rendered) - input_db


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--render", default=str(ROOT / "build" / "bin" / "varlomo-render"))
    parser.add_argument("--out", default=str(ROOT / "resources" / "presets"))
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    args = parser.parse_args()

    presets = read_table(HERE / "factory-presets.md")
    out_dir = pathlib.Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)

    with tempfile.TemporaryDirectory() as temporary:
        work = pathlib.Path(temporary)
        # Every processor the renderer makes writes into the preset folder under HOME: keep that
        # away from the user's own.
        env = {**os.environ, "HOME": str(work / "home")}
        (work / "home").mkdir()
        noise_path = work / "pink.wav"
        wavfile.write(noise_path, RATE, pink_noise(SECONDS, RATE, LEVEL_DBFS))

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda p: make_preset(args.render, p, noise_path, out_dir, work, env), presets))

    wanted = {f"{name}.rcp" for name, _, _ in presets}
    for stale in out_dir.glob("*.rcp"):
        if stale.name not in wanted:
            stale.unlink()

    worst = 0.0
    print(f"{'preset':<22} {'Output dB':>9} {'level change dB':>16}")
    for name, output_db, change in results:
        print(f"{name:<22} {output_db:>9.2f} {change:>16.3f}")
        worst = max(worst, abs(change))
    print(f"{len(results)} presets in {out_dir}; largest level change {worst:.3f} dB")
    if worst > 1.0:
        raise SystemExit("a preset is not loudness-matched within 1 dB (its Output reached its limit)")


if __name__ == "__main__":
    main()

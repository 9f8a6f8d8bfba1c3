#!/usr/bin/python3
"""Renders the tour: the demonstration clip through each of the sixteen slots and a few factory
presets, as short loudness-matched files in one folder, with a picture comparing their spectra.

usage: make_tour.py OUT_DIR [--render build/bin/varlomo-render] [--seconds 5.0]
"""

import argparse
import concurrent.futures
import os
import pathlib
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal
from scipy.io import wavfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tools" / "common"))
import catalogue  # noqa: E402

FACTORY_PRESETS = ["Warm Bus", "Driven Drums", "Dark Cassette", "Vocal Warmth", "Wide Stereo"]
TARGET_LUFS = -20.0
FADE_SECONDS = 0.05


def k_weighting(rate):
    """The two filters of ITU-R BS.1770 (high shelf, then high-pass), designed for rate."""
    # High shelf: +4 dB above about 1.7 kHz.
    f0, gain_db, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = np.tan(np.pi * f0 / rate)
    vh = 10.0 ** (gain_db / 20.0)
    vb = vh ** 0.4996667741545416
    a0 = 1.0 + k / q + k * k
    shelf = ([(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0],
             [1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0])
    # High-pass at about 38 Hz.
    f0, q = 38.13547087602444, 0.5003270373238773
    k = np.tan(np.pi * f0 / rate)
    a0 = 1.0 + k / q + k * k
    high_pass = ([1.0, -2.0, 1.0], [1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0])
    return shelf, high_pass


def loudness(audio, rate):
    """Integrated loudness in LUFS (BS.1770: K-weighting, 400 ms blocks, absolute and relative gates)."""
    weighted = audio.astype(np.float64)
    for b, a in k_weighting(rate):
        weighted = signal.lfilter(b, a, weighted, axis=0)
    block, hop = int(0.4 * rate), int(0.1 * rate)
    powers = np.array([np.sum(np.mean(weighted[i:i + block] ** 2, axis=0))
                       for i in range(0, len(weighted) - block + 1, hop)])
    level = lambda p: -0.691 + 10.0 * np.log10(np.mean(p))  # noqa: E731
    gated = powers[-0.691 + 10.0 * np.log10(powers + 1e-30) > -70.0]
    return level(gated[-0.691 + 10.0 * np.log10(gated) > level(gated) - 10.0])


def spectrum_db(audio, rate):
    """Long-term average spectrum of both channels, smoothed over a sixth of an octave."""
    freqs, power = signal.welch(audio.astype(np.float64), rate, nperseg=16384, axis=0)
    power = power.mean(axis=1)
    centres = np.geomspace(30.0, 20000.0, 160)
    smoothed = []
    for f in centres:
        band = power[(freqs >= f * 2 ** (-1 / 12)) & (freqs <= f * 2 ** (1 / 12))]
        smoothed.append(band.mean() if band.size else np.interp(f, freqs, power))
    return centres, 10.0 * np.log10(np.array(smoothed))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    parser.add_argument("--render", default=str(ROOT / "build" / "bin" / "varlomo-render"))
    parser.add_argument("--seconds", type=float, default=5.0, help="length of each file (two bars: 5 s)")
    args = parser.parse_args()
    out_dir = pathlib.Path(args.out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)

    # (file name, label, renderer arguments)
    takes = [("00 Dry", "dry", ["--set", "powerButton=0"])]
    for slot in range(1, catalogue.NUM_SLOTS + 1):
        tape, tone = catalogue.tape_of(slot), catalogue.tone_of(slot)
        label = catalogue.label(slot)
        takes.append((f"{slot:02d} {label}", label, ["--set", f"tapeKnob={tape}", "--set", f"toneKnob={tone}"]))
    for i, name in enumerate(FACTORY_PRESETS):
        takes.append((f"{17 + i:02d} Factory {name}", name, ["--preset", f"Factory/{name}"]))

    with tempfile.TemporaryDirectory() as temporary:
        work = pathlib.Path(temporary)
        # The renderer installs the factory presets into the preset folder under HOME; a fresh
        # one holds exactly the embedded set, whatever the user has changed in theirs.
        env = {**os.environ, "HOME": str(work / "home")}
        (work / "home").mkdir()
        subprocess.run([args.render, "--set", "powerButton=0", "--demo", str(work / "warm-up.wav")],
                       env=env, check=True, capture_output=True)

        def render(take):
            path = work / f"{take[0]}.wav"
            subprocess.run([args.render, *take[2], "--demo", str(path)], env=env, check=True, capture_output=True)
            return wavfile.read(path)

        with concurrent.futures.ThreadPoolExecutor(min(4, os.cpu_count() or 1)) as pool:
            rendered = list(pool.map(render, takes))

    spectra = {}
    print(f"{'file':<34} {'loudness LUFS':>13} {'gain dB':>8}")
    for (name, label, _), (rate, audio) in zip(takes, rendered):
        audio = audio[: int(args.seconds * rate)].astype(np.float64)
        measured = loudness(audio, rate)
        gain_db = TARGET_LUFS - measured
        audio *= 10.0 ** (gain_db / 20.0)
        fade = np.linspace(0.0, 1.0, int(FADE_SECONDS * rate))[:, None]
        audio[-len(fade):] *= fade[::-1]
        peak = np.max(np.abs(audio))
        if peak > 1.0:
            raise SystemExit(f"{name}: peaks at {20 * np.log10(peak):.1f} dBFS after matching")
        wavfile.write(out_dir / f"{name}.wav", rate, audio.astype(np.float32))
        spectra[name] = (label, *spectrum_db(audio, rate))
        print(f"{name + '.wav':<34} {measured:>13.2f} {gain_db:>8.2f}")

    plot(spectra, out_dir / "spectra.png")
    print(f"{len(takes)} files at {TARGET_LUFS:.0f} LUFS and spectra.png in {out_dir}")


def plot(spectra, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = list(spectra)
    _, freqs, dry = spectra[names[0]]
    groups = [(f"tone {catalogue.TONES[t]}: the four tapes", names[1 + 4 * t:5 + 4 * t], (-8, 4)) for t in range(4)]
    groups.append((f"tape {catalogue.TAPES[0]}: the four tones", names[1:17:4], (-8, 4)))
    groups.append(("five factory presets", names[17:], (-24, 6)))

    figure, axes = plt.subplots(2, 3, figsize=(16, 9))
    for axis, (title, members, limits) in zip(axes.flat, groups):
        for name in members:
            label, _, level = spectra[name]
            axis.semilogx(freqs, level - dry, label=label, linewidth=1.4)
        axis.axhline(0.0, color="0.5", linewidth=0.8)
        axis.set_title(title)
        axis.set_xlim(30, 20000)
        axis.set_ylim(*limits)
        axis.grid(True, which="both", alpha=0.3)
        axis.legend(fontsize=8, loc="lower left")
        axis.set_xlabel("frequency (Hz)")
        axis.set_ylabel("level against the dry clip (dB)")
    figure.suptitle("The demonstration clip through each slot and five factory presets, loudness-matched "
                    f"({TARGET_LUFS:.0f} LUFS): spectrum against the dry clip")
    figure.tight_layout()
    figure.savefig(path, dpi=90)


if __name__ == "__main__":
    main()

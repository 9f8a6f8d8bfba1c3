#!/usr/bin/python3
"""Writes the quality report of the sixteen tape models: docs/model-quality.md and its plots.

    tools/trainer/quality_report.py [--jobs N] [--runner plugin|trainer]     (from the repository root)

Needs a model runner, the reference machines' command-line tool (build/tools/tapesim/tapesim), the
material (cache/material at the training rate with the test split also at the other run rates in
cache/material-<rate>, and cache/material-levels; see tools/tapesim/make_material.py), and
python3-numpy, python3-scipy and python3-matplotlib. Intermediate audio goes to cache/report/.

Runners: `plugin` (default) is build/bin/varlomo-model, which runs the documents with the plug-in's
own loader and kernels at the WAV file's rate with the state delay of run rate / training rate
(`--training-rate` from the catalogue or this script's option; `--no-state-delay` for the comparison
column), so the figures describe what ships. `trainer` is the
trainer's own forward pass (build/tools/trainer/varlomo-train process), which runs integer state
delays only: rates that are not an integer multiple of the training rate are left out.

Per slot it gives: the ESR (pooled over the clips, each run from a cleared state) on the test split
at each run rate; the ESR by level (host -30, -18, -6 dBFS RMS at the default settings, and -18 dBFS
driven with Input Adj +12 dB and Bias 3); gain and THD against level for 100 Hz and 1 kHz sines up
to a network-input peak of 16, model against machine; the small-signal response at -40 dBFS; and the
output level at the default settings after the catalogue trim.
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
from math import gcd

import numpy as np
import scipy.signal as ss

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tapesim"))
import catalogue  # noqa: E402
import make_material  # noqa: E402  (the machines' command line)

TRIMS_DB = catalogue.LEVEL_TRIMS_DB
BIAS_GAIN = catalogue.DEFAULT_BIAS        # the Bias gain at the default settings
BIAS_COMPENSATION = BIAS_GAIN ** -catalogue.BIAS_COMPENSATION_EXPONENT
HOST_LEVEL_DB = -18.0      # pink noise level of the loudness check, dBFS RMS
SMALL_SIGNAL_DB = -40.0    # host level of the small-signal response, dBFS RMS
ESR_TARGET = 0.01
ESR_STRETCH = 0.005
ESR_DRIVEN_TARGET = 0.03
GAIN_TARGET_DB = 0.5
THD_TARGET = 0.25          # relative
FR_TARGET_DB = 0.5
LOUDNESS_TARGET_DB = 1.0
TRAINING_TARGETS_MIN = ((15, 30.0), (2, 180.0))  # (cores, minutes) for training all sixteen
PRE_EMPHASIS = 0.85
RUN_RATES = (88200, 96000, 176400, 192000)
WARMUP_SECONDS = 4096 / 88200.0  # left out at the start of each clip: the training warm-up
LEVEL_CONDITIONS = (("host-30", "host -30 dBFS"), ("host-18", "host -18 dBFS"), ("host-6", "host -6 dBFS"),
                    ("driven-18", "driven"))
SINE_FREQS = (100.0, 1000.0)
SINE_PEAKS = np.geomspace(0.01, 16.0, 23)  # at the network's input
THD_FLOOR = 0.5  # %: the relative THD target is judged where the machine's THD is at least this
CONVERGENCE_FACTOR = 8  # the machines are also simulated at this multiple of the training rate


def document_name(slot):
    return catalogue.document_name(slot)


def label(slot):
    return catalogue.label(slot)


def write_wav(path, samples, rate):
    data = np.asarray(samples, dtype="<f4").tobytes()
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    header += (3).to_bytes(2, "little") + (1).to_bytes(2, "little") + int(rate).to_bytes(4, "little")
    header += (int(rate) * 4).to_bytes(4, "little") + (4).to_bytes(2, "little") + (32).to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(header + b"data" + len(data).to_bytes(4, "little") + data)


def read_wav(path):
    with open(path, "rb") as f:
        raw = f.read()
    pos = 12
    fmt = None
    while pos + 8 <= len(raw):
        tag, size = raw[pos : pos + 4], int.from_bytes(raw[pos + 4 : pos + 8], "little")
        body = raw[pos + 8 : pos + 8 + size]
        if tag == b"fmt ":
            fmt = (int.from_bytes(body[0:2], "little"), int.from_bytes(body[2:4], "little"), int.from_bytes(body[14:16], "little"))
        elif tag == b"data":
            tagfmt, channels, bits = fmt
            if bits == 32 and tagfmt in (3, 0xFFFE):
                a = np.frombuffer(body, dtype="<f4")
            elif bits == 16 and tagfmt in (1, 0xFFFE):
                a = np.frombuffer(body, dtype="<i2").astype(np.float32) / 32768.0
            else:
                raise ValueError(f"{path}: unsupported sample size {bits}")
            return a.reshape(-1, channels)[:, 0].astype(np.float64)
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path}: no audio data")


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


class Runner:
    """Runs a model document over WAV files at their own rate."""

    def __init__(self, kind, tool, training_rate):
        self.kind, self.tool, self.training_rate = kind, tool, training_rate

    def supports(self, rate, state_delay=True):
        if self.kind == "plugin" or not state_delay:
            return True
        ratio = rate / self.training_rate
        return abs(ratio - round(ratio)) < 1e-9 and round(ratio) >= 1

    def process(self, model, pairs, rate, state_delay=True):
        args = [a for pair in pairs for a in pair]
        if self.kind == "plugin":
            extra = ["--training-rate", f"{self.training_rate:g}"] + ([] if state_delay else ["--no-state-delay"])
            run([self.tool, "process", "--model", model] + extra + args)
        else:
            delay = int(round(rate / self.training_rate)) if state_delay else 1
            run([self.tool, "process", "--model", model, "--state-delay", str(delay)] + args)


# ---------------------------------------------------------------------------------------------
def split_esr(runner, model, slot, folder, split, rate, work, state_delay=True):
    """ESR and pre-emphasised ESR of one model on a split, pooled over its clips (each from silence),
    and the ESR of each clip."""
    inputs = sorted(f for f in os.listdir(os.path.join(folder, split, "input")) if f.endswith(".wav"))
    os.makedirs(work, exist_ok=True)
    runner.process(model, [(os.path.join(folder, split, "input", n), os.path.join(work, n)) for n in inputs],
                   rate, state_delay)
    skip = int(round(WARMUP_SECONDS * rate))
    err2 = sig2 = pe_err2 = pe_sig2 = 0.0
    peak = 0.0
    clips = {}
    for name in inputs:
        y = read_wav(os.path.join(folder, split, f"slot{slot:02d}", name))[skip:]
        e = read_wav(os.path.join(work, name))[skip:] - y
        peak = max(peak, float(np.max(np.abs(read_wav(os.path.join(folder, split, "input", name))))))
        clips[name[:-4]] = float(np.sum(e ** 2) / np.sum(y ** 2))
        err2 += float(np.sum(e ** 2))
        sig2 += float(np.sum(y ** 2))
        pe_err2 += float(np.sum((e[1:] - PRE_EMPHASIS * e[:-1]) ** 2))
        pe_sig2 += float(np.sum((y[1:] - PRE_EMPHASIS * y[:-1]) ** 2))
    return {"esr": err2 / sig2, "esr_pre": pe_err2 / pe_sig2, "input_peak": peak, "clips": clips}


def rate_drift(slot, material, rate, training_rate, work):
    """How far the machine and the model each move from their own training-rate output at `rate`:
    the ESR of the output at `rate` against the training-rate output of the same clip resampled to
    `rate` (pooled over the test split's clips, below the training rate's Nyquist frequency, where
    the resampled output has content). The model's figure is what the state delay leaves; the
    machine's is the reference's own dependence on the rate it is simulated at, which no model run
    with an exact state delay can follow."""
    up, down = rate // gcd(rate, training_rate), training_rate // gcd(rate, training_rate)
    folder = f"{material}-{rate}"
    names = sorted(f for f in os.listdir(os.path.join(folder, "test", "input")) if f.endswith(".wav"))
    skip = int(round(WARMUP_SECONDS * rate))
    sos = ss.butter(12, 0.45 * training_rate, fs=rate, output="sos")
    sums = {"machine": [0.0, 0.0], "model": [0.0, 0.0]}
    sources = {"machine": (os.path.join(material, "test", f"slot{slot:02d}"), os.path.join(folder, "test", f"slot{slot:02d}")),
               "model": (os.path.join(work, str(training_rate), f"slot{slot:02d}"), os.path.join(work, str(rate), f"slot{slot:02d}"))}
    for name in names:
        for what, (base, at_rate) in sources.items():
            resampled = ss.resample_poly(read_wav(os.path.join(base, name)), up, down)
            y = ss.sosfiltfilt(sos, read_wav(os.path.join(at_rate, name)))
            n = min(len(y), len(resampled))
            e = ss.sosfiltfilt(sos, resampled[:n])[skip:] - y[skip:n]
            sums[what][0] += float(np.sum(e ** 2))
            sums[what][1] += float(np.sum(y[skip:n] ** 2))
    return {what: err / sig for what, (err, sig) in sums.items()}


def machine_convergence(slot, material, tapesim, training_rate, work, factor=CONVERGENCE_FACTOR):
    """The machine at the training rate against the same machine simulated at `factor` times that
    rate on the same clips (resampled up): the ESR below 0.45 x the training rate, pooled over the
    test split. The simulation converges as its rate rises, so this is how far the training
    targets lie from the machine's own behaviour."""
    high = training_rate * factor
    names = sorted(f for f in os.listdir(os.path.join(material, "test", "input")) if f.endswith(".wav"))
    d = os.path.join(work, f"machine-x{factor}", f"slot{slot:02d}")
    os.makedirs(d, exist_ok=True)
    sos = ss.butter(12, 0.45 * training_rate, fs=high, output="sos")
    skip = int(round(WARMUP_SECONDS * high))
    err = sig = 0.0
    for name in names:
        source, result = os.path.join(d, "in-" + name), os.path.join(d, name)
        write_wav(source, ss.resample_poly(read_wav(os.path.join(material, "test", "input", name)), factor, 1), high)
        run(make_material.machine_command(tapesim, slot, high, source, result))
        os.remove(source)
        reference = ss.sosfiltfilt(sos, read_wav(result))
        at_training_rate = ss.sosfiltfilt(sos, ss.resample_poly(read_wav(os.path.join(material, "test", f"slot{slot:02d}", name)), factor, 1))
        n = min(len(reference), len(at_training_rate))
        err += float(np.sum((at_training_rate[skip:n] - reference[skip:n]) ** 2))
        sig += float(np.sum(reference[skip:n] ** 2))
    return err / sig


# ---------------------------------------------------------------------------------------------
def pink_noise(seconds, rate, rng):
    n = int(seconds * rate)
    spectrum = np.fft.rfft(rng.normal(size=n))
    f = np.fft.rfftfreq(n, 1.0 / rate)
    shape = np.zeros_like(f)
    band = (f >= 20.0) & (f <= 20000.0)
    shape[band] = 1.0 / np.sqrt(f[band])
    x = np.fft.irfft(spectrum * shape, n)
    return x * (10 ** (HOST_LEVEL_DB / 20) / np.sqrt(np.mean(x ** 2)))


FR_FREQS = np.geomspace(20.0, 40000.0, 34)


def tone_steps(freqs, amplitudes, rate):
    """Concatenated sine steps; returns the signal and (start, length, freq) of each measured part."""
    parts, marks, pos = [], [], 0
    for f, a in zip(freqs, amplitudes):
        period = rate / f
        measure = int(round(max(0.05 * rate, 20 * period) / period) * period)
        settle = int(max(0.05 * rate, 10 * period))
        n = settle + measure
        t = np.arange(n)
        parts.append(a * np.sin(2 * np.pi * f * t / rate))
        marks.append((pos + settle, measure, f))
        pos += n
    return np.concatenate(parts), marks


def harmonic_amplitudes(x, start, length, f, rate, count):
    seg = x[start : start + length]
    t = np.arange(start, start + length) / rate
    out = []
    for k in range(1, count + 1):
        if k * f >= rate / 2:
            out.append(0.0)
            continue
        c = np.cos(2 * np.pi * k * f * t)
        s = np.sin(2 * np.pi * k * f * t)
        out.append(2.0 * np.hypot(np.dot(seg, c), np.dot(seg, s)) / length)
    return np.array(out)


def measure_signals(work, rate):
    rng = np.random.default_rng(18)
    os.makedirs(work, exist_ok=True)
    signals = {}
    for name, host_db in (("fr", HOST_LEVEL_DB), ("fr_small", SMALL_SIGNAL_DB)):
        amp = 10 ** (host_db / 20) * np.sqrt(2) * BIAS_GAIN
        signals[name] = tone_steps(FR_FREQS, [amp] * len(FR_FREQS), rate)
    for f in SINE_FREQS:
        signals[f"sine{int(f)}"] = tone_steps([f] * len(SINE_PEAKS), SINE_PEAKS, rate)
    signals["pink"] = (pink_noise(10.0, rate, rng) * BIAS_GAIN, None)
    for name, (x, _) in signals.items():
        write_wav(os.path.join(work, f"{name}.wav"), x, rate)
    return signals


def measure(outputs, signals, slot, rate):
    out = {}
    for name in ("fr", "fr_small"):
        x, marks = signals[name]
        out[name] = [20 * np.log10(max(harmonic_amplitudes(outputs[name], s, n, f, rate, 1)[0], 1e-12)
                                   / harmonic_amplitudes(x, s, n, f, rate, 1)[0]) for s, n, f in marks]
    for f in SINE_FREQS:
        x, marks = signals[f"sine{int(f)}"]
        gains, thd = [], []
        for (s, n, ff), peak in zip(marks, SINE_PEAKS):
            h = harmonic_amplitudes(outputs[f"sine{int(f)}"], s, n, ff, rate, 10)
            gains.append(20 * np.log10(max(h[0], 1e-12) / peak))
            thd.append(100.0 * np.sqrt(np.sum(h[1:] ** 2)) / max(h[0], 1e-12))
        out[f"gain{int(f)}"], out[f"thd{int(f)}"] = gains, thd
    skip = int(0.5 * rate)
    level = outputs["pink"][skip:] * BIAS_COMPENSATION * 10 ** (TRIMS_DB[slot - 1] / 20)
    out["loudness_db"] = float(10 * np.log10(np.mean(level ** 2)))
    return out


def machine_and_model(runner, tapesim, model, slot, work, signals, rate, machine_rate=0):
    """The sine measurements of the model and of the machine, the machine run as the material's
    machines were (at `machine_rate` when that is above `rate`)."""
    out = {}
    names = list(signals)
    for who in ("model", "machine"):
        d = os.path.join(work, f"slot{slot:02d}", who)
        os.makedirs(d, exist_ok=True)
        if who == "model":
            runner.process(model, [(os.path.join(work, f"{n}.wav"), os.path.join(d, f"{n}.wav")) for n in names], rate)
        else:
            for n in names:
                run(make_material.machine_command(tapesim, slot, rate, os.path.join(work, f"{n}.wav"),
                                                  os.path.join(d, f"{n}.wav"), machine_rate))
        out[who] = measure({n: read_wav(os.path.join(d, f"{n}.wav")) for n in names}, signals, slot, rate)
    return out


def deviations(m):
    """The figures the targets are judged on, model against machine."""
    band = (FR_FREQS >= 20.0) & (FR_FREQS <= 20000.0)
    d = {}
    for name in ("fr", "fr_small"):
        d[name] = float(np.max(np.abs(np.array(m["model"][name])[band] - np.array(m["machine"][name])[band])))
    for f in SINE_FREQS:
        d[f"gain{int(f)}"] = float(np.max(np.abs(np.array(m["model"][f"gain{int(f)}"]) - np.array(m["machine"][f"gain{int(f)}"]))))
        thd_model, thd_machine = np.array(m["model"][f"thd{int(f)}"]), np.array(m["machine"][f"thd{int(f)}"])
        judged = thd_machine >= THD_FLOOR
        d[f"thd{int(f)}"] = float(np.max(np.abs(thd_model[judged] / thd_machine[judged] - 1.0))) if judged.any() else 0.0
    return d


# ---------------------------------------------------------------------------------------------
def plots(results, outdir, rate):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    slots = sorted(results)
    x = np.arange(len(slots))
    fig, ax = plt.subplots(figsize=(11, 4))
    width = 0.8 / len(LEVEL_CONDITIONS)
    for i, (cond, text) in enumerate(LEVEL_CONDITIONS):
        ax.bar(x + (i - 1.5) * width, [100 * results[s]["levels"][cond]["esr"] for s in slots], width, label=text)
    ax.axhline(100 * ESR_TARGET, color="k", linestyle="--", linewidth=1, label="target 1 %")
    ax.axhline(100 * ESR_DRIVEN_TARGET, color="r", linestyle=":", linewidth=1, label="driven target 3 %")
    ax.set_xticks(x)
    ax.set_xticklabels([f"{s}\n{label(s)}" for s in slots], fontsize=6)
    ax.set_ylabel("ESR (%)")
    ax.set_yscale("log")
    ax.legend(fontsize=7)
    ax.set_title(f"ESR by level on the test split, {rate / 1000:g} kHz")
    fig.tight_layout()
    fig.savefig(os.path.join(outdir, "esr-by-level.png"), dpi=110)
    plt.close(fig)

    rates = sorted({r for s in slots for r in results[s]["rates"]})
    fig, ax = plt.subplots(figsize=(11, 4))
    width = 0.8 / max(1, len(rates))
    for i, r in enumerate(rates):
        ax.bar(x + (i - (len(rates) - 1) / 2) * width, [100 * results[s]["rates"].get(r, {}).get("esr", np.nan) for s in slots],
               width, label=f"{r / 1000:g} kHz")
    ax.axhline(100 * ESR_TARGET, color="k", linestyle="--", linewidth=1, label="target 1 %")
    ax.set_xticks(x)
    ax.set_xticklabels([f"{s}\n{label(s)}" for s in slots], fontsize=6)
    ax.set_ylabel("ESR on the test split (%)")
    ax.set_yscale("log")
    ax.legend(fontsize=7)
    ax.set_title("ESR per run rate (state delay = run rate / training rate)")
    fig.tight_layout()
    fig.savefig(os.path.join(outdir, "esr-by-rate.png"), dpi=110)
    plt.close(fig)

    figures = (
        ("gain-against-level.png", "gain (dB)", SINE_PEAKS, "sine peak at the network's input", True, False,
         [("gain100", "100 Hz", "C0"), ("gain1000", "1 kHz", "C3")], "Gain against level"),
        ("thd-against-level.png", "THD (%)", SINE_PEAKS, "sine peak at the network's input", True, True,
         [("thd100", "100 Hz", "C0"), ("thd1000", "1 kHz", "C3")], "THD (harmonics 2-10) against level"),
        ("frequency-response.png", "gain (dB)", FR_FREQS, "frequency (Hz)", True, False,
         [("fr_small", f"{SMALL_SIGNAL_DB:g} dBFS", "C0"), ("fr", f"{HOST_LEVEL_DB:g} dBFS", "C3")],
         "Frequency response (sine, host level x default Bias)"),
    )
    for fname, ylabel, xvals, xlabel, logx, logy, curves, title in figures:
        fig, axes = plt.subplots(4, 4, figsize=(14, 11), sharex=True)
        for s in slots:
            ax = axes[(s - 1) // 4][(s - 1) % 4]
            m = results[s]["measure"]
            for key, text, colour in curves:
                ax.plot(xvals, m["machine"][key], "-", color=colour, linewidth=1.8, alpha=0.5, label=f"machine {text}")
                ax.plot(xvals, m["model"][key], "--", color=colour, linewidth=1.1, label=f"model {text}")
            ax.set_title(f"slot {s}: {label(s)}", fontsize=9)
            if logx:
                ax.set_xscale("log")
            if logy:
                ax.set_yscale("log")
            ax.grid(True, which="both", alpha=0.3)
            ax.tick_params(labelsize=7)
            if (s - 1) % 4 == 0:
                ax.set_ylabel(ylabel, fontsize=8)
            if s > 12:
                ax.set_xlabel(xlabel, fontsize=8)
        axes[0][0].legend(fontsize=6)
        fig.suptitle(f"{title}: machine (solid) against model (dashed), {rate / 1000:g} kHz", fontsize=11)
        fig.tight_layout()
        fig.savefig(os.path.join(outdir, fname), dpi=100)
        plt.close(fig)


def training_summary(staged, further=()):
    """The base stage's status, with the polish stage's (if any) under "polish" and, under "further",
    the polish status of each later stage (folders in `further`) that installed documents, with the
    slots it installed ("installed")."""
    out = {"further": []}
    for folder in further:
        try:
            with open(os.path.join(folder, "polish", "status.json")) as f:
                status = json.load(f)
        except (OSError, ValueError):
            continue
        if status.get("installed"):
            status["folder"] = folder
            out["further"].append(status)
    for key, path in (("base", os.path.join(staged, "status.json")), ("polish", os.path.join(staged, "polish", "status.json"))):
        try:
            with open(path) as f:
                status = json.load(f)
        except (OSError, ValueError):
            continue
        if key == "base":
            out.update(status)
        else:
            out["polish"] = status
    return out


def installed_run_minutes(training):
    """Minutes of the runs each slot's installed document went through, stage after stage (base,
    polish and every further stage that installed it), by slot."""
    minutes = {}
    stages = [(training, None), (training.get("polish") or {}, None)] + [(info, info["installed"]) for info in training.get("further", [])]
    for info, installed in stages:
        for key, status in info.get("slots", {}).items():
            if installed is None or int(key) in installed:
                minutes[int(key)] = minutes.get(int(key), 0.0) + (status.get("elapsedSeconds") or 0) / 60
    return minutes


def training_time_line(training):
    """The verdict on the training time: the installed documents' runs replayed alone take at least
    the longest slot's stages one after another, and at least their sum spread over the cores."""
    minutes = installed_run_minutes(training)
    if not minutes:
        return None
    total, longest = sum(minutes.values()), max(minutes, key=lambda s: minutes[s])
    bounds = [(cores, target, max(total / cores, minutes[longest])) for cores, target in TRAINING_TARGETS_MIN]
    verdict = "met" if all(bound <= target for _, target, bound in bounds) else "missed"
    return ("- Training all sixteen (target " + ", ".join(f"{target:g} min on {cores} cores" for cores, target, _ in bounds)
            + f"): {verdict}. The runs that made the installed documents add up to {total:.0f} min of process time, "
            f"slot {longest}'s stages to {minutes[longest]:.1f} min one after another, so replaying them alone takes at least "
            + " and ".join(f"{bound:.0f} min on {cores} cores" for cores, _, bound in bounds)
            + ", without the material and the choice of the epochs.")


def pct(v, target=ESR_TARGET):
    if v is None or not np.isfinite(v):
        return "-"
    return f"**{100 * v:.3f} %**" if v > target else f"{100 * v:.3f} %"


def markdown(results, training, rate, runner_kind, notes, machine_rate=0):
    slots = sorted(results)
    lines = [
        "# Tape model quality",
        "",
        "Regenerate with `tools/trainer/quality_report.py` (see tools/trainer/README.md). Every figure below is",
        f"measured by that script on the committed documents in `resources/models/` (runner: {runner_kind}).",
        "",
        "## Verdict",
        "",
    ]
    for cond, text in LEVEL_CONDITIONS:
        target = ESR_DRIVEN_TARGET if cond.startswith("driven") else ESR_TARGET
        values = {s: results[s]["levels"][cond]["esr"] for s in slots}
        misses = [s for s in slots if values[s] > target]
        worst = max(slots, key=lambda s: values[s])
        line = f"- ESR at {text} ({rate / 1000:g} kHz, target {100 * target:g} %): "
        line += (f"missed by {len(misses)} of 16 (" + ", ".join(f"slot {s} {100 * values[s]:.2f} %" for s in misses) + ")"
                 if misses else f"met by all 16 (worst: slot {worst}, {100 * values[worst]:.3f} %)")
        if not cond.startswith("driven"):
            line += f"; {sum(1 for s in slots if values[s] <= ESR_STRETCH)} of 16 within the stretch target 0.5 %"
        lines.append(line + f"; median {100 * float(np.median(list(values.values()))):.3f} %.")
    for r in RUN_RATES:
        values = {s: results[s]["rates"][r]["esr"] for s in slots if r in results[s]["rates"]}
        if not values:
            lines.append(f"- ESR at {r / 1000:g} kHz: not measured (the {runner_kind} runner has no state delay for this ratio).")
            continue
        misses = [s for s in values if values[s] > ESR_TARGET]
        worst = max(values, key=lambda s: values[s])
        lines.append(f"- ESR on the test split at {r / 1000:g} kHz: " + (
            f"the 1 % target is missed by {len(misses)} (" + ", ".join(f"slot {s} {100 * values[s]:.2f} %" for s in misses) + ")"
            if misses else f"the 1 % target is met by all {len(values)} (worst: slot {worst}, {100 * values[worst]:.3f} %)")
            + f"; median {100 * float(np.median(list(values.values()))):.3f} %.")
    for key, text, target, unit in (("gain100", "gain against level, 100 Hz", GAIN_TARGET_DB, "dB"),
                                    ("gain1000", "gain against level, 1 kHz", GAIN_TARGET_DB, "dB"),
                                    ("thd100", "THD against level (relative), 100 Hz", THD_TARGET, "%"),
                                    ("thd1000", "THD against level (relative), 1 kHz", THD_TARGET, "%"),
                                    ("fr_small", f"small-signal response ({SMALL_SIGNAL_DB:g} dBFS), 20 Hz-20 kHz", FR_TARGET_DB, "dB")):
        values = {s: results[s]["deviation"][key] for s in slots}
        fmt = (lambda v: f"{100 * v:.0f} %") if unit == "%" else (lambda v: f"{v:.2f} dB")
        misses = [s for s in slots if values[s] > target]
        lines.append(f"- {text[0].upper() + text[1:]} (target {fmt(target)}): " + (
            f"missed by {len(misses)} of 16 (" + ", ".join(f"slot {s} {fmt(values[s])}" for s in misses) + ")"
            if misses else f"met by all 16 (worst {fmt(max(values.values()))})") + ".")
    loud = {s: results[s]["measure"]["model"]["loudness_db"] - HOST_LEVEL_DB for s in slots}
    lines.append(f"- Loudness at the default settings after the catalogue trim (target +-{LOUDNESS_TARGET_DB:g} dB): "
                 f"{sum(1 for v in loud.values() if abs(v) <= LOUDNESS_TARGET_DB)} of 16 within ({min(loud.values()):+.2f} to {max(loud.values()):+.2f} dB).")
    time_line = training_time_line(training) if training else None
    if time_line:
        lines.append(time_line)
    if any(": missed" in line for line in lines):
        lines.append("- What limits the targets that are missed, and what was tried against each: tools/trainer/README.md, "
                     "the last items of Measured (from \"What is left\").")
    lines += notes

    if training:
        lines += ["", "## Training", ""]
        for stage, info in (("base", training), ("polish", training.get("polish"))):
            if not info:
                continue
            run_info = info.get("run", {})
            process = sum((v.get("elapsedSeconds") or 0) for v in info.get("slots", {}).values())
            command = "--fresh" if stage == "base" else "--polish"
            text = f"- {stage.capitalize()}: `tools/trainer/train_all.py {command} --jobs {run_info.get('jobs')}`"
            if run_info.get("wallSeconds") and not run_info.get("resumed"):
                text += f", {run_info['wallSeconds'] / 60:.1f} min wall time"
            text += f"; the runs' process time adds up to {process / 60:.0f} min. Settings: " + " ".join(
                info.get("settings", {}).get("common", []) + info.get("settings", {}).get("polish", [])) + "."
            lines.append(text)
        root = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
        for info in training.get("further", []):
            st = info.get("settings", {})
            process = sum((v.get("elapsedSeconds") or 0) for k, v in info.get("slots", {}).items()
                          if int(k) in info["installed"])
            start = ", ".join(f"{k} from {v}" for k, v in sorted(st.get("startFrom", {}).items(), key=lambda x: int(x[0])))
            lines.append(f"- Further polish `{os.path.relpath(info['folder'], root)}` (from {st.get('from')}"
                         + (f"; slots {start}" if start else "") + f"; material {st.get('material')}), installed for slots "
                         + ", ".join(str(x) for x in info["installed"]) + f": the runs' process time adds up to {process / 60:.0f} min. "
                         "Settings (a later option wins): " + " ".join(st.get("common", []) + st.get("polish", []) + st.get("extra", [])) + ".")

    rate_cols = [r for r in RUN_RATES if any(r in results[s]["rates"] for s in slots)]
    extra = any("no_delay" in results[s] for s in slots)
    lines += [
        "",
        "## Error by level",
        "",
        f"Pooled ESR = sum (y - yhat)^2 / sum y^2 over the test split's clips, each scaled to the host level, times",
        "Input Adj and Bias (what the network sees), each run from a cleared state with its first",
        f"{WARMUP_SECONDS * 1000:.0f} ms left out, at {rate / 1000:g} kHz. Defaults: Input Adj 0 dB, Bias {BIAS_GAIN}; driven: host -18 dBFS RMS,",
        "Input Adj +12 dB, Bias 3. The peaks are the largest network input of the condition.",
        "",
        "| Slot | Document | " + " | ".join(text for _, text in LEVEL_CONDITIONS) + " | ESR pre (-18) | trained |",
        "|---|---|" + "---|" * len(LEVEL_CONDITIONS) + "---|---|",
    ]
    per_slot = training.get("slots", {}) if training else {}
    for s in slots:
        lv = results[s]["levels"]
        st = per_slot.get(str(s), {})
        trained = f"{st.get('epochs')} ep, {st.get('elapsedSeconds', 0) / 60:.1f} min" if st else "-"
        polish = (training.get("polish") or {}).get("slots", {}).get(str(s)) if training else None
        if polish:
            trained += f" + {polish.get('epochs')} ep, {polish.get('elapsedSeconds', 0) / 60:.1f} min"
        for info in (training.get("further", []) if training else []):
            st = info.get("slots", {}).get(str(s))
            if st and s in info["installed"]:
                chosen = (st.get("choice") or {}).get("chosen", "")
                kept = f" (epoch {int(chosen[5:8])} kept)" if chosen.startswith("epoch") else ""
                trained += f" + {st.get('epochs')} ep{kept}, {st.get('elapsedSeconds', 0) / 60:.1f} min"
        lines.append(f"| {s} | {document_name(s)} | " + " | ".join(
            pct(lv[c]["esr"], ESR_DRIVEN_TARGET if c.startswith("driven") else ESR_TARGET) for c, _ in LEVEL_CONDITIONS)
            + f" | {100 * lv['host-18']['esr_pre']:.3f} % | {trained} |")
    lines.append("")
    lines.append("Network-input peaks: " + ", ".join(
        f"{text} {min(results[s]['levels'][c]['input_peak'] for s in slots):.2f}" for c, text in LEVEL_CONDITIONS) + ".")
    lines += ["", "![ESR by level](model-quality/esr-by-level.png)", "",
              "## Error per run rate", "",
              "The test split rendered by the machines at each rate; the model runs there with a state delay of run",
              "rate / training rate steps (integer ratios exactly, fractional ones interpolated)."
              + (" The last column runs 192 kHz without it, as before." if extra else ""), "",
              "| Slot | " + " | ".join(f"{r / 1000:g} kHz" for r in rate_cols) + (" | 192 kHz, no state delay |" if extra else " |"),
              "|---|" + "---|" * (len(rate_cols) + (1 if extra else 0))]
    for s in slots:
        row = [pct(results[s]["rates"].get(r, {}).get("esr")) for r in rate_cols]
        if extra:
            row.append(pct(results[s]["no_delay"]["esr"]))
        lines.append(f"| {s} | " + " | ".join(row) + " |")
    drift_cols = [r for r in rate_cols if all(r in results[s].get("drift", {}) for s in slots)]
    if drift_cols:
        lines += ["", "How far each rate moves the machine and the model from their own output at the training rate:",
                  "the ESR at the rate against the training-rate output of the same clip resampled to it, both below",
                  f"{0.45 * rate / 1000:g} kHz. The model's figure is what the state delay leaves of the rate; the machine's is",
                  "the reference's own dependence on the rate it is simulated at, which a model that keeps its",
                  "training-rate sound cannot follow: it adds to the model's error at that rate. The simulation",
                  "converges as its rate rises: the last column is the machine at the training rate against the same",
                  f"machine simulated at {CONVERGENCE_FACTOR} times that rate ({CONVERGENCE_FACTOR * rate / 1000:g} kHz) on the same clips, below the same",
                  "frequency: how far the training targets lie from the machine's converged behaviour."
                  + (f" The material's machines ran at {machine_rate / 1000:g} kHz or the least whole multiple of each"
                     " rate above it (tools/tapesim/make_material.py --machine-rate)." if machine_rate > rate else ""), "",
                  "| Slot | " + " | ".join(f"{r / 1000:g} kHz: model / machine" for r in drift_cols)
                  + f" | machine of the {rate / 1000:g} kHz material against {CONVERGENCE_FACTOR * rate / 1000:g} kHz |",
                  "|---|" + "---|" * (len(drift_cols) + 1)]
        for s in slots:
            lines.append(f"| {s} | " + " | ".join(
                f"{100 * results[s]['drift'][r]['model']:.3f} / {100 * results[s]['drift'][r]['machine']:.3f} %"
                for r in drift_cols) + f" | {100 * results[s]['convergence']:.3f} % |")
    lines += ["", "![ESR per rate](model-quality/esr-by-rate.png)", "",
              "## Gain and distortion against level", "",
              f"Sines of 100 Hz and 1 kHz at network-input peaks from {SINE_PEAKS[0]:g} to {SINE_PEAKS[-1]:g} (Bias and Input Adj",
              f"included), at {rate / 1000:g} kHz. Largest deviation of the model from the machine over all levels: gain in",
              f"dB; THD relative, where the machine's THD is at least {THD_FLOOR:g} %. Small-signal: largest gain difference",
              f"20 Hz-20 kHz at {SMALL_SIGNAL_DB:g} dBFS host level (x Bias). Level: host pink noise at {HOST_LEVEL_DB:g} dBFS x Bias ->",
              f"model -> x {BIAS_COMPENSATION:.4f} -> x trim, in dB re {HOST_LEVEL_DB:g} dBFS.", "",
              "| Slot | gain 100 Hz | gain 1 kHz | THD 100 Hz | THD 1 kHz | gain at peak 16, 1 kHz (model / machine) | small-signal | response at -18 dBFS | level |",
              "|---|---|---|---|---|---|---|---|---|"]
    for s in slots:
        d = results[s]["deviation"]
        m = results[s]["measure"]
        flag = lambda v, t, text: f"**{text}**" if v > t else text
        db = lambda key: flag(d[key], GAIN_TARGET_DB if key.startswith("gain") else FR_TARGET_DB, f"{d[key]:.2f} dB")
        rel = lambda key: flag(d[key], THD_TARGET, f"{100 * d[key]:.0f} %")
        lines.append(f"| {s} | {db('gain100')} | {db('gain1000')} | {rel('thd100')} | {rel('thd1000')} "
                     f"| {m['model']['gain1000'][-1]:+.1f} / {m['machine']['gain1000'][-1]:+.1f} dB "
                     f"| {db('fr_small')} | {d['fr']:.2f} dB "
                     f"| {m['model']['loudness_db'] - HOST_LEVEL_DB:+.2f} dB |")
    lines += ["", "![Gain against level](model-quality/gain-against-level.png)", "",
              "![THD against level](model-quality/thd-against-level.png)", "",
              "## Frequency response", "",
              f"Gain of a sine at {SMALL_SIGNAL_DB:g} and {HOST_LEVEL_DB:g} dBFS host level (x Bias) from 20 Hz to 40 kHz, at {rate / 1000:g} kHz.", "",
              "![Frequency response](model-quality/frequency-response.png)", ""]
    return "\n".join(lines)


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    p = argparse.ArgumentParser(description="Writes docs/model-quality.md.")
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 1))
    p.add_argument("--models", default=os.path.join(root, "resources", "models"))
    p.add_argument("--material", default=os.path.join(root, "cache", "material"),
                   help="material at the training rate; the other rates and the levels sit beside it as <dir>-<rate>, <dir>-levels")
    p.add_argument("--runner", choices=("plugin", "trainer"), default="plugin")
    p.add_argument("--model-tool", help="default: build/bin/varlomo-model (plugin) or build/tools/trainer/varlomo-train (trainer)")
    p.add_argument("--training-rate", type=float, default=catalogue.TRAINING_RATE)
    p.add_argument("--tapesim", default=os.path.join(root, "build", "tools", "tapesim", "tapesim"))
    p.add_argument("--further", action="append", default=[],
                   help="a later stage's staging folder whose polish installed documents (its status.json lists them)")
    p.add_argument("--staged", default=os.path.join(root, "tools", "trainer", "staged", "rate88200-drive"),
                   help="the training run's staging folder (its status.json)")
    p.add_argument("--work", default=os.path.join(root, "cache", "report"))
    p.add_argument("--docs", default=os.path.join(root, "docs"))
    p.add_argument("--note", action="append", default=[], help="extra line for the verdict")
    a = p.parse_args()

    tool = a.model_tool or os.path.join(root, *(("build", "bin", "varlomo-model") if a.runner == "plugin"
                                                else ("build", "tools", "trainer", "varlomo-train")))
    runner = Runner(a.runner, tool, a.training_rate)
    with open(os.path.join(a.material, "manifest.json")) as f:
        manifest = json.load(f)
    rate, machine_rate = int(manifest["rate"]), int(manifest.get("machineRate", 0))
    models = {s: os.path.join(a.models, document_name(s)) for s in range(1, catalogue.NUM_SLOTS + 1)}
    missing = [m for m in models.values() if not os.path.exists(m)]
    if missing:
        sys.exit("missing model documents: " + ", ".join(missing))

    signals = measure_signals(os.path.join(a.work, "signals"), rate)
    results = {s: {"levels": {}, "rates": {}} for s in models}
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = {}
        for s, model in models.items():
            for cond, _ in LEVEL_CONDITIONS:
                futures[pool.submit(split_esr, runner, model, s, a.material + "-levels", cond, rate,
                                    os.path.join(a.work, "levels", cond, f"slot{s:02d}"))] = (s, "levels", cond)
            for r in RUN_RATES:
                folder = a.material if r == rate else f"{a.material}-{r}"
                if runner.supports(r) and os.path.isdir(folder):
                    futures[pool.submit(split_esr, runner, model, s, folder, "test", r,
                                        os.path.join(a.work, str(r), f"slot{s:02d}"))] = (s, "rates", r)
            if runner.kind == "plugin" and os.path.isdir(f"{a.material}-192000"):
                futures[pool.submit(split_esr, runner, model, s, f"{a.material}-192000", "test", 192000,
                                    os.path.join(a.work, "192000-no-delay", f"slot{s:02d}"), False)] = (s, "no_delay", None)
            futures[pool.submit(machine_and_model, runner, a.tapesim, model, s, os.path.join(a.work, "signals"),
                                signals, rate, machine_rate)] = (s, "measure", None)
        for fut in concurrent.futures.as_completed(futures):
            s, what, key = futures[fut]
            if key is None:
                results[s][what] = fut.result()
            else:
                results[s][what][key] = fut.result()
    for s in results:
        results[s]["deviation"] = deviations(results[s]["measure"])
    # The models' outputs at every rate are written now; how far each rate moves the machine and
    # the model from their training-rate outputs.
    drift_rates = [r for r in RUN_RATES if r != rate and r in results[1]["rates"] and rate in results[1]["rates"]]
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = {pool.submit(rate_drift, s, a.material, r, rate, a.work): (s, r) for s in models for r in drift_rates}
        futures.update({pool.submit(machine_convergence, s, a.material, a.tapesim, rate, a.work): (s, None) for s in models})
        for fut in concurrent.futures.as_completed(futures):
            s, r = futures[fut]
            if r is None:
                results[s]["convergence"] = fut.result()
            else:
                results[s].setdefault("drift", {})[r] = fut.result()

    outdir = os.path.join(a.docs, "model-quality")
    os.makedirs(outdir, exist_ok=True)
    for old in ("esr.png", "thd.png"):
        if os.path.exists(os.path.join(outdir, old)):
            os.remove(os.path.join(outdir, old))
    plots(results, outdir, rate)
    with open(os.path.join(a.docs, "model-quality.md"), "w") as f:
        f.write(markdown(results, training_summary(a.staged, a.further), rate, a.runner, [f"- {n}" for n in a.note],
                         machine_rate))
    with open(os.path.join(a.work, "results.json"), "w") as f:
        json.dump({str(k): v for k, v in results.items()}, f, default=float, indent=1)
    print(f"wrote {os.path.relpath(os.path.join(a.docs, 'model-quality.md'), root)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

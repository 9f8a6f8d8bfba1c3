#!/usr/bin/python3
"""Writes the quality report of the sixteen tape models: docs/model-quality.md and its plots.

    tools/trainer/quality_report.py [--jobs N]     (from the repository root)

Needs the built model runner (build/bin/varlomo-model, which runs the documents with the plug-in's own
loader and kernels, so the figures describe what ships), the reference machines'
command-line tool (build/tools/tapesim/tapesim) for the frequency-response and distortion plots, the
test split of the material at 96 kHz, 88.2 kHz and 192 kHz (cache/material, cache/material-88200,
cache/material-192000), and python3-numpy and python3-matplotlib. Intermediate audio goes to
cache/report/.

Per slot it gives the error-to-signal ratio (ESR, without pre-emphasis; with the training loss's
pre-emphasis as a second figure) and the DC error on the test split at each rate, the output level at
the default settings after the catalogue trim, and plots of frequency response and THD against level,
machine against model.
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import catalogue  # noqa: E402

TRIMS_DB = catalogue.LEVEL_TRIMS_DB
BIAS_GAIN = catalogue.DEFAULT_BIAS        # the Bias gain at the default settings
BIAS_COMPENSATION = BIAS_GAIN ** -catalogue.BIAS_COMPENSATION_EXPONENT
HOST_LEVEL_DB = -18.0     # pink noise level of the loudness check, dBFS RMS
ESR_TARGET = 0.01
PRE_EMPHASIS = 0.85
RATES = (96000, 88200, 192000)
WARMUP_AT_96K = 4096      # samples at the start of each clip left out: the training warm-up
MEASURE_RATE = 96000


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


# ---------------------------------------------------------------------------------------------
def test_metrics(model_tool, model, material, rate, work):
    """ESR, pre-emphasised ESR and DC error of one model on a test split, clips run from silence."""
    inputs = sorted(f for f in os.listdir(os.path.join(material, "test", "input")) if f.endswith(".wav"))
    os.makedirs(work, exist_ok=True)
    args = []
    for name in inputs:
        args += [os.path.join(material, "test", "input", name), os.path.join(work, name)]
    run([model_tool, "process", "--model", model] + args)
    slot = int(os.path.basename(model)[4:6])
    skip = int(round(WARMUP_AT_96K * rate / 96000))
    err2 = sig2 = pe_err2 = pe_sig2 = 0.0
    dc_terms, count, clips = [], 0, {}
    for name in inputs:
        y = read_wav(os.path.join(material, "test", f"slot{slot:02d}", name))
        yhat = read_wav(os.path.join(work, name))
        e = (yhat - y)[skip:]
        yy = y[skip:]
        pe_e = e[1:] - PRE_EMPHASIS * e[:-1]
        pe_y = yy[1:] - PRE_EMPHASIS * yy[:-1]
        err2 += float(np.sum(e**2))
        sig2 += float(np.sum(yy**2))
        pe_err2 += float(np.sum(pe_e**2))
        pe_sig2 += float(np.sum(pe_y**2))
        dc_terms.append(float(np.mean(e)) ** 2)
        count += len(e)
        clips[name[:-4]] = float(np.sum(e**2) / max(np.sum(yy**2), 1e-30))
    return {
        "esr": err2 / sig2,
        "esr_pre": pe_err2 / pe_sig2,
        "dc": float(np.mean(dc_terms)) / (sig2 / count),
        "clips": clips,
    }


# ---------------------------------------------------------------------------------------------
def pink_noise(seconds, rate, rng):
    n = int(seconds * rate)
    spectrum = np.fft.rfft(rng.normal(size=n))
    f = np.fft.rfftfreq(n, 1.0 / rate)
    shape = np.zeros_like(f)
    band = (f >= 20.0) & (f <= 20000.0)
    shape[band] = 1.0 / np.sqrt(f[band])
    x = np.fft.irfft(spectrum * shape, n)
    return x * (10 ** (HOST_LEVEL_DB / 20) / np.sqrt(np.mean(x**2)))


FR_FREQS = np.geomspace(20.0, 40000.0, 34)
THD_LEVELS = np.arange(-36.0, 6.1, 3.0)   # host level, dBFS RMS, before the Bias gain
THD_FREQ = 1000.0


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


def measure_signals(work):
    rate = MEASURE_RATE
    rng = np.random.default_rng(18)
    os.makedirs(work, exist_ok=True)
    sine_amp = 10 ** (HOST_LEVEL_DB / 20) * np.sqrt(2) * BIAS_GAIN
    fr, fr_marks = tone_steps(FR_FREQS, [sine_amp] * len(FR_FREQS), rate)
    thd, thd_marks = tone_steps([THD_FREQ] * len(THD_LEVELS), 10 ** (THD_LEVELS / 20) * np.sqrt(2) * BIAS_GAIN, rate)
    pink = pink_noise(10.0, rate, rng) * BIAS_GAIN
    for name, x in (("fr", fr), ("thd", thd), ("pink", pink)):
        write_wav(os.path.join(work, f"{name}.wav"), x, rate)
    return {"fr": (fr, fr_marks), "thd": (thd, thd_marks), "pink": pink}


def measure(outputs, signals, slot):
    rate = MEASURE_RATE
    fr_in, fr_marks = signals["fr"]
    thd_in, thd_marks = signals["thd"]
    response = []
    for start, length, f in fr_marks:
        a_in = harmonic_amplitudes(fr_in, start, length, f, rate, 1)[0]
        a_out = harmonic_amplitudes(outputs["fr"], start, length, f, rate, 1)[0]
        response.append(20 * np.log10(max(a_out, 1e-12) / a_in))
    distortion = []
    for start, length, f in thd_marks:
        h = harmonic_amplitudes(outputs["thd"], start, length, f, rate, 10)
        distortion.append(100.0 * np.sqrt(np.sum(h[1:] ** 2)) / max(h[0], 1e-12))
    skip = int(0.5 * rate)
    level = outputs["pink"][skip:] * BIAS_COMPENSATION * 10 ** (TRIMS_DB[slot - 1] / 20)
    loudness = 10 * np.log10(np.mean(level**2))
    return {"fr_db": response, "thd_percent": distortion, "loudness_db": float(loudness)}


def machine_and_model(model_tool, tapesim, model, slot, work, signals):
    out = {}
    for who in ("model", "machine"):
        d = os.path.join(work, f"slot{slot:02d}", who)
        os.makedirs(d, exist_ok=True)
        names = ("fr", "thd", "pink")
        if who == "model":
            args = []
            for n in names:
                args += [os.path.join(work, f"{n}.wav"), os.path.join(d, f"{n}.wav")]
            run([model_tool, "process", "--model", model] + args)
        else:
            if not tapesim:
                continue
            for n in names:
                run([tapesim, "--slot", str(slot), "--rate", str(MEASURE_RATE), os.path.join(work, f"{n}.wav"), os.path.join(d, f"{n}.wav")])
        out[who] = measure({n: read_wav(os.path.join(d, f"{n}.wav")) for n in names}, signals, slot)
    return out


# ---------------------------------------------------------------------------------------------
def plots(results, outdir):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    slots = sorted(results)
    x = np.arange(len(slots))
    fig, ax = plt.subplots(figsize=(10, 4))
    for i, rate in enumerate(RATES):
        ax.bar(x + (i - 1) * 0.27, [100 * results[s]["test"][rate]["esr"] for s in slots], 0.27, label=f"{rate / 1000:g} kHz")
    ax.axhline(100 * ESR_TARGET, color="k", linestyle="--", linewidth=1, label="target 1 %")
    ax.set_xticks(x)
    ax.set_xticklabels([f"{s}\n{label(s)}" for s in slots], fontsize=6)
    ax.set_ylabel("ESR on the test split (%)")
    ax.set_yscale("log")
    ax.legend(fontsize=8)
    ax.set_title("Error-to-signal ratio per slot")
    fig.tight_layout()
    fig.savefig(os.path.join(outdir, "esr.png"), dpi=110)
    plt.close(fig)

    for key, fname, ylabel, xvals, xlabel, logx, logy in (
        ("fr_db", "frequency-response.png", "gain (dB)", FR_FREQS, "frequency (Hz)", True, False),
        ("thd_percent", "thd.png", "THD (%)", THD_LEVELS, "host level before Bias (dBFS RMS)", False, True),
    ):
        fig, axes = plt.subplots(4, 4, figsize=(14, 11), sharex=True)
        for s in slots:
            ax = axes[(s - 1) // 4][(s - 1) % 4]
            m = results[s]["measure"]
            if "machine" in m:
                ax.plot(xvals, m["machine"][key], "k-", linewidth=1.6, label="machine")
            ax.plot(xvals, m["model"][key], "r--", linewidth=1.2, label="model")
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
        axes[0][0].legend(fontsize=7)
        what = "Frequency response at -18 dBFS RMS (sine, Bias at default)" if key == "fr_db" else f"THD of a {THD_FREQ:g} Hz sine against level"
        fig.suptitle(f"{what}: machine against model, 96 kHz", fontsize=11)
        fig.tight_layout()
        fig.savefig(os.path.join(outdir, fname), dpi=100)
        plt.close(fig)


def training_summary(work, slot):
    try:
        with open(os.path.join(work, f"slot{slot:02d}", "status.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def fr_diff(m):
    if "machine" not in m:
        return "-"
    band = (FR_FREQS >= 20.0) & (FR_FREQS <= 20000.0)
    return f"{np.max(np.abs(np.array(m['model']['fr_db'])[band] - np.array(m['machine']['fr_db'])[band])):.2f} dB"


def sine_level(m, slot):
    """Output over input level of a 1 kHz sine at the default settings after the trim, model / machine."""
    i = int(np.argmin(np.abs(FR_FREQS - 1000.0)))
    chain = 20 * np.log10(BIAS_GAIN * BIAS_COMPENSATION) + TRIMS_DB[slot - 1]
    text = f"{m['model']['fr_db'][i] + chain:+.2f}"
    if "machine" in m:
        text += f" / {m['machine']['fr_db'][i] + chain:+.2f}"
    return text + " dB"


def thd_top(m):
    if "machine" not in m:
        return "-"
    return f"{m['model']['thd_percent'][-1]:.1f} / {m['machine']['thd_percent'][-1]:.1f} %"


def markdown(results, training_dir, notes, train_peak):
    slots = sorted(results)
    esr96 = {s: results[s]["test"][96000]["esr"] for s in slots}
    worst = max(slots, key=lambda s: esr96[s])
    loud_misses = [s for s in slots if abs(results[s]["measure"]["model"]["loudness_db"] - HOST_LEVEL_DB) > 1.0]
    lines = [
        "# Tape model quality",
        "",
        "Regenerate with `tools/trainer/quality_report.py` (see tools/trainer/README.md). Every figure below is",
        "measured by that script on the committed documents in `resources/models/`.",
        "",
        "## Verdict",
        "",
    ]

    def target_line(rate, key, what):
        values = {s: results[s]["test"][rate][key] for s in slots}
        misses = [s for s in slots if values[s] > ESR_TARGET]
        w = max(slots, key=lambda s: values[s])
        text = f"- {what} at {rate / 1000:g} kHz: "
        if misses:
            text += f"the 1 % target is missed by {len(misses)} of 16 slots (" + ", ".join(
                f"slot {s} {100 * values[s]:.2f} %" for s in misses) + ")"
        else:
            text += f"the 1 % target is met by all 16 slots (worst: slot {w}, {100 * values[w]:.3f} %)"
        return text + f"; median {100 * float(np.median(list(values.values()))):.3f} %."

    lines.append(target_line(96000, "esr", "ESR"))
    lines.append(target_line(88200, "esr", "ESR"))
    lines.append(target_line(192000, "esr", "ESR") + " The networks count time in samples, so at twice the"
                 " training rate every filter and time constant they learned sits at half its frequency: Ultra Mode,"
                 " which runs the models at such rates, pays this whatever the training.")
    lines.append(target_line(96000, "esr_pre", "ESR with the training loss's pre-emphasis"))
    lines.append(f"- Worst slot at 96 kHz: {worst} ({label(worst)}), ESR {100 * esr96[worst]:.3f} %.")
    if loud_misses:
        lines.append("- Loudness at the default settings outside +-1 dB: " + ", ".join(
            f"slot {s} ({results[s]['measure']['model']['loudness_db'] - HOST_LEVEL_DB:+.2f} dB)" for s in loud_misses) + ".")
    else:
        spread = [results[s]["measure"]["model"]["loudness_db"] - HOST_LEVEL_DB for s in slots]
        lines.append(f"- Loudness at the default settings after the catalogue trim: all 16 within +-1 dB of -18 dBFS RMS"
                     f" ({min(spread):+.2f} to {max(spread):+.2f} dB).")
    lines += notes
    summary_path = os.path.join(training_dir, "summary.json")
    if os.path.exists(summary_path):
        with open(summary_path) as f:
            summary = json.load(f)
        process = sum((v.get("elapsed_seconds") or 0) * (v.get("threads") or 1) for v in summary["slots"].values())
        lines += ["", "## Training", ""]
        if summary.get("wall_seconds"):
            lines.append(f"All sixteen trained by `tools/trainer/train_all.py --fresh` in {summary['wall_seconds'] / 60:.1f} min wall time "
                         f"with {summary['jobs']} cores; the runs' process time (threads x elapsed) adds up to {process / 60:.0f} min, "
                         f"so a 2-core machine of the same speed needs at most {process / 120:.0f} min.")
        starts = sorted({v["warm_start_from"] for v in summary["slots"].values() if v.get("warm_start_from")})
        if starts:
            lines.append("Slots " + ", ".join(str(x) for x in starts) + " trained from scratch; every other slot started from the one of its tone.")
    lines += [
        "",
        "## Error on the test split",
        "",
        "ESR = sum (y - yhat)^2 / sum y^2 over all test clips of the slot, each clip run from a cleared state, the",
        f"first {WARMUP_AT_96K} samples (at 96 kHz; the same time at other rates) of each clip left out. ESR pre is the same",
        f"after the training loss's pre-emphasis (1 - {PRE_EMPHASIS} z^-1); DC = mean over clips of their squared mean error",
        "over the mean y^2. The 88.2 and 192 kHz columns run the 96 kHz models on the machines' output rendered at",
        "those rates (what the plug-in does for 44.1 kHz hosts and in Ultra Mode). Level: RMS of host pink noise at",
        f"{HOST_LEVEL_DB:g} dBFS x Bias {BIAS_GAIN} -> model -> x {BIAS_COMPENSATION:.4f} -> x trim, in dBFS (target -18 +- 1).",
        "",
        "| Slot | Document | ESR 96k | ESR pre 96k | DC 96k | worst clip (96k) | ESR 88.2k | ESR 192k | Level (model) | Level (machine) | 1 kHz sine | FR diff | THD top | Trained |",
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
    ]
    for s in slots:
        t = results[s]["test"]
        m = results[s]["measure"]
        clip, clip_esr = max(t[96000]["clips"].items(), key=lambda kv: kv[1])
        mach = f"{m['machine']['loudness_db']:.2f}" if "machine" in m else "-"
        st = training_summary(training_dir, s)
        trained = f"{st.get('epoch', 0)} ep, {st.get('elapsed_seconds', 0) / 60:.1f} min" if st else "-"
        flag = lambda v: f"**{100 * v:.3f} %**" if v > ESR_TARGET else f"{100 * v:.3f} %"
        lines.append(f"| {s} | {document_name(s)} | {flag(t[96000]['esr'])} | {100 * t[96000]['esr_pre']:.3f} % | {t[96000]['dc']:.1e} "
                     f"| {clip} {100 * clip_esr:.2f} % | {flag(t[88200]['esr'])} | {flag(t[192000]['esr'])} "
                     f"| {m['model']['loudness_db']:.2f} | {mach} | {sine_level(m, s)} | {fr_diff(m)} | {thd_top(m)} | {trained} |")
    lines += [
        "",
        "Values above the 1 % target are in bold. \"1 kHz sine\": output over input level of a 1 kHz sine at the",
        f"same default settings ({HOST_LEVEL_DB:g} dBFS RMS), model / machine. The trims hold pink noise; with the darker tones"
        " (less treble) a mid-band sine comes out louder than pink noise.",
        "\"FR diff\": largest difference of the model's gain from the",
        "machine's between 20 Hz and 20 kHz (dB, sine at the default level, plot below). \"THD top\": the model's",
        f"THD over the machine's at the top of the distortion plot ({THD_LEVELS[-1]:+g} dBFS host level, {THD_FREQ:g} Hz, a sine",
        f"of peak {10 ** (THD_LEVELS[-1] / 20) * np.sqrt(2) * BIAS_GAIN:.2f} into the model, where the training material peaks at"
        f" {train_peak:.2f}): beyond the levels they were trained on, the models saturate less than the machines.",
        "\"Trained\": epochs and single-process training time of the run that produced the document (from its",
        "training status, when the training folder is present).",
        "",
        "![ESR per slot](model-quality/esr.png)",
        "",
        "## Frequency response",
        "",
        "Gain of a sine at the default operating level (-18 dBFS RMS before the Bias gain) from 20 Hz to 40 kHz,",
        "machine (black) and model (red dashed), at 96 kHz.",
        "",
        "![Frequency response](model-quality/frequency-response.png)",
        "",
        "## Distortion against level",
        "",
        f"THD (harmonics 2 to 10) of a {THD_FREQ:g} Hz sine from -36 to +6 dBFS RMS host level (before the Bias gain),",
        "machine (black) and model (red dashed), at 96 kHz.",
        "",
        "![THD against level](model-quality/thd.png)",
        "",
    ]
    return "\n".join(lines)


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    p = argparse.ArgumentParser(description="Writes docs/model-quality.md.")
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 1))
    p.add_argument("--models", default=os.path.join(root, "resources", "models"))
    p.add_argument("--material", default=os.path.join(root, "cache", "material"), help="96 kHz material; the other rates sit beside it as <dir>-88200 and <dir>-192000")
    p.add_argument("--model-tool", default=os.path.join(root, "build", "bin", "varlomo-model"))
    p.add_argument("--tapesim", default=os.path.join(root, "build", "tools", "tapesim", "tapesim"))
    p.add_argument("--training", default=os.path.join(root, "cache", "training"))
    p.add_argument("--work", default=os.path.join(root, "cache", "report"))
    p.add_argument("--docs", default=os.path.join(root, "docs"))
    p.add_argument("--note", action="append", default=[], help="extra line for the verdict")
    a = p.parse_args()

    materials = {96000: a.material, 88200: a.material + "-88200", 192000: a.material + "-192000"}
    models = {s: os.path.join(a.models, document_name(s)) for s in range(1, 17)}
    missing = [m for m in models.values() if not os.path.exists(m)]
    if missing:
        sys.exit("missing model documents: " + ", ".join(missing))
    tapesim = a.tapesim if os.path.exists(a.tapesim) else None
    if tapesim is None:
        print(f"machine tool not found at {a.tapesim}: plots show the models only", file=sys.stderr)

    signals = measure_signals(os.path.join(a.work, "signals"))
    results = {s: {"test": {}} for s in models}
    with concurrent.futures.ThreadPoolExecutor(max_workers=a.jobs) as pool:
        futures = {}
        for s, model in models.items():
            for rate, material in materials.items():
                futures[pool.submit(test_metrics, a.model_tool, model, material, rate, os.path.join(a.work, str(rate), f"slot{s:02d}"))] = (s, rate)
            futures[pool.submit(machine_and_model, a.model_tool, tapesim, model, s, os.path.join(a.work, "signals"), signals)] = (s, "measure")
        for fut in concurrent.futures.as_completed(futures):
            s, what = futures[fut]
            if what == "measure":
                results[s]["measure"] = fut.result()
            else:
                results[s]["test"][what] = fut.result()

    outdir = os.path.join(a.docs, "model-quality")
    os.makedirs(outdir, exist_ok=True)
    plots(results, outdir)
    with open(os.path.join(a.docs, "model-quality.md"), "w") as f:
        train_dir = os.path.join(a.material, "train", "input")
        train_peak = max(float(np.max(np.abs(read_wav(os.path.join(train_dir, n))))) for n in os.listdir(train_dir) if n.endswith(".wav"))
        f.write(markdown(results, a.training, [f"- {n}" for n in a.note], train_peak))
    with open(os.path.join(a.work, "results.json"), "w") as f:
        json.dump({str(k): v for k, v in results.items()}, f, default=float, indent=1)
    print(f"wrote {os.path.relpath(os.path.join(a.docs, 'model-quality.md'), root)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

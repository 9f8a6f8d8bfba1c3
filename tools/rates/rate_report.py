#!/usr/bin/python3
"""Rate independence measured through the whole plug-in: writes docs/rate-independence.md and its plots.

    tools/rates/rate_report.py [--render BIN] [--baseline BIN] [--jobs N] [--reuse]   (from the repository root)

Every measurement runs build/bin/varlomo-render (or --render) exactly as a host would; with --baseline
the same measurements run through a second renderer too (an older build) and the page shows both.

1. At 44.1 and 48 kHz hosts, every slot, Ultra Mode on against off: third-octave spectra (20 Hz to
   16 kHz) of the output on pink noise (-18 dBFS RMS), on the demonstration clip and on a song of the
   training material's test split (fluidsynth); THD against level of a 1 kHz sine (-36 to +6 dBFS peak).
2. Aliasing of a 7 kHz sine at -12 dBFS peak, Input Adj +12 dB, Bias 3, at 48 kHz, normal and Ultra.
3. Low host rates: every slot at 32 and 22.05 kHz against 48 kHz on the same band-limited pink noise.

Audio goes to cache/rate-report/; the page to docs/rate-independence.md, plots to docs/rate-independence/.
"""

import argparse
import concurrent.futures as cf
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal
from scipy.io import wavfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "tapesim"))
sys.path.insert(0, os.path.join(ROOT, "tools", "common"))
import catalogue  # noqa: E402

CACHE = os.path.join(ROOT, "cache", "rate-report")
PAGE = os.path.join(ROOT, "docs", "rate-independence.md")
PLOTS = os.path.join(ROOT, "docs", "rate-independence")

HOST_RATES = (44100, 48000)
SLOTS = tuple(range(1, catalogue.NUM_SLOTS + 1))
SKIP_SECONDS = 0.5                 # start of every render left out (parameter ramps, state settling)
PINK_SECONDS = 8.0
PINK_RMS_DBFS = -18.0
THD_LEVELS_DBFS = tuple(range(-36, 7, 3))
THD_SEGMENT_SECONDS = 1.0          # each level holds this long; the last half is measured
THD_FREQ = 1000.0
ALIAS_FREQ = 7000.0
ALIAS_RATE = 48000
ALIAS_SECONDS = 3.0
ALIAS_SETTINGS = ("intrimKnob=12", "driveKnob=3")
# Host rate compared with 48 kHz (same Ultra setting): top of the input's band and of the compared bands, Ultra.
RATE_PAIRS = ((32000, 14000.0, 0), (22050, 9900.0, 0), (44100, 18000.0, 0), (44100, 18000.0, 1))
LOW_RATES = tuple(sorted({(r, top) for r, top, _ in RATE_PAIRS}, reverse=True))
MODEL_RATES = (88200, 96000, 176400, 192000)   # the rates the plug-in runs the models at for 44.1/48 kHz hosts
SPECTRUM_TARGET_DB = 0.5
THD_TARGET = 0.10


def slot_settings(slot):
    return (f"tapeKnob={catalogue.tape_of(slot)}", f"toneKnob={catalogue.tone_of(slot)}")


def slot_name(slot):
    return f"{slot} {catalogue.TAPES[catalogue.tape_of(slot) - 1]}/{catalogue.TONES[catalogue.tone_of(slot) - 1]}"


# ---------------------------------------------------------------------------------------------- inputs

def save(path, rate, x):
    x = np.asarray(x, dtype=np.float32)
    if x.ndim == 1:
        x = np.stack([x, x], axis=1)
    wavfile.write(path, int(rate), x)


def pink_noise(n, rate, seed, top_hz=None):
    """Pink noise (power falling 3 dB per octave from 20 Hz up), -18 dBFS RMS; band-limited to top_hz."""
    rng = np.random.default_rng(seed)
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.fft.rfftfreq(n, 1.0 / rate)
    shape = np.zeros_like(f)
    band = f >= 10.0
    shape[band] = 1.0 / np.sqrt(f[band])
    if top_hz is not None:
        shape[f > top_hz] = 0.0
    x = np.fft.irfft(spectrum * shape, n)
    return x * 10 ** (PINK_RMS_DBFS / 20) / np.sqrt(np.mean(x ** 2))


def song(rate, tmp):
    """The training material's test-split song (composed as MIDI, played by fluidsynth), at -18 dBFS RMS."""
    import make_material as mm
    rng = np.random.default_rng(mm.SPLIT_SEEDS["test"])
    x, _ = mm.render_song("test", 0, tmp, rng)
    g = np.gcd(int(rate), int(mm.RATE))
    x = signal.resample_poly(np.asarray(x, dtype=np.float64), rate // g, mm.RATE // g)
    return x * 10 ** (PINK_RMS_DBFS / 20) / np.sqrt(np.mean(x ** 2))


def thd_input(rate):
    n = int(THD_SEGMENT_SECONDS * rate)
    t = np.arange(n * len(THD_LEVELS_DBFS)) / rate
    amp = np.repeat([10 ** (db / 20) for db in THD_LEVELS_DBFS], n)
    return amp * np.sin(2 * np.pi * THD_FREQ * t)


def alias_input(rate):
    t = np.arange(int(ALIAS_SECONDS * rate)) / rate
    return 10 ** (-12 / 20) * np.sin(2 * np.pi * ALIAS_FREQ * t)


def make_inputs(tmp):
    os.makedirs(CACHE, exist_ok=True)
    files = {}
    for rate in HOST_RATES:
        files[("pink", rate)] = os.path.join(CACHE, f"in-pink-{rate}.wav")
        save(files[("pink", rate)], rate, pink_noise(int(PINK_SECONDS * rate), rate, 17))
        files[("song", rate)] = os.path.join(CACHE, f"in-song-{rate}.wav")
        save(files[("song", rate)], rate, song(rate, tmp))
        files[("thd", rate)] = os.path.join(CACHE, f"in-thd-{rate}.wav")
        save(files[("thd", rate)], rate, thd_input(rate))
    files[("alias", ALIAS_RATE)] = os.path.join(CACHE, f"in-alias-{ALIAS_RATE}.wav")
    save(files[("alias", ALIAS_RATE)], ALIAS_RATE, alias_input(ALIAS_RATE))
    # One band-limited noise at 192 kHz, brought to each rate, so both rates of a pair hear the same signal.
    master_rate = 192000
    for low, top in LOW_RATES:
        master = pink_noise(int(PINK_SECONDS * master_rate), master_rate, 23, top_hz=top)
        for rate in (low, 48000):
            g = np.gcd(rate, master_rate)
            x = signal.resample_poly(master, rate // g, master_rate // g)
            files[(f"lowpink{low}", rate)] = os.path.join(CACHE, f"in-lowpink{low}-{rate}.wav")
            save(files[(f"lowpink{low}", rate)], rate, x)
    return files


# ---------------------------------------------------------------------------------------------- renders

def job_list(files, builds):
    """(output path, command) for every render of every build."""
    jobs = []
    for tag, binary in builds.items():
        def add(name, args):
            out = os.path.join(CACHE, tag, name + ".wav")
            jobs.append((out, [binary] + list(args) + [out]))
        for rate in HOST_RATES:
            for slot in SLOTS:
                for ultra in (0, 1):
                    sets = [a for s in slot_settings(slot) + (f"ultraButton={ultra}",) for a in ("--set", s)]
                    key = f"{rate}-s{slot:02d}-u{ultra}"
                    add(f"pink-{key}", sets + [files[("pink", rate)]])
                    add(f"song-{key}", sets + [files[("song", rate)]])
                    add(f"thd-{key}", sets + [files[("thd", rate)]])
                    add(f"demo-{key}", ["--demo", "--rate", str(rate)] + sets)
        for slot in SLOTS:
            for ultra in (0, 1):
                sets = [a for s in slot_settings(slot) + ALIAS_SETTINGS + (f"ultraButton={ultra}",)
                        for a in ("--set", s)]
                add(f"alias-s{slot:02d}-u{ultra}", sets + [files[("alias", ALIAS_RATE)]])
            for low, _, ultra in RATE_PAIRS:
                for rate in (low, 48000):
                    sets = [a for s in slot_settings(slot) + (f"ultraButton={ultra}",) for a in ("--set", s)]
                    add(f"lowpink{low}-{rate}-s{slot:02d}-u{ultra}", sets + [files[(f"lowpink{low}", rate)]])
    return jobs


def render_all(jobs, workers, reuse):
    def run(job):
        out, cmd = job
        if reuse and os.path.exists(out):
            return
        os.makedirs(os.path.dirname(out), exist_ok=True)
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(" ".join(cmd) + ": " + r.stderr)
    with cf.ThreadPoolExecutor(workers) as pool:
        for k, _ in enumerate(pool.map(run, jobs)):
            if (k + 1) % 50 == 0 or k + 1 == len(jobs):
                print(f"  rendered {k + 1}/{len(jobs)}", file=sys.stderr, flush=True)


def load(tag, name):
    rate, x = wavfile.read(os.path.join(CACHE, tag, name + ".wav"))
    x = np.asarray(x, dtype=np.float64)
    if not np.all(np.isfinite(x)):
        raise RuntimeError(f"{tag}/{name}: non-finite samples in the output")
    return rate, x


# ---------------------------------------------------------------------------------------------- analysis

def third_octave_centres(top=16000.0):
    k = np.arange(-17, 13)   # 1 kHz x 2^(k/3): 19.7 Hz .. 16 kHz (nominal 20 Hz .. 16 kHz)
    fc = 1000.0 * 2.0 ** (k / 3.0)
    return fc[fc <= top * 1.01]


def third_octave_db(x, rate, centres):
    """Band levels (dB) of the power of both channels, from a Welch spectrum of about 1 Hz resolution."""
    x = x[int(SKIP_SECONDS * rate):]
    nper = int(2 * rate)   # 0.5 Hz bins at every rate, so spectra at two rates share their bins
    f, p = signal.welch(x, rate, window="hann", nperseg=nper, axis=0, scaling="density")
    p = p.sum(axis=1) if p.ndim == 2 else p
    df = f[1] - f[0]
    out = []
    for fc in centres:
        band = (f >= fc * 2 ** (-1 / 6)) & (f < fc * 2 ** (1 / 6))
        out.append(10 * np.log10(np.sum(p[band]) * df + 1e-30))
    return np.array(out)


def harmonic_power(seg, rate, f0, harmonics):
    """Power of the fundamental and of each listed harmonic (Hann window, bins within 3 of the line)."""
    w = signal.windows.hann(len(seg), sym=False)
    spec = np.abs(np.fft.rfft(seg * w[:, None], axis=0)) ** 2
    spec = spec.sum(axis=1)
    bin_hz = rate / len(seg)
    def line(f):
        k = int(round(f / bin_hz))
        return float(np.sum(spec[max(k - 3, 0):k + 4]))
    return line(f0), np.array([line(h * f0) for h in harmonics])


def thd_curve(x, rate):
    """THD (ratio) at each level of the stepped sine; harmonics up to 20 kHz and 0.45 x rate."""
    n = int(THD_SEGMENT_SECONDS * rate)
    top = min(20000.0, 0.45 * rate)
    harmonics = [h for h in range(2, 40) if h * THD_FREQ <= top]
    out = []
    for i in range(len(THD_LEVELS_DBFS)):
        seg = x[i * n + n // 2:(i + 1) * n]
        fund, harm = harmonic_power(seg, rate, THD_FREQ, harmonics)
        out.append(np.sqrt(np.sum(harm) / fund))
    return np.array(out)


def alias_spectrum(x, rate):
    """Spectrum (dB re the fundamental) of the last 2 s, Blackman-Harris window, 0.5 Hz bins."""
    seg = x[-int(2.0 * rate):]
    w = signal.windows.blackmanharris(len(seg), sym=False)
    spec = (np.abs(np.fft.rfft(seg * w[:, None], axis=0)) ** 2).sum(axis=1)
    f = np.fft.rfftfreq(len(seg), 1.0 / rate)
    k0 = int(round(ALIAS_FREQ / (f[1] - f[0])))
    fund = np.sum(spec[k0 - 4:k0 + 5])
    return f, 10 * np.log10(spec / fund + 1e-30)


ALIAS_GRID_HZ = float(np.gcd(int(ALIAS_FREQ), ALIAS_RATE))   # 1 kHz: every product of 7 kHz at 48 kHz


def strongest_alias(f, db, rate):
    """Level and frequency of the strongest non-harmonic product up to 20 kHz.

    In the steady state the output repeats every 1 / ALIAS_GRID_HZ seconds, so every harmonic of 7 kHz
    folded about the rate (or about an oversampled rate) lands on a multiple of 1 kHz; the multiples
    that are not harmonics of 7 kHz are the aliases. Each is the power within the window's main lobe.
    """
    p = 10 ** (db / 10)
    bin_hz = f[1] - f[0]
    best = (-np.inf, 0.0)
    for m in range(1, int(min(20000.0, 0.5 * rate) // ALIAS_GRID_HZ) + 1):
        fm = m * ALIAS_GRID_HZ
        if abs(fm / ALIAS_FREQ - round(fm / ALIAS_FREQ)) < 1e-9:
            continue
        k = int(round(fm / bin_hz))
        level = 10 * np.log10(np.sum(p[k - 4:k + 5]) + 1e-30)
        best = max(best, (float(level), fm))
    return best


# ---------------------------------------------------------------------------------------------- measurements

def measure(tag):
    res = {"ultra": {}, "thd": {}, "alias": {}, "low": {}}
    centres = third_octave_centres()
    for rate in HOST_RATES:
        for slot in SLOTS:
            for material in ("pink", "demo", "song"):
                lv = [third_octave_db(load(tag, f"{material}-{rate}-s{slot:02d}-u{u}")[1], rate, centres)
                      for u in (0, 1)]
                res["ultra"][(rate, slot, material)] = lv[1] - lv[0]
            curves = [thd_curve(load(tag, f"thd-{rate}-s{slot:02d}-u{u}")[1], rate) for u in (0, 1)]
            res["thd"][(rate, slot)] = curves
    for slot in SLOTS:
        for u in (0, 1):
            rate, x = load(tag, f"alias-s{slot:02d}-u{u}")
            f, db = alias_spectrum(x, rate)
            res["alias"][(slot, u)] = (strongest_alias(f, db, rate), (f, db) if slot == 1 else None)
        for low, top, ultra in RATE_PAIRS:
            c = third_octave_centres(top / 2 ** (1 / 6))
            lv = [third_octave_db(load(tag, f"lowpink{low}-{rate}-s{slot:02d}-u{ultra}")[1], rate, c)
                  for rate in (low, 48000)]
            res["low"][(low, ultra, slot)] = (c, lv[0] - lv[1])
    return res


def model_alone(binary, workers):
    """Each document alone (varlomo-model) at every model run rate minus at its training rate, third octaves.

    The same pink noise (band-limited to 18 kHz, made at 192 kHz) at every rate; with the state delay
    ("after") and with --no-state-delay ("before"). Separates the model's share of a difference from
    the rest of the chain.
    """
    folder = os.path.join(CACHE, "model")
    os.makedirs(folder, exist_ok=True)
    training = int(catalogue.TRAINING_RATE)
    rates = sorted(set(MODEL_RATES) | {training})
    master = pink_noise(int(6.0 * 192000), 192000, 5, top_hz=18000.0)
    for rate in rates:
        g = np.gcd(rate, 192000)
        wavfile.write(os.path.join(folder, f"in-{rate}.wav"), rate,
                      signal.resample_poly(master, rate // g, 192000 // g).astype(np.float32))
    jobs = []
    for slot in SLOTS:
        doc = os.path.join(ROOT, "resources", "models", catalogue.DOCUMENTS[slot - 1])
        for rate in rates:
            for tag, extra in (("after", []), ("before", ["--no-state-delay"])):
                out = os.path.join(folder, f"{tag}-s{slot:02d}-{rate}.wav")
                jobs.append([binary, "process", "--model", doc] + extra + [os.path.join(folder, f"in-{rate}.wav"), out])
    def run(cmd):
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(" ".join(cmd) + ": " + r.stderr)
    with cf.ThreadPoolExecutor(workers) as pool:
        list(pool.map(run, jobs))
    centres = third_octave_centres()
    res = {}
    for tag in ("after", "before"):
        for slot in SLOTS:
            lv = {}
            for rate in rates:
                fs, y = wavfile.read(os.path.join(folder, f"{tag}-s{slot:02d}-{rate}.wav"))
                lv[rate] = third_octave_db(np.asarray(y, dtype=np.float64).reshape(len(y), -1), fs, centres)
            for rate in MODEL_RATES:
                if rate != training:
                    res[(tag, slot, rate)] = lv[rate] - lv[training]
    return res


def model_table(model):
    training = int(catalogue.TRAINING_RATE)
    rates = [r for r in MODEL_RATES if r != training]
    centres = third_octave_centres()
    lines = ["| slot |" + "".join(f" {r / 1000:g} kHz {t} |" for t in ("after", "before") for r in rates),
             "|---|" + "---:|" * (2 * len(rates))]
    for slot in SLOTS:
        row = f"| {slot_name(slot)} |"
        for t in ("after", "before"):
            for r in rates:
                v, f = worst(model[(t, slot, r)], centres)
                row += f" {v:.2f} ({fmt_hz(f)}){'' if v <= SPECTRUM_TARGET_DB else ' ✗'} |"
        lines.append(row)
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------- plots

def grid(title):
    fig, axes = plt.subplots(4, 4, figsize=(15, 11), sharex=True, sharey=True)
    fig.suptitle(title)
    return fig, axes


def slot_axis(axes, slot):
    return axes[catalogue.tone_of(slot) - 1][catalogue.tape_of(slot) - 1]


def plot_ultra(results, rate, path, tags=("after", "before"), limit=6.0):
    fig, axes = grid(f"{rate / 1000:g} kHz host: third-octave level with Ultra Mode on minus off (dB), "
                     + " and ".join(tags))
    colours = {"pink": "C0", "demo": "C1", "song": "C2"}
    centres = third_octave_centres()
    for slot in SLOTS:
        ax = slot_axis(axes, slot)
        ax.axhspan(-SPECTRUM_TARGET_DB, SPECTRUM_TARGET_DB, color="0.9")
        for tag, style in (("after", "-"), ("before", ":")):
            if tag not in results or tag not in tags:
                continue
            for material, c in colours.items():
                ax.semilogx(centres, results[tag]["ultra"][(rate, slot, material)], style, color=c,
                            label=f"{material} ({tag})")
        ax.set_title(slot_name(slot), fontsize=9)
        ax.grid(True, which="both", alpha=0.3)
    for ax in axes[-1]:
        ax.set_xlabel("Hz")
    axes[0][0].set_ylim(-limit, limit)
    axes[0][0].legend(fontsize=7, loc="lower left")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def plot_thd(results, rate, path):
    fig, axes = grid(f"{rate / 1000:g} kHz host: THD of a 1 kHz sine against level, Ultra Mode off and on")
    for slot in SLOTS:
        ax = slot_axis(axes, slot)
        for tag, style in (("after", "-"), ("before", ":")):
            if tag not in results:
                continue
            off, on = results[tag]["thd"][(rate, slot)]
            ax.semilogy(THD_LEVELS_DBFS, 100 * off, style, color="C0", label=f"off ({tag})")
            ax.semilogy(THD_LEVELS_DBFS, 100 * on, style, color="C3", label=f"on ({tag})")
        ax.set_title(slot_name(slot), fontsize=9)
        ax.grid(True, which="both", alpha=0.3)
    for ax in axes[-1]:
        ax.set_xlabel("dBFS peak")
    for row in axes:
        row[0].set_ylabel("THD %")
    axes[0][0].legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def plot_alias(results, path):
    tags = [t for t in ("after", "before") if t in results]
    fig, axes = plt.subplots(len(tags) + 1, 1, figsize=(12, 3.2 * (len(tags) + 1)))
    for ax, tag in zip(axes, tags):
        for u, c in ((0, "C0"), (1, "C3")):
            (lvl, fa), (f, db) = results[tag]["alias"][(1, u)]
            ax.plot(f, db, color=c, lw=0.6, label=f"{'Ultra' if u else 'normal'}: strongest alias {lvl:.1f} dB at {fa:.0f} Hz")
        ax.set_xlim(0, ALIAS_RATE / 2)
        ax.set_ylim(-140, 5)
        ax.set_ylabel("dB re 7 kHz")
        ax.set_title(f"{tag}: slot {slot_name(1)}, 7 kHz at -12 dBFS, Input Adj +12 dB, Bias 3, 48 kHz host")
        ax.legend(fontsize=8, loc="upper right")
        ax.grid(True, alpha=0.3)
    ax = axes[-1]
    width = 0.2
    for i, tag in enumerate(tags):
        for u in (0, 1):
            vals = [results[tag]["alias"][(s, u)][0][0] for s in SLOTS]
            ax.bar(np.array(SLOTS) + (2 * i + u - 1.5) * width, vals, width,
                   label=f"{tag}, {'Ultra' if u else 'normal'}")
    ax.set_xticks(SLOTS)
    ax.set_xlabel("slot")
    ax.set_ylabel("strongest alias, dB re fundamental")
    ax.legend(fontsize=8)
    ax.grid(True, axis="y", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def plot_low(results, path, tags=("after", "before"), limit=8.0):
    fig, axes = grid("Third-octave level at 32, 22.05 and 44.1 kHz hosts minus 48 kHz on the same pink noise (dB), "
                     + " and ".join(tags))
    for slot in SLOTS:
        ax = slot_axis(axes, slot)
        ax.axhspan(-SPECTRUM_TARGET_DB, SPECTRUM_TARGET_DB, color="0.9")
        for tag, style in (("after", "-"), ("before", ":")):
            if tag not in results or tag not in tags:
                continue
            for (low, _, u), c in zip(RATE_PAIRS, ("C0", "C1", "C2", "C3")):
                cen, d = results[tag]["low"][(low, u, slot)]
                ax.semilogx(cen, d, style, color=c, label=f"{pair_name(low, u)} ({tag})")
        ax.set_title(slot_name(slot), fontsize=9)
        ax.grid(True, which="both", alpha=0.3)
    for ax in axes[-1]:
        ax.set_xlabel("Hz")
    axes[0][0].set_ylim(-limit, limit)
    axes[0][0].legend(fontsize=7, loc="lower left")
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


# ---------------------------------------------------------------------------------------------- page

def worst(d, centres):
    k = int(np.argmax(np.abs(d)))
    return abs(float(d[k])), float(centres[k])


def fmt_hz(f):
    return f"{f / 1000:.3g} k" if f >= 1000 else f"{f:.0f}"


def ultra_table(results, rate):
    centres = third_octave_centres()
    tags = [t for t in ("after", "before") if t in results]
    head = "| slot |" + "".join(f" {m} {t} |" for t in tags for m in ("pink", "demo", "song"))
    lines = [head, "|---|" + "---:|" * (3 * len(tags))]
    for slot in SLOTS:
        row = f"| {slot_name(slot)} |"
        for t in tags:
            for m in ("pink", "demo", "song"):
                v, f = worst(results[t]["ultra"][(rate, slot, m)], centres)
                mark = "" if v <= SPECTRUM_TARGET_DB else " ✗"
                row += f" {v:.2f} ({fmt_hz(f)}){mark} |"
        lines.append(row)
    return "\n".join(lines)


def thd_rel(off, on):
    return float(np.max(np.abs(on - off) / off)), THD_LEVELS_DBFS[int(np.argmax(np.abs(on - off) / off))]


def thd_table(results, rate):
    tags = [t for t in ("after", "before") if t in results]
    lines = ["| slot |" + "".join(f" {t}: largest relative difference on vs off (level) | {t}: THD off at −18 / 0 dBFS |" for t in tags),
             "|---|" + "---:|---:|" * len(tags)]
    i18, i0 = THD_LEVELS_DBFS.index(-18), THD_LEVELS_DBFS.index(0)
    for slot in SLOTS:
        row = f"| {slot_name(slot)} |"
        for t in tags:
            off, on = results[t]["thd"][(rate, slot)]
            r, lvl = thd_rel(off, on)
            mark = "" if r <= THD_TARGET else " ✗"
            row += f" {100 * r:.1f} % ({lvl} dBFS){mark} | {100 * off[i18]:.3f} / {100 * off[i0]:.2f} % |"
        lines.append(row)
    return "\n".join(lines)


def alias_table(results):
    tags = [t for t in ("after", "before") if t in results]
    lines = ["| slot |" + "".join(f" {t} normal | {t} Ultra |" for t in tags), "|---|" + "---:|---:|" * len(tags)]
    for slot in SLOTS:
        row = f"| {slot_name(slot)} |"
        for t in tags:
            for u in (0, 1):
                lvl, f = results[t]["alias"][(slot, u)][0]
                row += f" {lvl:.1f} dB ({fmt_hz(f)}) |"
        lines.append(row)
    return "\n".join(lines)


def pair_name(low, ultra):
    return f"{low / 1000:g} kHz{' Ultra' if ultra else ''}"


def low_table(results):
    tags = [t for t in ("after", "before") if t in results]
    lines = ["| slot |" + "".join(f" {pair_name(low, u)} {t} |" for t in tags for low, _, u in RATE_PAIRS),
             "|---|" + "---:|" * (len(tags) * len(RATE_PAIRS))]
    for slot in SLOTS:
        row = f"| {slot_name(slot)} |"
        for t in tags:
            for low, _, u in RATE_PAIRS:
                c, d = results[t]["low"][(low, u, slot)]
                v, f = worst(d, c)
                mark = "" if v <= SPECTRUM_TARGET_DB else " ✗"
                row += f" {v:.2f} ({fmt_hz(f)}){mark} |"
        lines.append(row)
    return "\n".join(lines)


def summary(results, tag):
    r = results[tag]
    out = {}
    centres = third_octave_centres()
    for rate in HOST_RATES:
        for m in ("pink", "demo", "song"):
            vals = [worst(r["ultra"][(rate, s, m)], centres)[0] for s in SLOTS]
            out[f"ultra {m} {rate}"] = (sum(v <= SPECTRUM_TARGET_DB for v in vals), max(vals))
        vals = [thd_rel(*r["thd"][(rate, s)])[0] for s in SLOTS]
        out[f"thd {rate}"] = (sum(v <= THD_TARGET for v in vals), max(vals))
    for u in (0, 1):
        vals = [r["alias"][(s, u)][0][0] for s in SLOTS]
        out[f"alias u{u}"] = (r["alias"][(1, u)][0][0], max(vals))
    for low, _, u in RATE_PAIRS:
        vals = [worst(r["low"][(low, u, s)][1], r["low"][(low, u, s)][0])[0] for s in SLOTS]
        out[f"pair {low} u{u}"] = (sum(v <= SPECTRUM_TARGET_DB for v in vals), max(vals))
    return out


def write_page(results, num_renders, model=None):
    os.makedirs(PLOTS, exist_ok=True)
    for rate in HOST_RATES:
        plot_ultra(results, rate, os.path.join(PLOTS, f"ultra-spectrum-{rate}.png"))
        plot_ultra(results, rate, os.path.join(PLOTS, f"ultra-spectrum-{rate}-after.png"), ("after",), 1.5)
        plot_thd(results, rate, os.path.join(PLOTS, f"ultra-thd-{rate}.png"))
    plot_alias(results, os.path.join(PLOTS, "aliasing.png"))
    plot_low(results, os.path.join(PLOTS, "low-rates.png"))
    plot_low(results, os.path.join(PLOTS, "low-rates-after.png"), ("after",), 1.5)

    tags = [t for t in ("after", "before") if t in results]
    sums = {t: summary(results, t) for t in tags}
    n = len(SLOTS)
    s = []
    s.append("# Rate independence through the whole plug-in\n")
    s.append("Measured with `tools/rates/rate_report.py` through `build/bin/varlomo-render`, exactly as a host "
             "runs the plug-in (every other parameter at its default). "
             + ("**after** is the current build (models with the state delay, 4x/8x oversampling below 88.2 kHz); "
                "**before** is the build without the state delay (`--baseline`). " if "before" in tags else "")
             + f"Documents trained at {catalogue.TRAINING_RATE:g} Hz (models/catalogue.json). "
             f"Regenerate with `tools/rates/rate_report.py --baseline OLD-BUILD/varlomo-render` "
             f"({num_renders} renders; a few minutes with `--jobs 4`).\n")
    s.append("## Summary\n")
    s.append("| measurement | target |" + "".join(f" {t} |" for t in tags))
    s.append("|---|---|" + "---:|" * len(tags))
    for rate in HOST_RATES:
        for m, what in (("pink", "pink noise"), ("demo", "demo clip"), ("song", "fluidsynth song")):
            k = f"ultra {m} {rate}"
            s.append(f"| {rate / 1000:g} kHz, Ultra on vs off, {what}: slots within / largest band difference | "
                     f"≤ {SPECTRUM_TARGET_DB} dB |" + "".join(f" {sums[t][k][0]}/{n}, {sums[t][k][1]:.2f} dB |" for t in tags))
        k = f"thd {rate}"
        s.append(f"| {rate / 1000:g} kHz, THD against level, Ultra on vs off: slots within / largest relative difference | "
                 f"≤ {100 * THD_TARGET:.0f} % |" + "".join(f" {sums[t][k][0]}/{n}, {100 * sums[t][k][1]:.1f} % |" for t in tags))
    for u, what, prev in ((0, "normal (2x)", "about −48 dB"), (1, "Ultra", "about −82 dB")):
        k = f"alias u{u}"
        s.append(f"| 7 kHz aliasing, {what}: slot 1 / worst slot (dB re fundamental) | no worse than {prev} |"
                 + "".join(f" {sums[t][k][0]:.1f} / {sums[t][k][1]:.1f} dB |" for t in tags))
    for low, top, u in RATE_PAIRS:
        k = f"pair {low} u{u}"
        s.append(f"| {pair_name(low, u)} vs 48 kHz{' Ultra' if u else ''} host, pink noise below {top / 1000:g} kHz: slots within / largest | "
                 f"≤ {SPECTRUM_TARGET_DB} dB |" + "".join(f" {sums[t][k][0]}/{n}, {sums[t][k][1]:.2f} dB |" for t in tags))
    if model is not None:
        training = int(catalogue.TRAINING_RATE)
        for rate in MODEL_RATES:
            if rate == training:
                continue
            row = f"| the model alone at {rate / 1000:g} kHz vs {training / 1000:g} kHz, pink noise: slots within / largest | ≤ {SPECTRUM_TARGET_DB} dB |"
            for t in tags:
                vals = [worst(model[(t, sl, rate)], third_octave_centres())[0] for sl in SLOTS]
                row += f" {sum(v <= SPECTRUM_TARGET_DB for v in vals)}/{n}, {max(vals):.2f} dB |"
            s.append(row)
    s.append("")
    s.append("## Ultra Mode on against off: third-octave spectrum\n")
    s.append(f"Inputs: pink noise at {PINK_RMS_DBFS:g} dBFS RMS ({PINK_SECONDS:g} s, the same file for on and off); "
             "the demonstration clip (`--demo --rate`); the song of the training material's test split "
             "(tools/tapesim/make_material.py, composed as MIDI and played by fluidsynth), scaled to -18 dBFS RMS. "
             f"Bands 20 Hz to 16 kHz (centres 1 kHz x 2^(k/3)), power of both channels, the first "
             f"{SKIP_SECONDS:g} s left out. Each cell: the largest |on − off| over the bands, dB (band centre, Hz); "
             f"✗ marks a miss of {SPECTRUM_TARGET_DB} dB.\n")
    for rate in HOST_RATES:
        s.append(f"### {rate / 1000:g} kHz host\n")
        s.append(f"![Ultra on minus off, {rate} Hz](rate-independence/ultra-spectrum-{rate}.png)\n")
        s.append("The current build alone, on a finer scale:\n")
        s.append(f"![Ultra on minus off, {rate} Hz, current build](rate-independence/ultra-spectrum-{rate}-after.png)\n")
        s.append(ultra_table(results, rate) + "\n")
    s.append("## Ultra Mode on against off: THD against level\n")
    s.append(f"A 1 kHz sine stepped from {THD_LEVELS_DBFS[0]} to +{THD_LEVELS_DBFS[-1]} dBFS peak in 3 dB steps, "
             f"{THD_SEGMENT_SECONDS:g} s each, the last half measured (Hann window, integer number of cycles); "
             "harmonics 2 up to 20 kHz (and 0.45 x the host rate). Each cell: the largest |THD on − THD off| / THD off "
             f"over the levels (the level where it occurs); ✗ marks a miss of {100 * THD_TARGET:.0f} %. Where the "
             "curves of one build coincide only the last drawn (on) shows.\n")
    for rate in HOST_RATES:
        s.append(f"### {rate / 1000:g} kHz host\n")
        s.append(f"![THD against level, {rate} Hz](rate-independence/ultra-thd-{rate}.png)\n")
        s.append(thd_table(results, rate) + "\n")
    s.append("## Aliasing of a hard-driven 7 kHz sine\n")
    s.append("7 kHz at -12 dBFS peak, Input Adj +12 dB (`intrimKnob=12`), Bias 3 (`driveKnob=3`), 48 kHz host; the last 2 s "
             "of 3 s, Blackman-Harris window. In the steady state every product of 7 kHz, folded about the host rate or "
             "an oversampled rate, lands on a multiple of 1 kHz; the strongest multiple up to 20 kHz that is not a "
             "harmonic of 7 kHz, dB re the fundamental (its frequency). The plots show the spectrum of slot 1; the "
             "slow settling of the DC blocking below a few hundred hertz is not aliasing and is left out.\n")
    s.append("![Aliasing](rate-independence/aliasing.png)\n")
    s.append(alias_table(results) + "\n")
    s.append("## Other host rates against 48 kHz: 32, 22.05 and 44.1 kHz\n")
    s.append("One pink noise made at 192 kHz, band-limited to 14 kHz (for 32 kHz), 9.9 kHz (for 22.05 kHz) or 18 kHz "
             "(for 44.1 kHz), resampled to each host rate, so both renders of a pair hear the same signal; Ultra Mode "
             "off, and for 44.1 kHz also on (against 48 kHz with Ultra Mode on). This shows which of the two "
             "44.1 kHz run rates (88.2 kHz normal, 176.4 kHz Ultra) moves away from the 48 kHz sound. "
             "Compared in the third-octave bands whose upper edge is below the input's limit (up to 12.5, 8 and 16 kHz). "
             "Each cell: the largest magnitude of (this rate − 48 kHz) over the bands, dB (band centre). "
             "A rise in the top bands common to every slot, before and after, with Ultra Mode on and off, is not the "
             "model's (see the model alone below): the chain's fixed 20 kHz low-pass filters (the Low Pass Filter's "
             "one-pole at its default and the 20 kHz band limit after the model) run at the host rate, and a "
             "digital low-pass that close to the Nyquist frequency takes less off 16 kHz at 44.1 kHz than at "
             "48 kHz (the one-pole about 0.4 dB, the biquad about 0.15 dB).\n")
    s.append("![Low host rates](rate-independence/low-rates.png)\n")
    s.append("The current build alone, on a finer scale:\n")
    s.append("![Low host rates, current build](rate-independence/low-rates-after.png)\n")
    s.append(low_table(results) + "\n")
    if model is not None:
        s.append("## The model alone at each run rate\n")
        s.append("Each document run by `build/bin/varlomo-model` (no other stage of the chain) on one pink noise "
                 "(-18 dBFS RMS, band-limited to 18 kHz, made at 192 kHz and resampled), at the rates the plug-in "
                 f"runs the models at for 44.1 and 48 kHz hosts, against the same document at its training rate "
                 f"({catalogue.TRAINING_RATE:g} Hz); after = with the state delay, before = `--no-state-delay`. "
                 "Each cell: the largest magnitude of the third-octave difference from 20 Hz to 16 kHz, dB (band "
                 "centre). This separates the model's share of the whole-plug-in figures above from the other "
                 "stages.\n")
        s.append(model_table(model) + "\n")
    with open(PAGE, "w", encoding="utf-8") as fh:
        fh.write("\n".join(s))
    return sums


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--render", default=os.path.join(ROOT, "build", "bin", "varlomo-render"))
    ap.add_argument("--baseline", help="a second varlomo-render (the build before the change) measured alongside")
    ap.add_argument("--model", default=os.path.join(ROOT, "build", "bin", "varlomo-model"),
                    help="varlomo-model for the model-alone section (left out when it is missing)")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--reuse", action="store_true", help="keep renders already in cache/rate-report/")
    args = ap.parse_args()

    builds = {"after": os.path.abspath(args.render)}
    if args.baseline:
        builds["before"] = os.path.abspath(args.baseline)
    with tempfile.TemporaryDirectory() as tmp:
        files = make_inputs(tmp)
    jobs = job_list(files, builds)
    print(f"{len(jobs)} renders", file=sys.stderr)
    render_all(jobs, args.jobs, args.reuse)
    results = {tag: measure(tag) for tag in builds}
    model = model_alone(os.path.abspath(args.model), args.jobs) if os.path.exists(args.model) else None
    sums = write_page(results, len(jobs), model)
    for tag, d in sums.items():
        for k, v in d.items():
            print(f"{tag:6s} {k:20s} {v[0]!s:>8} {v[1]:.4g}")


if __name__ == "__main__":
    main()

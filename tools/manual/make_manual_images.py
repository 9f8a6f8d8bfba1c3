#!/usr/bin/python3
"""Makes the pictures and the generated tables of the user manual, docs/manual.md.

    /usr/bin/python3 tools/manual/make_manual_images.py [--build build] [--jobs N]   (from the repository root)

Needs the built programs build/bin/varlomo-manual-facts (the parameter table, the editor's layout,
the latency the processor reports, the panel at full size), build/bin/varlomo-model (runs the
committed model documents with the plug-in's own loader and kernels) and build/tools/tapesim/tapesim
(the reference machines), and python3-numpy, python3-matplotlib and python3-pil.

Writes into docs/manual/: panel.png (the window with numbered controls), controls/<control>.png (each
control cropped from the panel), signal-flow.png, tape-response.png and tape-distortion.png; and
rewrites the blocks of docs/manual.md between "<!-- begin NAME -->" and "<!-- end NAME -->" from the
same measurements. Everything else in the manual is prose and stays as it is. Intermediate files go
to cache/manual/.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "common"))
sys.path.insert(0, os.path.join(ROOT, "tools", "trainer"))
sys.path.insert(0, os.path.join(ROOT, "tools", "tapesim"))
import catalogue  # noqa: E402
import quality_report as measurement  # noqa: E402  (sine steps, harmonic analysis, WAVE files)
import make_material  # noqa: E402  (the machines' command line and rate)

RATES = (22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000)

# ---------------------------------------------------------------------------------------------
# The controls as the manual shows them, titled by their lettering on the panel. "parts" are the layout entries (parameter IDs or button
# names) the crop covers; "label" is the printed lettering around them on the panel, in design
# units (x0, y0, x1, y1), which the layout does not know. Every crop is the union of both, widened
# by PAD on each side and kept inside the panel. The number of a control on the overview sits at
# the crop's top left corner, or at "badge" (its centre, in design units) where that would cover
# lettering.
PAD = 18
CONTROLS = [
    {"key": "tapeKnob", "title": "Tape", "parts": ["tapeKnob"], "label": (1100, 1090, 1760, 1460), "badge": (1080, 1125)},
    {"key": "toneKnob", "title": "Tone", "parts": ["toneKnob"], "label": (2020, 1085, 2570, 1460)},
    {"key": "driveKnob", "title": "Bias", "parts": ["driveKnob"], "label": (1180, 860, 1310, 915)},
    {"key": "intrimKnob", "title": "I", "parts": ["intrimKnob"], "label": (3075, 15, 3220, 240),
     "badge": (3077, 215), "scale": 1.0},
    {"key": "hpKnob", "title": "H", "parts": ["hpKnob"], "label": (2600, 15, 2740, 240),
     "badge": (2600, 215), "scale": 1.0},
    {"key": "lpKnob", "title": "L", "parts": ["lpKnob"], "label": (2800, 15, 2940, 240),
     "badge": (2800, 215), "scale": 1.0},
    {"key": "ultraButton", "title": "ULTRA-X", "parts": ["ultraButton"], "label": (3190, 330, 3420, 395),
     "badge": (3025, 362), "scale": 1.0},
    {"key": "ceilingKnob", "title": "Ceiling", "parts": ["ceilingKnob"], "label": (2035, 740, 2515, 915)},
    {"key": "enhanceKnob", "title": "Enhance", "parts": ["enhanceKnob"], "label": (2680, 860, 2925, 915)},
    {"key": "outPKnob", "title": "Trim", "parts": ["outPKnob"], "label": (3200, 700, 3400, 915), "scale": 0.75},
    {"key": "outtrimKnob", "title": "O", "parts": ["outtrimKnob"], "label": (3260, 15, 3405, 240),
     "badge": (3263, 215), "scale": 1.0},
    {"key": "spatialKnob", "title": "Spatial", "parts": ["spatialKnob"], "label": (1510, 740, 2000, 915)},
    {"key": "powerButton", "title": "On/Off", "parts": ["powerButton"], "label": (250, 1035, 440, 1085),
     "badge": (215, 1135)},
    {"key": "levelMeter", "title": "VU meter", "parts": ["levelMeter"], "label": (180, 395, 890, 955)},
    # The preset buttons' lower halves are blank (clickable, not drawn): the crop ends with the bar.
    {"key": "presets", "title": "Presets",
     "parts": ["presetBox", "Previous Preset Button", "Next Preset Button", "Save Button", "Delete Button"],
     "label": (600, 60, 2440, 205), "bottom": 262},
]
CROP_SCALE = 0.5        # the crops are stored at half the panel's full size, unless "scale" says otherwise
PANEL_WIDTH = 1400      # the numbered overview

TAPE_COLOURS = ("#1f77b4", "#d62728", "#2ca02c", "#9467bd")
FR_FREQS = np.geomspace(20.0, 20000.0, 31)
THD_LEVELS = np.arange(-30.0, 18.1, 3.0)  # host level, dBFS RMS, before the Bias gain: up to a
                                          # network-input peak of about 17, the most Input Adj and
                                          # Bias can give a loud source
THD_FREQ = 1000.0
OPERATING_LEVEL_DB = -18.0                # 0 VU at the plug-in's input


def run(cmd, **kwargs):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kwargs)


# ---------------------------------------------------------------------------------------------
def read_facts(tool, work):
    """Runs the facts tool with HOME in a scratch folder (the processor makes its preset folder there)."""
    with tempfile.TemporaryDirectory(prefix="varlomo-manual-home-") as home:
        run([tool, work] + [str(r) for r in RATES], env=dict(os.environ, HOME=home))
    with open(os.path.join(work, "facts.json")) as f:
        return json.load(f)


def crop_box(control, places, width, height):
    boxes = [control["label"]]
    for name in control["parts"]:
        p = places[name]
        boxes.append((p["x"], p["y"], p["x"] + p["width"], p["y"] + p["height"]))
    x0 = max(0, min(b[0] for b in boxes) - PAD)
    y0 = max(0, min(b[1] for b in boxes) - PAD)
    x1 = min(width, max(b[2] for b in boxes) + PAD)
    y1 = min(height, max(b[3] for b in boxes) + PAD, control.get("bottom", height))
    return x0, y0, x1, y1


def panel_pictures(facts, work, outdir):
    from PIL import Image, ImageDraw, ImageFont

    layout = facts["layout"]
    places = {c["control"]: c for c in layout["controls"]}
    panel = Image.open(os.path.join(work, "panel.png")).convert("RGB")
    if panel.size != (layout["width"], layout["height"]):
        sys.exit(f"panel.png is {panel.size}, the layout {layout['width']} x {layout['height']}")

    controls_dir = os.path.join(outdir, "controls")
    os.makedirs(controls_dir, exist_ok=True)
    boxes = {}
    for control in CONTROLS:
        missing = [p for p in control["parts"] if p not in places]
        if missing:
            sys.exit(f"the editor's layout has no {', '.join(missing)}")
        box = crop_box(control, places, *panel.size)
        boxes[control["key"]] = box
        crop = panel.crop(box)
        scale = control.get("scale", CROP_SCALE)
        if scale != 1.0:
            crop = crop.resize((round(crop.width * scale), round(crop.height * scale)), Image.LANCZOS)
        crop.save(os.path.join(controls_dir, f"{control['key']}.png"), optimize=True)

    # The overview: the panel with a numbered badge at the top left of every control's crop.
    scale = PANEL_WIDTH / panel.width
    overview = panel.resize((PANEL_WIDTH, round(panel.height * scale)), Image.LANCZOS)
    draw = ImageDraw.Draw(overview)
    try:
        font = ImageFont.truetype(os.path.join(ROOT, "resources", "font", "Manrope-SemiBold.ttf"), 17)
    except OSError:
        font = ImageFont.load_default()
    radius = 13
    for number, control in enumerate(CONTROLS, start=1):
        if "badge" in control:
            cx, cy = control["badge"][0] * scale, control["badge"][1] * scale
        else:
            x0, y0, _, _ = boxes[control["key"]]
            cx, cy = x0 * scale + radius + 2, y0 * scale + radius + 2
        draw.ellipse((cx - radius, cy - radius, cx + radius, cy + radius), fill="#f2b632", outline="#1a1a1a", width=2)
        draw.text((cx, cy), str(number), fill="#1a1a1a", font=font, anchor="mm")
    overview.save(os.path.join(outdir, "panel.png"), optimize=True)
    return boxes


# ---------------------------------------------------------------------------------------------
def signal_flow(outdir):
    """The chain as boxes in three rows, the dry copy's paths below them."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import FancyArrowPatch, FancyBboxPatch

    rows = [
        [("Input", "", "io"), ("Input Adj", "I knob, ±12 dB", "gain"), ("Bias gain", "Bias knob", "gain"),
         ("High pass", "H knob, 20-110 Hz", "filter"), ("Low pass", "L knob, 8-20 kHz", "filter"),
         ("Upsampling", "2x, Ultra Mode 4x\n(at some rates)", "os")],
        [("Tape model", "Tape x Tone:\n1 of 16 networks", "model"), ("Downsampling", "back to the host rate", "os"),
         ("Band limits", "20 Hz / 20 kHz", "filter"), ("Bias shelf", "3 kHz, follows Bias\nand Tape", "filter"),
         ("Headroom", "Ceiling knob:\ncompressor threshold", "dyn"), ("Switch fade", "hides a change\nof model", "gain")],
        [("Bias makeup", "x Bias^-0.7", "gain"), ("+ Enhancer", "dry copy x Enhance\n+ 8 kHz shelf", "filter"),
         ("Output", "Trim knob ±10 dB\n+ model's level trim", "gain"), ("Output Adj", "O knob, ±12 dB", "gain"),
         ("Dry Mix", "host only:\nprocessed / dry", "gain"), ("Spatial", "narrow (X-TALK)\nor wide (AURA)", "filter")],
    ]
    colours = {"io": "#e8e8e8", "gain": "#fde9b8", "filter": "#cfe3f5", "os": "#e3d6f2", "model": "#f6c2b8", "dyn": "#cdebc8"}

    box_w, box_h, gap_x, gap_y = 2.3, 1.15, 0.55, 1.05
    fig_w = len(rows[0]) * (box_w + gap_x) + 0.6
    fig_h = len(rows) * (box_h + gap_y) + 2.4
    fig, ax = plt.subplots(figsize=(fig_w * 0.95, fig_h * 0.95))
    ax.set_xlim(0, fig_w)
    ax.set_ylim(0, fig_h)
    ax.axis("off")

    centres = []
    for r, row in enumerate(rows):
        y = fig_h - 0.9 - r * (box_h + gap_y) - box_h / 2
        for c, (title, note, kind) in enumerate(row):
            x = 0.4 + c * (box_w + gap_x) + box_w / 2
            ax.add_patch(FancyBboxPatch((x - box_w / 2, y - box_h / 2), box_w, box_h, boxstyle="round,pad=0.02,rounding_size=0.12",
                                        facecolor=colours[kind], edgecolor="#333333", linewidth=1.2))
            ax.text(x, y + (0.22 if note else 0), title, ha="center", va="center", fontsize=10.5, weight="bold")
            if note:
                ax.text(x, y - 0.22, note, ha="center", va="center", fontsize=8.2, color="#333333", linespacing=1.05)
            centres.append((x, y))

    def arrow(a, b, style="-|>", colour="#222222", connection="arc3", width=1.4, dashed=False):
        ax.add_patch(FancyArrowPatch(a, b, arrowstyle=style, mutation_scale=14, color=colour, linewidth=width,
                                     connectionstyle=connection, linestyle="--" if dashed else "-"))

    per_row = len(rows[0])
    for i in range(len(centres) - 1):
        (x0, y0), (x1, y1) = centres[i], centres[i + 1]
        if (i + 1) % per_row:
            arrow((x0 + box_w / 2, y0), (x1 - box_w / 2, y1))
        else:
            # From the end of a row down to the start of the next one.
            mid = y0 - box_h / 2 - gap_y / 2
            ax.plot([x0, x0], [y0 - box_h / 2, mid], color="#222222", linewidth=1.4)
            ax.plot([x0, x1], [mid, mid], color="#222222", linewidth=1.4)
            arrow((x1, mid), (x1, y1 + box_h / 2))

    # After Spatial: the Power crossfade, the output and the meter.
    last_x, last_y = centres[-1]
    out_y = last_y - box_h / 2 - 0.75
    arrow((last_x, last_y - box_h / 2), (last_x, out_y + 0.28))
    ax.text(last_x, out_y, "On/Off crossfade -> Output, VU meter", ha="center", va="center", fontsize=9.5, weight="bold",
            bbox=dict(boxstyle="round,pad=0.35", facecolor=colours["io"], edgecolor="#333333"))

    # The dry copy: taken as the block arrives, delayed by the latency, used three times.
    dry_y = out_y - 0.95
    in_x, in_y = centres[0]
    ax.plot([in_x - box_w / 2 - 0.15, in_x - box_w / 2 - 0.15], [in_y, dry_y], color="#7a5c00", linewidth=1.4, linestyle="--")
    ax.plot([in_x - box_w / 2 - 0.15, in_x - box_w / 2], [in_y, in_y], color="#7a5c00", linewidth=1.4, linestyle="--")
    ax.plot([in_x - box_w / 2 - 0.15, last_x], [dry_y, dry_y], color="#7a5c00", linewidth=1.4, linestyle="--")
    ax.text(in_x + 0.2, dry_y + 0.17, "dry copy of the input, delayed by the latency", fontsize=8.5, color="#7a5c00", ha="left")
    for index in (per_row * 2 + 1, per_row * 2 + 4):
        x, y = centres[index]
        arrow((x, dry_y), (x, y - box_h / 2), colour="#7a5c00", dashed=True)
    arrow((last_x, dry_y), (last_x + 0.9, out_y - 0.05), colour="#7a5c00", dashed=True, connection="arc3,rad=0.3")
    ax.text(last_x + 0.95, dry_y + 0.05, "Power off", fontsize=8.5, color="#7a5c00", ha="left")

    ax.text(0.4, fig_h - 0.35, "Varlomo signal flow (each stereo side alike; Spatial works on the pair)", fontsize=12, weight="bold")
    fig.savefig(os.path.join(outdir, "signal-flow.png"), dpi=100, bbox_inches="tight")
    plt.close(fig)


# ---------------------------------------------------------------------------------------------
def measure_tapes(model_tool, tapesim, work, jobs):
    """Frequency response and THD against level of each slot's model and machine at the training rate."""
    rate = int(catalogue.TRAINING_RATE)
    bias = catalogue.DEFAULT_BIAS
    os.makedirs(work, exist_ok=True)
    sine = 10 ** (OPERATING_LEVEL_DB / 20) * np.sqrt(2) * bias
    fr, fr_marks = measurement.tone_steps(FR_FREQS, [sine] * len(FR_FREQS), rate)
    thd, thd_marks = measurement.tone_steps([THD_FREQ] * len(THD_LEVELS), 10 ** (THD_LEVELS / 20) * np.sqrt(2) * bias, rate)
    signals = {"fr": fr, "thd": thd}
    for name, x in signals.items():
        measurement.write_wav(os.path.join(work, f"{name}.wav"), x, rate)

    def one(slot, who):
        d = os.path.join(work, f"slot{slot:02d}", who)
        os.makedirs(d, exist_ok=True)
        for name in signals:
            src, dst = os.path.join(work, f"{name}.wav"), os.path.join(d, f"{name}.wav")
            if who == "model":
                model = os.path.join(ROOT, "resources", "models", catalogue.document_name(slot))
                run([model_tool, "process", "--model", model, src, dst])
            else:
                run(make_material.machine_command(tapesim, slot, rate, src, dst, make_material.MACHINE_RATE))
        out = {name: measurement.read_wav(os.path.join(d, f"{name}.wav")) for name in signals}
        response = []
        for start, length, f in fr_marks:
            a_in = measurement.harmonic_amplitudes(fr, start, length, f, rate, 1)[0]
            a_out = measurement.harmonic_amplitudes(out["fr"], start, length, f, rate, 1)[0]
            response.append(20 * np.log10(max(a_out, 1e-12) / a_in))
        distortion = []
        for start, length, f in thd_marks:
            h = measurement.harmonic_amplitudes(out["thd"], start, length, f, rate, 10)
            distortion.append(100.0 * np.sqrt(np.sum(h[1:] ** 2)) / max(h[0], 1e-12))
        return {"fr_db": np.array(response), "thd_percent": np.array(distortion)}

    results = {s: {} for s in range(1, catalogue.NUM_SLOTS + 1)}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = {pool.submit(one, s, who): (s, who) for s in results for who in ("model", "machine")}
        for future in concurrent.futures.as_completed(futures):
            s, who = futures[future]
            results[s][who] = future.result()
    return rate, results


def relative_to_1k(fr_db):
    return fr_db - np.interp(np.log(1000.0), np.log(FR_FREQS), fr_db)


def tape_plots(rate, results, outdir):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    for key, fname in (("fr_db", "tape-response.png"), ("thd_percent", "tape-distortion.png")):
        fig, axes = plt.subplots(2, 2, figsize=(12, 8.2), sharex=True, sharey=True)
        for tone in range(1, len(catalogue.TONES) + 1):
            ax = axes[(tone - 1) // 2][(tone - 1) % 2]
            for tape in range(1, len(catalogue.TAPES) + 1):
                s = catalogue.slot_of(tape, tone)
                x = FR_FREQS if key == "fr_db" else THD_LEVELS - OPERATING_LEVEL_DB
                model, machine = results[s]["model"][key], results[s]["machine"][key]
                if key == "fr_db":
                    model, machine = relative_to_1k(model), relative_to_1k(machine)
                colour = TAPE_COLOURS[tape - 1]
                ax.plot(x, model, "-", color=colour, linewidth=2.0, label=f"{catalogue.TAPES[tape - 1]} (plug-in's model)")
                ax.plot(x, machine, ":", color=colour, linewidth=1.4, label=f"{catalogue.TAPES[tape - 1]} (reference machine)")
            ax.set_title(f"Tone {catalogue.TONES[tone - 1]}", fontsize=11, weight="bold")
            ax.grid(True, which="both", alpha=0.3)
            if key == "fr_db":
                ax.set_xscale("log")
                ax.set_xlim(20, 20000)
                ax.set_ylim(-15, 5)
                ax.set_xticks([20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000])
                ax.set_xticklabels(["20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"])
                if tone > 2:
                    ax.set_xlabel("frequency (Hz)")
                if tone % 2:
                    ax.set_ylabel("level relative to 1 kHz (dB)")
            else:
                ax.set_yscale("log")
                ax.axvline(0.0, color="#888888", linewidth=1, linestyle="--")
                ax.text(0.5, 0.02, "0 VU", color="#666666", fontsize=8)
                ax.set_xticks(np.arange(-12, 37, 6))
                if tone > 2:
                    ax.set_xlabel("drive: level into the tape over 0 VU (dB)")
                if tone % 2:
                    ax.set_ylabel("total harmonic distortion (%)")
        handles, labels = axes[0][0].get_legend_handles_labels()
        fig.legend(handles, labels, loc="lower center", ncol=4, fontsize=9, frameon=False)
        what = ("Frequency response at 0 VU (-18 dBFS RMS), Bias at its default" if key == "fr_db"
                else f"Distortion of a {THD_FREQ:g} Hz sine against drive")
        fig.suptitle(f"{what}: the tape model alone, at {rate / 1000:g} kHz", fontsize=12)
        fig.tight_layout(rect=(0, 0.07, 1, 0.97))
        fig.savefig(os.path.join(outdir, fname), dpi=90)
        plt.close(fig)


# ---------------------------------------------------------------------------------------------
def number(value, step):
    """A value with at most as many decimals as its step has."""
    decimals = 0 if step >= 1 else max(0, -int(np.floor(np.log10(step) + 1e-9)))
    text = f"{value:.{decimals}f}"
    return text.rstrip("0").rstrip(".") if decimals > 0 else text


UNITS = {"intrimKnob": "dB", "outtrimKnob": "dB", "outPKnob": "dB", "ceilingKnob": "dB", "lpKnob": "Hz", "hpKnob": "Hz",
         "drymixKnob": "%", "driveKnob": "gain factor"}
WINDOW_NAMES = {c["key"]: c["title"] for c in CONTROLS}


def choices(parameter_id):
    """What the whole-number values of the two selectors choose, from the catalogue."""
    names = {"tapeKnob": catalogue.TAPES, "toneKnob": catalogue.TONES}.get(parameter_id)
    return ", ".join(f"{i} {name}" for i, name in enumerate(names, start=1)) if names else ""


def controls_table(facts):
    lines = ["| in the window | host name (ID) | range | unit | step | default |", "|---|---|---|---|---|---|"]
    for p in facts["parameters"]:
        where = WINDOW_NAMES.get(p["id"], "(host only)")
        if p["kind"] == "toggle":
            span, unit, step, default = "off / on", "", "", "on" if p["default"] else "off"
        else:
            span = f"{number(p['minimum'], p['step'])} to {number(p['maximum'], p['step'])}"
            if choices(p["id"]):
                span += f" ({choices(p['id'])})"
            unit = UNITS.get(p["id"], "")
            step = number(p["step"], p["step"])
            default = number(p["hostDefault"], p["step"])
        lines.append(f"| {where} | {p['name']} (`{p['id']}`) | {span} | {unit} | {step} | {default} |")
    return "\n".join(lines)


def control_facts(facts):
    """One line per parameter: range, step and default as the parameter table gives them."""
    out = {}
    for p in facts["parameters"]:
        host = f"Host name \"{p['name']}\" (`{p['id']}`)."
        if p["kind"] == "toggle":
            out[p["id"]] = f"Off or on; default **{'on' if p['default'] else 'off'}**. {host}"
            continue
        unit = UNITS.get(p["id"], "")
        unit = f" {unit}" if unit and unit != "gain factor" else ""
        exact = "" if p["default"] == p["hostDefault"] else f" ({p['default']:.4f} snapped to the step)"
        listing = f" ({choices(p['id'])})" if choices(p["id"]) else ""
        out[p["id"]] = (f"Range **{number(p['minimum'], p['step'])} to {number(p['maximum'], p['step'])}{unit}**{listing} in steps of "
                        f"{number(p['step'], p['step'])}{unit}; default **{number(p['hostDefault'], p['step'])}{unit}**{exact}. {host}")
    return out


def latency_table(facts):
    lines = ["| host rate | latency, Ultra Mode off | latency, Ultra Mode on |", "|---|---|---|"]
    for entry in facts["latency"]:
        rate = entry["rate"]
        cells = []
        for key in ("normal", "ultra"):
            samples = entry[key]
            cells.append(f"{samples} samples ({1000.0 * samples / rate:.2f} ms)")
        lines.append(f"| {rate / 1000:g} kHz | {cells[0]} | {cells[1]} |")
    return "\n".join(lines)


def tape_table(rate, results):
    def at(freq, fr):
        return float(np.interp(np.log(freq), np.log(FR_FREQS), relative_to_1k(fr)))

    def thd_at(level, thd):
        return float(np.interp(level, THD_LEVELS, thd))

    lines = ["| # | Tape | Tone | 50 Hz | 10 kHz | 15 kHz | THD at 0 VU | at +12 dB | at +24 dB |", "|---|---|---|---|---|---|---|---|---|"]
    for s in range(1, catalogue.NUM_SLOTS + 1):
        m = results[s]["model"]
        tape, tone = catalogue.TAPES[catalogue.tape_of(s) - 1], catalogue.TONES[catalogue.tone_of(s) - 1]
        lines.append(f"| {s} | {tape} | {tone} | {at(50, m['fr_db']):+.1f} dB | {at(10000, m['fr_db']):+.1f} dB | "
                     f"{at(15000, m['fr_db']):+.1f} dB | {thd_at(OPERATING_LEVEL_DB, m['thd_percent']):.2f} % | "
                     f"{thd_at(OPERATING_LEVEL_DB + 12, m['thd_percent']):.1f} % | "
                     f"{thd_at(OPERATING_LEVEL_DB + 24, m['thd_percent']):.1f} % |")
    lines.append("")
    lines.append(f"Levels are relative to 1 kHz, THD (1 kHz sine) at a drive over 0 VU; measured on the plug-in's models at "
                 f"{rate / 1000:g} kHz, as in the plots.")
    return "\n".join(lines)


def block_pattern(name):
    return re.compile(rf"(<!-- begin {re.escape(name)} -->\n)(?:(.*?)\n)?(<!-- end {re.escape(name)} -->)", re.S)


def fill_blocks(manual, blocks):
    with open(manual, encoding="utf-8") as f:
        text = f.read()
    for name, body in blocks.items():
        pattern = block_pattern(name)
        if not pattern.search(text):
            sys.exit(f"{manual}: no block {name}")
        text = pattern.sub(lambda m: m.group(1) + body + "\n" + m.group(3), text)
    with open(manual, "w", encoding="utf-8") as f:
        f.write(text)


def stale_blocks(manual, blocks):
    """The names of the blocks whose text in the manual differs from what the plug-in gives now."""
    with open(manual, encoding="utf-8") as f:
        text = f.read()
    stale = []
    for name, body in blocks.items():
        found = block_pattern(name).search(text)
        if found is None or (found.group(2) or "") != body:
            stale.append(name)
    return stale


def parameter_blocks(facts):
    """The blocks made from the parameter table and the latency alone (no model is run for them)."""
    blocks = {"controls": controls_table(facts), "latency": latency_table(facts)}
    blocks.update({f"facts {key}": text for key, text in control_facts(facts).items()})
    return blocks


def main():
    p = argparse.ArgumentParser(description="Makes the manual's pictures and generated tables.")
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--work", default=os.path.join(ROOT, "cache", "manual"))
    p.add_argument("--docs", default=os.path.join(ROOT, "docs"))
    p.add_argument("--check", action="store_true",
                   help="write nothing; fail when the manual's tables of parameters and latency differ from the built plug-in's")
    a = p.parse_args()

    facts_tool = os.path.join(a.build, "bin", "varlomo-manual-facts")
    model_tool = os.path.join(a.build, "bin", "varlomo-model")
    tapesim = os.path.join(a.build, "tools", "tapesim", "tapesim")
    needed = (facts_tool,) if a.check else (facts_tool, model_tool, tapesim)
    missing = [t for t in needed if not os.path.exists(t)]
    if missing:
        sys.exit("build these first: " + ", ".join(os.path.relpath(t, ROOT) for t in missing))

    manual = os.path.join(a.docs, "manual.md")
    if a.check:
        with tempfile.TemporaryDirectory(prefix="varlomo-manual-check-") as work:
            stale = stale_blocks(manual, parameter_blocks(read_facts(facts_tool, work)))
        if stale:
            print(f"{os.path.relpath(manual, ROOT)} is out of date in: {', '.join(stale)}; "
                  "run tools/manual/make_manual_images.py", file=sys.stderr)
            return 1
        print(f"{os.path.relpath(manual, ROOT)}: the tables of parameters and latency are those of the built plug-in")
        return 0

    outdir = os.path.join(a.docs, "manual")
    os.makedirs(outdir, exist_ok=True)
    os.makedirs(a.work, exist_ok=True)

    facts = read_facts(facts_tool, a.work)
    panel_pictures(facts, a.work, outdir)
    signal_flow(outdir)
    rate, results = measure_tapes(model_tool, tapesim, os.path.join(a.work, "tapes"), a.jobs)
    tape_plots(rate, results, outdir)

    blocks = parameter_blocks(facts)
    blocks["tapes"] = tape_table(rate, results)
    if os.path.exists(manual):
        with open(manual, encoding="utf-8") as f:
            text = f.read()
        present = {name for name in blocks if f"<!-- begin {name} -->" in text}
        fill_blocks(manual, {name: body for name, body in blocks.items() if name in present})
        unused = sorted(set(blocks) - present)
        if unused:
            print("blocks not in the manual: " + ", ".join(unused), file=sys.stderr)
    print(f"wrote {os.path.relpath(outdir, ROOT)}/ and the tables of {os.path.relpath(manual, ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

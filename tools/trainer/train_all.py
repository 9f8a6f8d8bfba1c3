#!/usr/bin/python3
"""Trains the sixteen tape models, stages each finished one in the repository, and installs the set.

    tools/trainer/train_all.py [--jobs N] [--fresh] [--commit]     (from the repository root)
    tools/trainer/train_all.py --polish [--jobs N] [--commit]
    tools/trainer/train_all.py --install [--polish] [--keep SLOTS] [--commit]

Needs the material of the reference machines in cache/material (see tools/tapesim) and the trainer
built (build/tools/trainer/varlomo-train, or --trainer PATH). Runs one trainer process per model, as
many at once as --jobs allows (default: all cores but one), each on one thread. The CLN slot of each
tone (1, 5, 9, 13) trains from scratch; after its 20th epoch it hands its best model so far to the
other three slots of the tone, which start from it (a warm start), since the tone's filters are the
slow part to learn.

Resuming: every trainer keeps a checkpoint in cache/training/slotNN/ after each epoch, so an
interrupted run goes on where it stopped when the same command is given again. Everything that
matters is also staged in the repository, in tools/trainer/staged/<run>/: each finished document
(under its name in resources/models/), each start model of a warm start (slotNN_start.json) and
status.json (settings, and per slot its state, epochs, time and validation figures). With --commit
each of them is committed as it comes, so a session that ends mid-run keeps every finished model,
and the next one, even on a machine without cache/training, trains only what is missing (a slot
whose checkpoint is gone starts again; a warm start begins from the staged start model).

--polish runs the second stage (see POLISH) from the staged documents into <staged>/polish; with
--polish-from DIR it goes on from the documents in DIR instead (e.g. resources/models, for a further
polish of an installed set), with --start-from 9=12 slot 9 from slot 12's document. With
--trainer-args '--save-epochs 1' and --choose DIR, once every run is done, each slot's staged document
is the epoch (or the document it went on from) that is best on the validation split rendered at the
quality report's levels (made into DIR when missing; see choose_epoch). --bright DIR trains on the
material with bright songs added to its training split (see BRIGHT_SONGS; made into DIR when missing),
--steady DIR on it with held tones added (see steady_clips) as well, --low DIR with the low held
tones of low_clips added after those, --sub DIR with the infrasonic clips of sub_clips after those.
--install (when all sixteen are staged; --install --polish for the polished set) moves the
documents into resources/models/ (the staged documents and start models leave the staging area,
the status files stay as the record of the run), fits the catalogue's level trims so that pink noise at 0 VU comes out at its input level through the
model and the chain's Bias gains (the same check as the quality report's), sets the catalogue's
trainingRate to the material's rate, and (with --commit) commits all of it in one commit; --keep 6,7
leaves those slots' installed documents in place (their trims are refitted all the same). --fresh
throws the checkpoints and the run's staged files away and starts from scratch.
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.signal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import catalogue  # noqa: E402
from catalogue import document_name  # noqa: E402
from quality_report import pink_noise  # noqa: E402  the report's loudness signal, at HOST_LEVEL_DB

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RUN = "rate88200-drive"  # the staging folder of this set of settings


def seed_of(slot):
    """The slot a warm start begins from: the CLN tape of the same tone; None for the CLN slots."""
    seed = catalogue.slot_of(1, catalogue.tone_of(slot))
    return None if seed == slot else seed


# Settings of every run (see varlomo-train's usage); warm starts begin with a lower learning rate.
# One chunk of 16 segments per batch, so one thread per run: on the same number of cores, more
# updates on smaller batches reach a given loss sooner than fewer updates on larger batches.
COMMON = ["--chunks", "1", "--segment", "49152", "--warmup", "4096", "--window", "2048",
          "--patience", "15", "--lr-patience", "5", "--forget-bias", "8",
          "--loss", "mixed", "--level-floor", "1e-3"]
START_MODEL_EPOCH = 20  # the from-scratch runs hand their best model after this epoch to the warm starts
FROM_SCRATCH = ["--lr", "0.005", "--epochs", "150", "--start-model-epoch", str(START_MODEL_EPOCH)]
WARM_START = ["--lr", "0.002", "--epochs", "100"]
# The polish (--polish): every slot goes on from its staged document with the plain ESR (no
# pre-emphasis, the figure the quality report judges; the pre-emphasis leaves the bass, where most of
# the plain error lies, 16 dB less weight) at a low learning rate, on the same material, for 40 epochs
# whatever the first ones show: the top of the drive range comes after the first ten or so, which
# start worse than the document they go on from.
POLISH = ["--pre-emphasis", "0", "--lr", "0.0005", "--epochs", "40", "--patience", "40"]

HOST_LEVEL_DB = -18.0  # pink noise of the loudness check and the trims, dBFS RMS
CHOICE_TOLERANCE = 0.05  # --choose: no condition may be more than this (relative) worse than the reference
CHOICE_FIRST_EPOCH = 10  # --choose: the epochs before it are still recovering from the start of the polish


def status(work, slot):
    try:
        with open(os.path.join(work, f"slot{slot:02d}", "status.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def commit(paths, message):
    """Commits exactly `paths` (nothing else that is staged); a failure is reported, not fatal."""
    rel = [os.path.relpath(p, ROOT) for p in paths]
    for attempt in range(5):
        add = subprocess.run(["git", "-C", ROOT, "add", "--"] + rel, capture_output=True, text=True)
        done = add.returncode == 0 and subprocess.run(
            ["git", "-C", ROOT, "commit", "-q", "-m", message, "--"] + rel, capture_output=True, text=True).returncode == 0
        if done:
            return True
        time.sleep(1 + attempt)
    print(f"warning: could not commit {', '.join(rel)}", file=sys.stderr, flush=True)
    return False


# ----------------------------------------------------------------------------- level trims

def write_wav(path, x, rate):
    data = np.asarray(x, dtype="<f4").tobytes()
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    header += (3).to_bytes(2, "little") + (1).to_bytes(2, "little") + int(rate).to_bytes(4, "little")
    header += (int(rate) * 4).to_bytes(4, "little") + (4).to_bytes(2, "little") + (32).to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(header + b"data" + len(data).to_bytes(4, "little") + data)


def read_float_wav(path):
    raw = open(path, "rb").read()
    pos = raw.find(b"data")
    return np.frombuffer(raw[pos + 8:], dtype="<f4").astype(np.float64)


def fitted_trims(trainer, documents, rate):
    """Per slot the trim (dB) that brings host pink noise at HOST_LEVEL_DB x Bias -> model ->
    x Bias^-exponent back to HOST_LEVEL_DB, and the loudness the current trim gives."""
    bias = catalogue.DEFAULT_BIAS
    compensation = bias ** -catalogue.BIAS_COMPENSATION_EXPONENT
    with tempfile.TemporaryDirectory() as tmp:
        pink = os.path.join(tmp, "pink.wav")
        write_wav(pink, pink_noise(10.0, rate, np.random.default_rng(18)) * bias, rate)
        out = {}
        for slot, doc in documents.items():
            y = os.path.join(tmp, f"slot{slot:02d}.wav")
            subprocess.run([trainer, "process", "--model", doc, pink, y], check=True, stdout=subprocess.DEVNULL)
            level = 10 * np.log10(np.mean((read_float_wav(y)[int(0.5 * rate):] * compensation) ** 2))
            out[slot] = (HOST_LEVEL_DB - level, level + catalogue.LEVEL_TRIMS_DB[slot - 1])
    return out


def install(a, staged, stages, keep=()):
    """Moves the staged set into resources/models/ with fitted trims and the training rate. The
    staged documents and start models of every stage (`stages`, folders) leave the staging area;
    their status files stay as the record of the run. The slots in `keep` keep their installed
    document (its trim is refitted all the same)."""
    documents = {s: os.path.join(a.resources if s in keep else staged, document_name(s))
                 for s in range(1, catalogue.NUM_SLOTS + 1)}
    missing = [d for d in documents.values() if not os.path.exists(d)]
    if missing:
        sys.exit("not all sixteen are staged: " + ", ".join(os.path.basename(m) for m in missing))
    with open(os.path.join(a.material, "manifest.json")) as f:
        rate = int(json.load(f)["rate"])
    trims = fitted_trims(a.trainer, documents, rate)
    os.makedirs(a.resources, exist_ok=True)
    for s, d in documents.items():
        if s not in keep:
            shutil.copyfile(d, os.path.join(a.resources, document_name(s)))
    # The catalogue is edited line by line so that its layout and every other digit stay as written.
    lines = open(catalogue.PATH, encoding="utf-8").read().split("\n")
    for i, line in enumerate(lines):
        for s in documents:
            if f'"document": "{document_name(s)}"' in line:
                start = line.index('"levelTrimDb": "') + len('"levelTrimDb": "')
                end = line.index('"', start)
                lines[i] = line[:start] + f"{trims[s][0]:.5f}" + line[end:]
        if '"trainingRate": "' in line:
            start = line.index('"trainingRate": "') + len('"trainingRate": "')
            lines[i] = line[:start] + str(rate) + line[line.index('"', start):]
    with open(catalogue.PATH, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    for s in documents:
        print(f"  slot {s:02d}: trim {catalogue.LEVEL_TRIMS_DB[s - 1]:+.5f} -> {trims[s][0]:+.5f} dB "
              f"(with the old trim {trims[s][1]:+.2f} dBFS)")
    removed = [os.path.join(folder, name) for folder in stages for name in os.listdir(folder)
               if name.endswith(".json") and name != "status.json"]
    for path in removed:
        os.remove(path)
    # The record of which slots this stage's documents went to (the quality report reads it).
    status_path = os.path.join(staged, "status.json")
    records = [status_path] if os.path.exists(status_path) else []
    if records:
        with open(status_path) as f:
            record = json.load(f)
        record["installed"] = sorted(s for s in documents if s not in keep)
        with open(status_path, "w") as f:
            json.dump(record, f, indent=1)
            f.write("\n")
    if a.commit:
        kept = f" (slots {', '.join(str(s) for s in sorted(keep))} kept)" if keep else ""
        commit([os.path.join(a.resources, document_name(s)) for s in documents] + [catalogue.PATH] + removed + records,
               f"The tape models of the {'polished ' if a.polish else ''}set trained at {rate} Hz installed{kept}; trims refitted")
    return 0


# ----------------------------------------------------------------------------- bright material

# Songs for --bright: bright, dense, distorted leads and harpsichord over bass and drums, with
# instruments (General MIDI programs, 0-based) and kits that none of the material's splits uses, so
# the validation and test splits stay unheard. (tempo, density, parts) as in make_material.SONGS.
BRIGHT_POOL = dict(piano=[6, 7], guitar=[84, 81, 28, 31], bass=[33, 38], sub=[87, 39], strings=[45, 51],
                   brass=[62, 63], pad=[90, 95], kit=[24, 40], kick=[0])
BRIGHT_SONGS = [(136, 0.9, "kick bass guitar brass"), (108, 0.8, "bass guitar piano strings"),
                (150, 1.0, "kick sub guitar brass pad"), (96, 0.7, "sub guitar piano"),
                (120, 0.9, "bass guitar strings brass"), (84, 0.6, "kick bass guitar pad")]
BRIGHT_SEED = 404
BRIGHT_PEAKS_DB = (-6.0, 24.5)  # network-input peaks of the bright clips: from 0 VU x Bias to the top


def made_from(folder, material):
    """Whether `folder`, material made once from the material in `material`, is there to be used
    again. Made by machines that ran at another rate than `material`'s (its manifest's
    machineRate), it is refused: its targets belong to other machines than the material's."""
    path = os.path.join(folder, "manifest.json")
    if not os.path.exists(path):
        return False
    with open(path) as f:
        made = json.load(f).get("machineRate", 0)
    with open(os.path.join(material, "manifest.json")) as f:
        wanted = json.load(f).get("machineRate", 0)
    if made != wanted:
        sys.exit(f"{folder} was rendered by machines at {made or 'the file rate'} Hz, {material} by machines at "
                 f"{wanted or 'the file rate'} Hz: remove {folder} to render it again")
    return True


def tapesim_tools():
    """tools/tapesim/make_material.py: the material's composer, renderer, band limit, level moves and
    conditions, its WAVE writer and its machines' command line, for the functions that make
    material."""
    sys.path.insert(0, os.path.join(ROOT, "tools", "tapesim"))
    import make_material  # noqa: E402

    return make_material


def run_all(commands, jobs):
    """Runs the commands, `jobs` at a time; the first that fails stops the script."""
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        list(pool.map(lambda cmd: subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL), commands))


def link_relative(target, link):
    """A symbolic link that still points at its target when the folders that hold both move together."""
    os.symlink(os.path.relpath(target, os.path.dirname(os.path.abspath(link))), link)


def add_training_clips(a, folder, tag, make_clips, make_valid_clips=None):
    """`folder`: the material of a.material with the clips of `make_clips` (a function of a temporary
    folder that gives (clip, kind, source, samples at the material's rate, peak dB)) added to its
    training split, each rendered by the machines as the material's were; the other clips and splits
    are links to a.material's. `make_valid_clips` gives held-out clips of the same kind, a split of
    their own (valid-<tag>) that the choice of an epoch judges too. The manifest records the source
    under `tag`. Made once."""
    if made_from(folder, a.material):
        return
    make_material = tapesim_tools()

    with open(os.path.join(a.material, "manifest.json")) as f:
        manifest = json.load(f)
    source = os.path.abspath(a.material)
    for split in manifest["splits"]:
        if split != "train":
            os.makedirs(folder, exist_ok=True)
            if not os.path.exists(os.path.join(folder, split)):
                link_relative(os.path.join(source, split), os.path.join(folder, split))
    names = ["input"] + [f"slot{s:02d}" for s in range(1, catalogue.NUM_SLOTS + 1)]
    for name in names:
        os.makedirs(os.path.join(folder, "train", name), exist_ok=True)
        for clip in os.listdir(os.path.join(source, "train", name)):
            link = os.path.join(folder, "train", name, clip)
            if not os.path.exists(link):
                link_relative(os.path.join(source, "train", name, clip), link)
    entries, jobs = {}, []
    with tempfile.TemporaryDirectory() as tmp:
        for split, clips in (("train", make_clips), (f"valid-{tag}", make_valid_clips)):
            for clip, kind, desc, x, peak in clips(tmp) if clips else ():
                path = os.path.join(folder, split, "input", clip + ".wav")
                make_material.write_wav(path, x, make_material.RATE)
                entries.setdefault(split, []).append({"clip": clip, "kind": kind, "source": desc,
                                                      "duration": len(x) / make_material.RATE,
                                                      "peakDb": round(peak, 2)})
                for s in range(1, catalogue.NUM_SLOTS + 1):
                    out = os.path.join(folder, split, f"slot{s:02d}", clip + ".wav")
                    os.makedirs(os.path.dirname(out), exist_ok=True)
                    jobs.append(make_material.machine_command(a.tapesim, s, make_material.RATE, path, out,
                                                              manifest.get("machineRate", 0)))
    run_all(jobs, a.jobs)
    entries["train"] = manifest["splits"]["train"] + entries.get("train", [])
    manifest["splits"].update(entries)
    manifest[tag] = os.path.relpath(source, ROOT)
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")


def bright_clips(tmp):
    """The bright songs (BRIGHT_SONGS), each cut in two halves, at peaks spread over BRIGHT_PEAKS_DB
    with make_material's level moves."""
    make_material = tapesim_tools()

    make_material.POOLS["bright"], make_material.SONGS["bright"] = BRIGHT_POOL, BRIGHT_SONGS
    rng = np.random.default_rng(BRIGHT_SEED)
    for i in range(len(BRIGHT_SONGS)):
        x, desc = make_material.render_song("bright", i, tmp, rng)
        x = make_material.band_limit(x, make_material.RATE)
        half = len(x) // 2
        for j, part in enumerate((x[:half], x[half:])):
            peak = float(rng.uniform(*BRIGHT_PEAKS_DB))
            part = make_material.set_level(part * make_material.level_envelope(rng, len(part)), ("peak", peak), rng)
            yield f"bright{i + 1:02d}{'ab'[j]}", "music", f"bright song {i + 1}: {desc}", part, peak


# ----------------------------------------------------------------------------- steady tones

# Clips for --steady: held sines, which the music has little of. Quiet tones (network-input peaks
# STEADY_QUIET_DB) at random frequencies, half of them below 120 Hz, where the machines' low cut and
# head bump shape the small-signal response and the music carries little energy; and staircases of
# one sine stepping in level over STEADY_STAIR_DB, up to the top of the drive range, at random
# frequencies from 30 to 300 Hz (half of them) and from 300 Hz to 3 kHz, where the machines' gain
# and harmonics move with the level.
STEADY_SEED = 505
STEADY_QUIET_CLIPS = 4
STEADY_STAIR_CLIPS = 6
STEADY_SECONDS = 3.0
STEADY_QUIET_DB = (-55.0, -25.0)
STEADY_STAIR_DB = (-40.0, 24.5)
STEADY_FADE_SECONDS = 0.004


def held_tones(freqs, peaks_db, lengths, rate):
    """Sines of the given frequencies, peaks (dB) and lengths (samples) one after another, each faded
    in and out over STEADY_FADE_SECONDS (at most half its length) so that the steps do not click."""
    parts = []
    for f, db, n in zip(freqs, peaks_db, lengths):
        fade = min(int(STEADY_FADE_SECONDS * rate), n // 2)
        t = np.arange(n) / rate
        env = np.ones(n)
        ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(fade) / fade)
        env[:fade], env[n - fade:] = ramp, ramp[::-1]
        parts.append(10 ** (db / 20) * env * np.sin(2 * np.pi * f * t))
    return np.concatenate(parts)


def random_tones(make_material, rng, pick_freqs, peak_db):
    """STEADY_SECONDS of held tones of 0.3 to 0.6 s, their frequencies from pick_freqs (rng, count),
    their peaks uniform over peak_db (dB); returns the band-limited samples and the peaks."""
    rate = make_material.RATE
    total = int(STEADY_SECONDS * rate)
    lengths = []
    while sum(lengths) < total:
        lengths.append(min(int(rng.uniform(0.3, 0.6) * rate), total - sum(lengths)))
    freqs = pick_freqs(rng, len(lengths))
    peaks = rng.uniform(*peak_db, len(lengths))
    return make_material.band_limit(held_tones(freqs, peaks, lengths, rate), rate), peaks


def log_uniform(rng, low, high, count):
    return np.exp(rng.uniform(np.log(low), np.log(high), count))


def steady_clips(tmp):
    """The quiet tones and the level staircases of --steady."""
    make_material = tapesim_tools()

    def quiet_freqs(rng, count):
        in_bass = rng.random(count) < 0.5
        return np.where(in_bass, log_uniform(rng, 15.0, 120.0, count), log_uniform(rng, 120.0, 20000.0, count))

    rate = make_material.RATE
    rng = np.random.default_rng(STEADY_SEED)
    total = int(STEADY_SECONDS * rate)
    for k in range(STEADY_QUIET_CLIPS):
        x, peaks = random_tones(make_material, rng, quiet_freqs, STEADY_QUIET_DB)
        yield f"steady{k + 1:02d}_quiet", "synthetic", "quiet held tones", x, float(np.max(peaks))
    for k in range(STEADY_STAIR_CLIPS):
        steps = int(rng.integers(7, 11))
        lengths = [total // steps] * (steps - 1) + [total - (steps - 1) * (total // steps)]
        low, high = (30.0, 300.0) if k < STEADY_STAIR_CLIPS // 2 else (300.0, 3000.0)
        f = float(np.exp(rng.uniform(np.log(low), np.log(high))))
        peaks = np.linspace(*STEADY_STAIR_DB, steps) + rng.uniform(-2.0, 2.0, steps)
        peaks = np.minimum(peaks, make_material.MAX_PEAK_DB)
        x = make_material.band_limit(held_tones([f] * steps, peaks, lengths, rate), rate)
        yield (f"steady{k + 1 + STEADY_QUIET_CLIPS:02d}_stairs", "synthetic", f"a {f:.0f} Hz sine stepping in level",
               x, float(np.max(peaks)))


# Clips for --low: held sines at LOW_HZ, where the machines' low cut is steeper than the models'
# (the music has about 0.05 % of its energy below 25 Hz), at network-input peaks over LOW_DB, in
# the range where the machines are still nearly linear.
LOW_SEED = 606
LOW_CLIPS = 4
LOW_HZ = (12.0, 40.0)
LOW_DB = (-30.0, -6.0)


def low_clips(tmp):
    """The low held tones of --low."""
    make_material = tapesim_tools()
    rng = np.random.default_rng(LOW_SEED)
    for k in range(LOW_CLIPS):
        x, peaks = random_tones(make_material, rng, lambda r, n: log_uniform(r, *LOW_HZ, n), LOW_DB)
        yield f"low{k + 1:02d}_tones", "synthetic", "low held tones", x, float(np.max(peaks))


# Clips for --sub: infrasound, which the material's music has almost none of and recorded music can
# carry much of (a synthesizer score's excerpt had 44 % of its energy below 25 Hz). The FLAT machines
# pass it nearly whole, and a large infrasonic swing moves every machine's bass when driven. Music
# clips of the training split with band-limited noise of SUB_BAND_HZ added at SUB_SHARE of their
# power, at network-input peaks spread over SUB_PEAKS_DB with make_material's level moves. (Lone
# infrasonic sines, which the STUDIO and CASS machines cut by 20 - 37 dB, gave ESRs of 30 - 340 % that
# took over the loss.)
SUB_SEED = 707
SUB_MUSIC_CLIPS = 6
SUB_BAND_HZ = (3.0, 20.0)
SUB_SHARE = (0.1, 0.5)
SUB_PEAKS_DB = (-30.0, 24.5)


def sub_clips(material, split="train"):
    """The clips of --sub, made from the music of one of `material`'s splits (train, or valid for the
    held-out clips that the choice judges, from a seed of their own)."""
    make_material = tapesim_tools()
    rate = make_material.RATE
    rng = np.random.default_rng(SUB_SEED + (split != "train"))
    with open(os.path.join(material, "manifest.json")) as f:
        music = sorted(e["clip"] for e in json.load(f)["splits"][split]
                       if e["kind"] == "music" and not e["clip"].startswith("hot"))
    band = scipy.signal.butter(2, SUB_BAND_HZ, btype="bandpass", fs=rate, output="sos")
    # The peaks spread evenly over the range, each moved by up to a step, so that every level gets some.
    count = min(SUB_MUSIC_CLIPS, len(music))
    step = (SUB_PEAKS_DB[1] - SUB_PEAKS_DB[0]) / count
    peaks = SUB_PEAKS_DB[0] + step * (np.arange(count) + rng.uniform(0.0, 1.0, count))
    for k, (clip, peak) in enumerate(zip(rng.choice(music, count, replace=False), rng.permutation(peaks))):
        x, _ = make_material.read_any_wav(os.path.join(material, split, "input", clip + ".wav"))
        x = x / (np.sqrt(np.mean(x ** 2)) + 1e-12)
        # The noise starts a second early so that the filter has settled.
        sub = scipy.signal.sosfilt(band, rng.standard_normal(len(x) + rate))[rate:]
        share = rng.uniform(*SUB_SHARE)
        x = x + sub * np.sqrt(share / (1.0 - share)) / np.sqrt(np.mean(sub ** 2))
        x = make_material.set_level(x * make_material.level_envelope(rng, len(x)), ("peak", peak), rng)
        yield f"sub{k + 1:02d}_{clip}", "music", f"{clip} with {100 * share:.0f} % infrasound", x, float(peak)


# ----------------------------------------------------------------------------- choosing an epoch

def evaluate_esr(trainer, doc, slot, material, split):
    """The plain pooled ESR of a document on a split (the quality report's figure)."""
    out = subprocess.run([trainer, "evaluate", "--model", doc, "--slot", str(slot), "--material", material,
                          "--split", split, "--pre-emphasis", "0"], check=True, capture_output=True, text=True).stdout
    return float(json.loads(out)["esr"])


def make_choice_material(a):
    """The validation split's clips at each operating point of the quality report by level (the
    conditions of tools/tapesim/make_material.py), rendered by the machines, in a.choose; made once."""
    if made_from(a.choose, a.material):
        return
    make_material = tapesim_tools()

    folder = os.path.join(a.material, "valid", "input")
    clips = [(name[:-4], "", "", read_float_wav(os.path.join(folder, name)))
             for name in sorted(os.listdir(folder)) if name.endswith(".wav")]
    with open(os.path.join(a.material, "manifest.json")) as f:
        manifest = json.load(f)
    rate = int(manifest["rate"])
    jobs = []
    for condition, scaled in make_material.level_condition_inputs(clips).items():
        for name, _, _, x in scaled:
            path = os.path.join(a.choose, condition, "input", name + ".wav")
            make_material.write_wav(path, x, rate)
            for slot in range(1, catalogue.NUM_SLOTS + 1):
                out = os.path.join(a.choose, condition, f"slot{slot:02d}", name + ".wav")
                os.makedirs(os.path.dirname(out), exist_ok=True)
                jobs.append(make_material.machine_command(a.tapesim, slot, rate, path, out,
                                                          manifest.get("machineRate", 0)))
    run_all(jobs, a.jobs)
    with open(os.path.join(a.choose, "manifest.json"), "w") as f:
        json.dump({"rate": rate, "from": "valid", "machineRate": manifest.get("machineRate", 0),
                   "conditions": [c[0] for c in make_material.LEVEL_CONDITIONS]}, f, indent=1)
        f.write("\n")


def choice_conditions(a):
    """(material, split) pairs an epoch is judged on: the validation split as it is and at each level,
    and the held-out clips of the material's added kinds (valid-<tag>)."""
    with open(os.path.join(a.choose, "manifest.json")) as f:
        levels = [(a.choose, c) for c in json.load(f)["conditions"]]
    with open(os.path.join(a.material, "manifest.json")) as f:
        added = [(a.material, split) for split in json.load(f)["splits"] if split.startswith("valid-")]
    return [(a.material, "valid")] + levels + added


def choose_epoch(a, slot, reference, work):
    """Among the epochs a run kept (work/epochs) and `reference` (the document it would replace), the
    one with the least mean log ratio of ESR to the reference's over choice_conditions, among those
    no condition of which is more than CHOICE_TOLERANCE worse than the reference's. Returns the path
    and the record of the choice."""
    conditions = choice_conditions(a)
    folder = os.path.join(work, "epochs")
    candidates = [reference] + [os.path.join(folder, n) for n in sorted(os.listdir(folder))
                                if n.endswith(".json") and int(n[5:8]) >= CHOICE_FIRST_EPOCH]
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        esr = list(pool.map(lambda c: [evaluate_esr(a.trainer, c, slot, m, sp) for m, sp in conditions], candidates))
    base = esr[0]
    best, best_score = 0, 0.0
    for i, e in enumerate(esr[1:], 1):
        ratios = [x / max(b, 1e-12) for x, b in zip(e, base)]
        score = float(np.mean(np.log(ratios)))
        if max(ratios) <= 1.0 + CHOICE_TOLERANCE and score < best_score:
            best, best_score = i, score
    record = {"chosen": "reference" if best == 0 else os.path.basename(candidates[best]),
              "conditions": [sp for _, sp in conditions], "referenceEsr": [round(x, 7) for x in base],
              "chosenEsr": [round(x, 7) for x in esr[best]], "meanLogRatio": round(best_score, 4)}
    return candidates[best], record


# ----------------------------------------------------------------------------- training

def main():
    p = argparse.ArgumentParser(description="Trains the sixteen tape models.")
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 1), help="cores to use")
    p.add_argument("--material", default=os.path.join(ROOT, "cache", "material"))
    p.add_argument("--work", default=os.path.join(ROOT, "cache", "training"))
    p.add_argument("--trainer", default=os.path.join(ROOT, "build", "tools", "trainer", "varlomo-train"))
    p.add_argument("--resources", default=os.path.join(ROOT, "resources", "models"))
    p.add_argument("--staged", default=os.path.join(ROOT, "tools", "trainer", "staged", RUN),
                   help="where finished documents, start models and the status are staged")
    p.add_argument("--slots", default=f"1-{catalogue.NUM_SLOTS}", help="e.g. 1-16 or 1,5,9")
    p.add_argument("--fresh", action="store_true", help="discard checkpoints and staged files, train from scratch")
    p.add_argument("--commit", action="store_true", help="commit each staged file as it comes")
    p.add_argument("--install", action="store_true", help="install the staged set (all sixteen) and stop")
    p.add_argument("--polish", action="store_true",
                   help="the second stage: go on from each staged document (in <staged>/polish, <work>/polish); "
                        "with --install, install the polished set")
    p.add_argument("--polish-from", help="with --polish: the folder of the documents it goes on from "
                                          "(default: the staged folder), e.g. resources/models")
    p.add_argument("--start-from", default="",
                   help="with --polish: slots that go on from another slot's document, e.g. 9=12,10=11")
    p.add_argument("--keep", default="", help="with --install: slots that keep their installed document, e.g. 1,4")
    p.add_argument("--choose", metavar="DIR",
                   help="with --polish, once its runs are done (with --trainer-args '--save-epochs 1'): stage for each "
                        "slot the epoch (or the document it went on from) that is best on the validation split at "
                        "the quality report's levels, rendered into DIR (e.g. cache/material-choice) when missing")
    p.add_argument("--bright", metavar="DIR",
                   help="train on --material with the bright songs added (see BRIGHT_SONGS), made into DIR "
                        "(e.g. cache/material-bright) when missing")
    p.add_argument("--low", metavar="DIR",
                   help="train on the material (after --bright and --steady) with the low held tones of "
                        "low_clips added, made into DIR (e.g. cache/material-low) once")
    p.add_argument("--sub", metavar="DIR",
                   help="train on the material (after --bright, --steady and --low) with the infrasonic clips of "
                        "sub_clips added, made into DIR (e.g. cache/material-sub) once")
    p.add_argument("--steady", metavar="DIR",
                   help="train on --material (with --bright: on the bright material) with held quiet tones and level "
                        "staircases of sines added (see steady_clips), made into DIR (e.g. cache/material-steady) "
                        "when missing")
    p.add_argument("--tapesim", default=os.path.join(ROOT, "build", "tools", "tapesim", "tapesim"))
    p.add_argument("--trainer-args", default="", help="extra options for every trainer run (they win)")
    a = p.parse_args()

    if not os.path.exists(a.trainer):
        sys.exit(f"trainer not found: {a.trainer} (build it, or pass --trainer)")
    if a.bright and not a.install:
        add_training_clips(a, a.bright, "bright", bright_clips)
        a.material = a.bright
    if a.steady and not a.install:
        add_training_clips(a, a.steady, "steady", steady_clips)
        a.material = a.steady
    if a.low and not a.install:
        add_training_clips(a, a.low, "low", low_clips)
        a.material = a.low
    if a.sub and not a.install:
        source = a.material
        add_training_clips(a, a.sub, "sub", lambda tmp: sub_clips(source), lambda tmp: sub_clips(source, "valid"))
        a.material = a.sub
    base_staged = a.staged
    polish_from = os.path.abspath(a.polish_from) if a.polish_from else base_staged
    start_from = {int(k): int(v) for k, v in (x.split("=") for x in a.start_from.split(",") if x)}

    def polish_start(s):
        """The document the polish of slot s goes on from."""
        return os.path.join(polish_from, document_name(start_from.get(s, s)))

    if a.polish:
        a.staged, a.work = os.path.join(a.staged, "polish"), os.path.join(a.work, "polish")
    seed = (lambda s: None) if a.polish else seed_of
    if a.install:
        keep = {int(x) for x in a.keep.split(",") if x}
        return install(a, a.staged, [base_staged] + ([a.staged] if a.polish else []), keep)

    slots = []
    for part in a.slots.split(","):
        lo, _, hi = part.partition("-")
        slots.extend(range(int(lo), int(hi or lo) + 1))
    if a.fresh:
        for s in slots:
            shutil.rmtree(os.path.join(a.work, f"slot{s:02d}"), ignore_errors=True)
            for name in (document_name(s), f"slot{s:02d}_start.json"):
                if os.path.exists(os.path.join(a.staged, name)):
                    os.remove(os.path.join(a.staged, name))
    os.makedirs(a.work, exist_ok=True)
    os.makedirs(a.staged, exist_ok=True)

    status_path = os.path.join(a.staged, "status.json")
    settings = {"common": COMMON, "fromScratch": FROM_SCRATCH, "warmStart": WARM_START} if not a.polish else \
        {"common": COMMON, "polish": POLISH, "from": os.path.relpath(polish_from, ROOT)}
    if a.polish and start_from:
        settings["startFrom"] = {str(k): v for k, v in sorted(start_from.items())}
    settings.update({
                "extra": a.trainer_args.split(), "material": os.path.relpath(a.material, ROOT)})
    try:
        with open(status_path) as f:
            staged_status = json.load(f)
    except (OSError, ValueError):
        staged_status = {}
    if staged_status.get("settings") not in (None, settings) and not a.fresh:
        sys.exit(f"{os.path.relpath(status_path, ROOT)} was written with other settings; use --fresh or --staged")
    staged_status["settings"] = settings
    staged_status.setdefault("slots", {})
    if a.fresh:
        staged_status["slots"] = {}

    def save_status(message=None, extra=()):
        with open(status_path, "w") as f:
            json.dump(staged_status, f, indent=1)
            f.write("\n")
        if a.commit and message:
            commit([status_path] + list(extra), message)

    def staged_document(s):
        return os.path.join(a.staged, document_name(s))

    def staged_start(s):
        return os.path.join(a.staged, f"slot{s:02d}_start.json")

    def finished(s):
        st = staged_status["slots"].get(str(s), {})
        return bool(st.get("finished")) and os.path.exists(staged_document(s))

    def start_model(s):
        """The start model of seed slot s, from its training folder or staged; None if not there yet."""
        for path in (os.path.join(a.work, f"slot{s:02d}", "start.json"), staged_start(s)):
            if os.path.exists(path):
                return path
        return None

    def record(s, st, state):
        staged_status["slots"][str(s)] = {
            "state": state, "finished": state == "finished", "epochs": st.get("epoch"),
            "elapsedSeconds": st.get("elapsed_seconds"), "bestValidLoss": st.get("best_valid_loss"),
            "bestValidEsr": st.get("best_valid_esr"), "warmStartFrom": seed(s) if seed(s) in slots else None}

    def stage_start_model(s):
        src = os.path.join(a.work, f"slot{s:02d}", "start.json")
        if os.path.exists(src) and not os.path.exists(staged_start(s)):
            shutil.copyfile(src, staged_start(s))
            st = status(a.work, s) or {}
            record(s, st, "training")
            save_status(f"Staged start model of slot {s:02d} (epoch {st.get('epoch')})", [staged_start(s)])

    stage = "polished " if a.polish else ""

    # The cassette tones take longest and the flat ones least: the slowest start first, so the last
    # runs to finish are short ones.
    pending = sorted((s for s in slots if not finished(s)), key=lambda s: (-catalogue.tone_of(s), s))
    resumed = any(os.path.exists(os.path.join(a.work, f"slot{s:02d}", "checkpoint.bin")) for s in slots)
    threads_used = {}
    running = {}  # slot -> (process, threads, log file)
    starts = {}  # slot -> the document a run started from
    start = time.time()
    last_report = 0.0
    while pending or running:
        for s, (proc, threads, log) in list(running.items()):
            if proc.poll() is not None:
                log.close()
                del running[s]
                if proc.returncode != 0:
                    sys.exit(f"slot {s} failed (exit {proc.returncode}); see {log.name}")
                st = status(a.work, s) or {}
                if st.get("finished"):
                    # No best.json: no epoch beat the starting point, which is then the result.
                    best = os.path.join(a.work, f"slot{s:02d}", "best.json")
                    shutil.copyfile(best if os.path.exists(best) else starts[s], staged_document(s))
                    if seed(s) is None and not a.polish:
                        stage_start_model(s)
                    record(s, st, "finished")
                    save_status(f"Staged {stage}{document_name(s)}: valid ESR {100 * st.get('best_valid_esr', 0):.3f} %, "
                                f"{st.get('epoch')} epochs", [staged_document(s)])
                state = "done" if st.get("finished") else "paused (run again to go on)"
                print(f"[{time.time() - start:7.0f} s] slot {s:02d} {state}: valid ESR {100 * st.get('best_valid_esr', 0):.3f} %", flush=True)
        for s in running:
            if seed(s) is None and not a.polish:
                stage_start_model(s)

        if a.polish:
            ready = [s for s in pending if os.path.exists(polish_start(s))]
        else:
            ready = [s for s in pending if seed(s) is None or seed(s) not in slots or start_model(seed(s))]
        used = sum(t for _, t, _ in running.values())
        while ready and used < a.jobs:
            s = ready.pop(0)
            pending.remove(s)
            threads = 1
            out = os.path.join(a.work, f"slot{s:02d}")
            os.makedirs(out, exist_ok=True)
            cmd = [a.trainer, "train", "--slot", str(s), "--material", a.material, "--out", out,
                   "--threads", str(threads)] + COMMON
            source = seed(s)
            if a.polish:
                starts[s] = polish_start(s)
                cmd += ["--init", starts[s]] + POLISH
            elif source is not None and source in slots:
                starts[s] = start_model(source)
                cmd += ["--init", starts[s]] + WARM_START
            else:
                cmd += FROM_SCRATCH
            cmd += a.trainer_args.split()
            log = open(os.path.join(out, "log.txt"), "a")
            running[s] = (subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT), threads, log)
            threads_used[s] = threads
            used += threads
            print(f"[{time.time() - start:7.0f} s] slot {s:02d} started on {threads} thread(s)"
                  + (", polish" if a.polish else f", from slot {source:02d}" if "--init" in cmd else ", from scratch"), flush=True)

        if pending and not running and not ready:
            # What is left waits for a from-scratch run that paused (its time limit).
            print("paused: " + ", ".join(f"slot {x:02d}" for x in pending) + " wait for their start model (or, polishing, "
                  "their staged document); run again to go on")
            break

        if time.time() - last_report > 60:
            last_report = time.time()
            parts = []
            for s in sorted(running):
                st = status(a.work, s) or {}
                parts.append(f"{s:02d}:e{st.get('epoch', 0)}/{100 * st.get('best_valid_esr', 0):.2f}%")
            print(f"[{time.time() - start:7.0f} s] running {' '.join(parts)}; waiting {len(pending)}", flush=True)
        time.sleep(2)

    wall = time.time() - start
    unfinished = [s for s in slots if not finished(s)]
    if unfinished:
        print(f"stopped after {wall:.0f} s with {len(unfinished)} model(s) unfinished; run again to go on")
    else:
        print(f"all done in {wall:.0f} s wall time on {a.jobs} core(s); install with --install")
    # Process time of every run (threads x its elapsed time): on a machine with N cores of this speed the
    # sixteen take at most their sum / N.
    summary = {"jobs": a.jobs, "wall_seconds": wall if not resumed else None, "slots": {}}
    for s in slots:
        st = status(a.work, s) or {}
        summary["slots"][str(s)] = {"epochs": st.get("epoch"), "elapsed_seconds": st.get("elapsed_seconds"),
                                    "threads": threads_used.get(s), "best_valid_esr": st.get("best_valid_esr"),
                                    "warm_start_from": seed(s) if seed(s) in slots else None}
    with open(os.path.join(a.work, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
    if threads_used:  # a run that found everything finished keeps the record of the one that trained
        staged_status["run"] = {"jobs": a.jobs, "wallSeconds": round(wall, 1), "resumed": resumed,
                                "processSeconds": round(sum((v["elapsed_seconds"] or 0) * (v["threads"] or 1)
                                                            for v in summary["slots"].values()), 1)}
        save_status("Training status of the staged tape models")
    for s in slots:
        st = status(a.work, s) or {}
        print(f"  {document_name(s)}: valid ESR {100 * st.get('best_valid_esr', 0):.3f} %, "
              f"{st.get('epoch', 0)} epochs, {st.get('elapsed_seconds', 0):.0f} s")

    if a.choose and a.polish and not unfinished:
        make_choice_material(a)
        for s in slots:
            entry = staged_status["slots"][str(s)]
            folder = os.path.join(a.work, f"slot{s:02d}")
            if "choice" in entry or not os.path.isdir(os.path.join(folder, "epochs")):
                continue
            chosen, entry["choice"] = choose_epoch(a, s, os.path.join(polish_from, document_name(s)), folder)
            entry["choice"]["tolerance"] = CHOICE_TOLERANCE
            shutil.copyfile(chosen, staged_document(s))
            save_status(f"Staged {stage}{document_name(s)}: {entry['choice']['chosen']} chosen on the validation "
                        f"split by level", [staged_document(s)])
            print(f"  slot {s:02d}: {entry['choice']['chosen']} (mean log ESR ratio {entry['choice']['meanLogRatio']:+.3f})",
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Renders the training, validation and test material for the tape models.

Sources are generated locally: music composed here as MIDI and rendered with fluidsynth and the
General MIDI sound font, speech from espeak-ng, and synthetic signals. Every clip is band-limited
like the output of the plug-in's 2x oversampler (nothing above 22 kHz), set to a level at the
network's input, and run through the sixteen machines with the tapesim tool.

Layout (relative to the repository root):
  cache/material/<split>/input/<clip>.wav and cache/material/<split>/slotNN/<clip>.wav at 96 kHz
  cache/material-88200/test/... and cache/material-192000/test/... (the test split at other rates)
  cache/material/manifest.json

The splits never share a source: each song, instrument set, voice and synthetic seed belongs to
exactly one split.
"""

import argparse
import concurrent.futures as cf
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import catalogue  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
RATE = 96000
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
REFERENCE_RMS_DB = -18.0 + 20.0 * np.log10(catalogue.DEFAULT_BIAS)  # 0 VU at the network's input
BAND_LIMIT_HZ = 21500.0


# ----------------------------------------------------------------------------- WAVE files

def write_wav(path, x, rate):
    x = np.asarray(x, dtype="<f4")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + x.nbytes) + b"WAVEfmt ")
        f.write(struct.pack("<IHHIIHH", 16, 3, 1, rate, rate * 4, 4, 32))
        f.write(b"data" + struct.pack("<I", x.nbytes) + x.tobytes())


def read_pcm_wav(path):
    with wave.open(path, "rb") as w:
        rate, ch, width, n = w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes()
        raw = w.readframes(n)
    if width == 2:
        x = np.frombuffer(raw, dtype="<i2").astype(np.float64) / 32768.0
    elif width == 4:
        x = np.frombuffer(raw, dtype="<i4").astype(np.float64) / 2147483648.0
    else:
        raise ValueError(f"{path}: {width}-byte samples")
    return x.reshape(-1, ch).mean(axis=1), rate


def read_any_wav(path):
    """Reads PCM or IEEE float WAVE (fluidsynth writes float when asked)."""
    data = open(path, "rb").read()
    pos, fmt, ch, rate, bits = 12, 1, 1, 0, 16
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt, ch, rate = struct.unpack("<HHI", body[:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if fmt == 0xFFFE:
                fmt = struct.unpack("<H", body[24:26])[0]
        elif cid == b"data":
            if fmt == 3:
                x = np.frombuffer(body, dtype="<f4").astype(np.float64)
            elif bits == 16:
                x = np.frombuffer(body, dtype="<i2").astype(np.float64) / 32768.0
            elif bits == 32:
                x = np.frombuffer(body, dtype="<i4").astype(np.float64) / 2147483648.0
            else:
                raise ValueError(path)
            return x.reshape(-1, ch).mean(axis=1), rate
        pos += 8 + size + (size & 1)
    raise ValueError(path)


# ----------------------------------------------------------------------------- MIDI

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def write_midi(path, tempo_bpm, tracks, ppq=480):
    """tracks: list of (channel, program, [(start_beat, dur_beats, note, velocity)], bank)."""
    chunks = []
    meta = b"\x00\xff\x51\x03" + struct.pack(">I", int(60e6 / tempo_bpm))[1:] + b"\x00\xff\x2f\x00"
    chunks.append(b"MTrk" + struct.pack(">I", len(meta)) + meta)
    for channel, program, notes, bank in tracks:
        events = []
        for start, dur, note, vel in notes:
            t0 = int(round(start * ppq))
            t1 = max(t0 + 1, int(round((start + dur) * ppq)))
            events.append((t0, 1, bytes([0x90 | channel, note, vel])))
            events.append((t1, 0, bytes([0x80 | channel, note, 0])))
        events.sort(key=lambda e: (e[0], e[1]))
        body = b""
        if bank:
            body += b"\x00" + bytes([0xB0 | channel, 0, bank])
        body += b"\x00" + bytes([0xC0 | channel, program])
        now = 0
        for t, _, msg in events:
            body += vlq(t - now) + msg
            now = t
        body += b"\x00\xff\x2f\x00"
        chunks.append(b"MTrk" + struct.pack(">I", len(body)) + body)
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), ppq) + b"".join(chunks))


MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


def compose(rng, tempo, beats, density, programs, kit):
    """A short arrangement: drums, bass, piano, guitar, strings, brass and pad over a
    four-chord progression. `density` (0..1) sets how busy the parts are."""
    key = int(rng.integers(0, 12))
    scale = MAJOR if rng.random() < 0.5 else MINOR
    degrees = rng.choice([[0, 5, 3, 4], [0, 3, 4, 0], [5, 3, 0, 4], [0, 4, 5, 3], [1, 4, 0, 0]])
    chord_beats = 4 if density < 0.6 else 2

    def chord(beat):
        d = degrees[int(beat // chord_beats) % 4]
        return [48 + key + scale[(d + i) % 7] + 12 * ((d + i) // 7) for i in (0, 2, 4)]

    tracks = []
    # Drums (channel 10)
    drums = []
    step = 0.5 if density < 0.5 else 0.25
    for i in range(int(beats / step)):
        b = i * step
        if b % 2 == 0 or (density > 0.7 and rng.random() < 0.2):
            drums.append((b, 0.2, 36, int(rng.integers(90, 120))))
        if b % 2 == 1:
            drums.append((b, 0.2, 38, int(rng.integers(85, 118))))
        if rng.random() < 0.4 + 0.6 * density:
            drums.append((b, 0.1, 42 if rng.random() < 0.85 else 46, int(rng.integers(50, 95))))
        if b % 16 == 0:
            drums.append((b, 1.0, 49, 100))
    if rng.random() < 0.5:
        drums += [(beats - 1 + 0.25 * k, 0.2, int(rng.choice([45, 47, 48, 50])), 100) for k in range(4)]
    tracks.append((9, kit, drums, 0))

    parts = []
    if "bass" in programs:
        notes = []
        for i in range(int(beats / (1 if density < 0.5 else 0.5))):
            b = i * (1 if density < 0.5 else 0.5)
            root = chord(b)[0] - 12
            n = root + (7 if rng.random() < 0.25 else 0) + (12 if rng.random() < 0.15 else 0)
            notes.append((b, 0.45 if density > 0.5 else 0.9, n, int(rng.integers(80, 115))))
        parts.append(("bass", notes))
    if "piano" in programs:
        notes = []
        b = 0.0
        while b < beats:
            dur = float(rng.choice([0.5, 1.0, 1.5] if density > 0.5 else [1.0, 2.0]))
            for n in chord(b):
                notes.append((b, dur * 0.9, n + 12, int(rng.integers(55, 100))))
            if rng.random() < density:
                notes.append((b + dur / 2, dur / 2, chord(b)[int(rng.integers(0, 3))] + 24, int(rng.integers(60, 105))))
            b += dur
        parts.append(("piano", notes))
    if "guitar" in programs:
        notes = []
        step = 0.25 if density > 0.6 else 0.5
        for i in range(int(beats / step)):
            b = i * step
            c = chord(b)
            n = c[i % 3] + 12 * (1 + (i // 3) % 2)
            notes.append((b, step * 1.5, n, int(rng.integers(60, 100))))
        parts.append(("guitar", notes))
    if "strings" in programs:
        notes = [(b, chord_beats * 0.98, n + 12, int(rng.integers(55, 90)))
                 for b in np.arange(0, beats, chord_beats) for n in chord(b)]
        parts.append(("strings", notes))
    if "brass" in programs:
        notes = []
        for b in np.arange(0, beats, 2.0):
            if rng.random() < 0.3 + 0.6 * density:
                off = float(rng.choice([0.0, 0.5, 1.5]))
                for n in chord(b)[1:]:
                    notes.append((b + off, 0.3 + 0.4 * rng.random(), n + 12, int(rng.integers(70, 115))))
        parts.append(("brass", notes))
    if "pad" in programs:
        notes = [(b, chord_beats, n, 70) for b in np.arange(0, beats, chord_beats) for n in chord(b)[:2]]
        parts.append(("pad", notes))

    channel = 0
    for name, notes in parts:
        tracks.append((channel, programs[name], notes, 0))
        channel += 1
        if channel == 9:
            channel += 1
    return tracks


# Instrument pools (General MIDI programs, 0-based) and drum kits; each split has its own.
POOLS = {
    "train": dict(piano=[0, 2, 3], guitar=[24, 27, 29], bass=[33, 38, 35], strings=[48, 44],
                  brass=[61, 57], pad=[89, 91], kit=[0, 16, 25]),
    "valid": dict(piano=[4], guitar=[25], bass=[34], strings=[49], brass=[56], pad=[88], kit=[8]),
    "test": dict(piano=[1], guitar=[26, 30], bass=[32], strings=[50], brass=[60], pad=[94], kit=[32]),
}
SONGS = {  # (tempo, density, instruments)
    "train": [(84, 0.3, "bass piano strings pad"), (98, 0.5, "bass guitar brass"),
              (112, 0.7, "bass piano guitar brass"), (126, 0.9, "bass guitar strings"),
              (140, 0.6, "bass piano brass pad"), (164, 0.8, "bass guitar piano strings")],
    "valid": [(104, 0.6, "bass piano guitar brass strings")],
    "test": [(132, 0.7, "bass piano guitar brass pad")],
}
VOICES = {
    "train": [("en-gb+m3", 150, 45), ("en-us+f2", 170, 60), ("de+m5", 140, 35),
              ("es+f4", 160, 55), ("en-gb-scotland+m1", 175, 50)],
    "valid": [("fr-fr+f3", 155, 50)],
    "test": [("it+m7", 160, 40)],
}
TEXTS = {
    "train": ["The quick brown fox jumps over the lazy dog while the tape keeps rolling.",
              "Please check the levels on the meter before we start the next take.",
              "Heute ist das Wetter schön, und wir nehmen noch ein Lied auf.",
              "La cinta magnética guarda el sonido de la sala con todo su carácter.",
              "Six thick thistle sticks, and a sharp shock of sudden silence."],
    "valid": ["Le magnétophone tourne lentement, et la voix reste claire et chaude."],
    "test": ["Il nastro scorre piano, e la musica diventa morbida e rotonda."],
}
SYNTHETIC = {  # kinds per split; the seed differs per split
    "train": ["sweep", "multitone", "noiseburst", "transients", "levelsteps", "sweep_hot"],
    "valid": ["multitone", "noiseburst"],
    "test": ["sweep", "transients"],
}
SPLIT_SEEDS = {"train": 101, "valid": 202, "test": 303}


def band_limit(x, rate):
    sos = signal.butter(12, BAND_LIMIT_HZ, fs=rate, output="sos")
    return signal.sosfiltfilt(sos, x)


def render_song(split, index, tmp, rng):
    tempo, density, names = SONGS[split][index]
    pool = POOLS[split]
    programs = {n: pool[n][(index + k) % len(pool[n])] for k, n in enumerate(names.split())}
    kit = pool["kit"][index % len(pool["kit"])]
    seconds = 8.4
    beats = int(np.ceil(seconds * tempo / 60.0)) + 1
    tracks = compose(rng, tempo, beats, density, programs, kit)
    mid = os.path.join(tmp, f"{split}_song{index}.mid")
    wav = os.path.join(tmp, f"{split}_song{index}.wav")
    write_midi(mid, tempo, tracks)
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-r", "48000", "-T", "wav", "-O", "s16",
                    "-F", wav, SOUND_FONT, mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x, rate = read_any_wav(wav)
    x = signal.resample_poly(x, RATE // rate, 1) if rate != RATE else x
    x = x[: int(seconds * RATE)]
    desc = f"tempo {tempo}, density {density}, " + ", ".join(f"{k} {v}" for k, v in programs.items()) + f", kit {kit}"
    return x, desc


def render_speech(split, index, tmp):
    voice, speed, pitch = VOICES[split][index]
    wav = os.path.join(tmp, f"{split}_speech{index}.wav")
    subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", wav,
                    TEXTS[split][index]], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x, rate = read_pcm_wav(wav)
    g = np.gcd(RATE, rate)
    x = signal.resample_poly(x, RATE // g, rate // g)
    return x[: int(3.5 * RATE)], f"voice {voice}, {speed} wpm, pitch {pitch}"


def synthetic(kind, rng, seconds=3.0):
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    if kind in ("sweep", "sweep_hot"):
        f0, f1 = 20.0, 20000.0
        k = np.log(f1 / f0)
        x = np.sin(2 * np.pi * f0 * seconds / k * (np.exp(t / seconds * k) - 1.0))
        if kind == "sweep_hot":  # a sweep whose level rises by 30 dB
            x *= 10 ** ((t / seconds * 30.0 - 30.0) / 20.0)
    elif kind == "multitone":
        freqs = np.exp(rng.uniform(np.log(30), np.log(16000), 12))
        x = sum(np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi)) / np.sqrt(1 + f / 2000) for f in freqs)
    elif kind == "noiseburst":
        x = np.zeros(n)
        pos = 0
        while pos < n:
            length = int(rng.uniform(0.05, 0.4) * RATE)
            gap = int(rng.uniform(0.02, 0.3) * RATE)
            lo = np.exp(rng.uniform(np.log(40), np.log(4000)))
            hi = min(lo * np.exp(rng.uniform(0.7, 3.0)), 20000.0)
            burst = signal.sosfilt(signal.butter(4, [lo, hi], btype="band", fs=RATE, output="sos"),
                                   rng.standard_normal(length))
            burst *= np.hanning(length) ** 0.3 * 10 ** (rng.uniform(-20, 0) / 20)
            end = min(n, pos + length)
            x[pos:end] = burst[: end - pos]
            pos = end + gap
    elif kind == "transients":
        x = np.zeros(n)
        for _ in range(int(seconds * 6)):
            p = int(rng.uniform(0, n - 0.3 * RATE))
            length = int(0.3 * RATE)
            tt = np.arange(length) / RATE
            f = np.exp(rng.uniform(np.log(50), np.log(8000)))
            env = np.exp(-tt / rng.uniform(0.005, 0.08))
            click = env * (np.sin(2 * np.pi * f * tt) if rng.random() < 0.6 else rng.standard_normal(length))
            x[p:p + length] += click * 10 ** (rng.uniform(-18, 0) / 20)
    elif kind == "levelsteps":  # a 1 kHz and 100 Hz tone pair stepping in level, with silences
        x = np.zeros(n)
        seg = n // 8
        for i in range(8):
            if i % 3 == 2:
                continue
            level = -30.0 + 6.0 * i
            s = slice(i * seg, (i + 1) * seg)
            x[s] = 10 ** (level / 20) * (np.sin(2 * np.pi * 1000 * t[s]) + 0.5 * np.sin(2 * np.pi * 100 * t[s]))
    else:
        raise ValueError(kind)
    return x


def choose_level(rng, kind):
    """RMS level (dBFS at the network's input). Most clips sit around the default drive;
    the rest spread to cover peaks from -40 dBFS to +12 dBFS."""
    if rng.random() < 0.6:
        return ("rms", REFERENCE_RMS_DB + rng.normal(0.0, 4.0))
    return ("peak", rng.uniform(-40.0, 12.0))


def set_level(x, how, rng):
    mode, db = how
    rms = np.sqrt(np.mean(x ** 2)) + 1e-12
    peak = np.max(np.abs(x)) + 1e-12
    g = 10 ** (db / 20) / (rms if mode == "rms" else peak)
    g = min(g, 10 ** (12.0 / 20) / peak)  # peaks stay at or below +12 dBFS
    g = max(g, 10 ** (-40.0 / 20) / peak)  # and at or above -40 dBFS
    return x * g


def build_inputs(tmp):
    """Returns {split: [(clip, kind, source, samples at 96 kHz)]}."""
    out = {}
    for split in ("train", "valid", "test"):
        rng = np.random.default_rng(SPLIT_SEEDS[split])
        clips = []
        for i in range(len(SONGS[split])):
            x, desc = render_song(split, i, tmp, rng)
            half = len(x) // 2
            for j, part in enumerate((x[:half], x[half:])):
                clips.append((f"music{i + 1:02d}{'ab'[j]}", "music", f"song {i + 1}: {desc}", part))
        for i in range(len(VOICES[split])):
            x, desc = render_speech(split, i, tmp)
            clips.append((f"speech{i + 1:02d}", "speech", desc, x))
        for i, kind in enumerate(SYNTHETIC[split]):
            x = synthetic(kind, rng, 3.0 if split == "train" else 2.0)
            clips.append((f"synth{i + 1:02d}_{kind}", "synthetic", kind, x))
        if split == "train":  # silence and near-silence teach the quiescent state
            clips.append(("synth_silence", "synthetic", "silence", np.zeros(int(1.0 * RATE))))
        leveled = []
        for name, kind, desc, x in clips:
            x = band_limit(np.asarray(x, dtype=np.float64), RATE)
            if kind != "synthetic" or desc != "silence":
                x = set_level(x, choose_level(rng, kind), rng)
            leveled.append((name, kind, desc, x))
        out[split] = leveled
    return out


def find_tapesim(path):
    if path:
        return path
    for cand in ["build-tapesim/tapesim", "build/tools/tapesim/tapesim"] + sorted(
            os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "build*", "tools", "tapesim", "tapesim"))):
        p = os.path.join(ROOT, cand)
        if os.path.exists(p):
            return p
    sys.exit("tapesim not found: build it (cmake -S tools/tapesim -B build-tapesim && "
             "cmake --build build-tapesim) or pass --tapesim")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tapesim", help="path of the tapesim executable")
    ap.add_argument("--jobs", type=int, default=4, help="machines run in parallel (default 4)")
    ap.add_argument("--out", default=os.path.join(ROOT, "cache"), help="cache folder (default cache/)")
    args = ap.parse_args()
    tapesim = find_tapesim(args.tapesim)
    t_start = time.time()

    with tempfile.TemporaryDirectory() as tmp:
        inputs = build_inputs(tmp)
    t_inputs = time.time()

    sets = [("material", RATE, ("train", "valid", "test")), ("material-88200", 88200, ("test",)),
            ("material-192000", 192000, ("test",))]
    jobs = []
    for folder, rate, splits in sets:
        base = os.path.join(args.out, folder)
        if os.path.isdir(base):
            shutil.rmtree(base)
        manifest = {"rate": rate, "referenceInputRmsDb": REFERENCE_RMS_DB, "slots": catalogue.NUM_SLOTS, "splits": {}}
        for split in splits:
            entries = []
            for name, kind, desc, x in inputs[split]:
                if rate != RATE:
                    g = np.gcd(rate, RATE)
                    x = band_limit(signal.resample_poly(x, rate // g, RATE // g), rate)
                path = os.path.join(base, split, "input", name + ".wav")
                write_wav(path, x, rate)
                peak = float(np.max(np.abs(x)))
                rms = float(np.sqrt(np.mean(x ** 2)))
                entries.append({"clip": name, "kind": kind, "source": desc, "duration": len(x) / rate,
                                "peakDb": round(20 * np.log10(peak + 1e-12), 2),
                                "rmsDb": round(20 * np.log10(rms + 1e-12), 2)})
                for slot in range(1, catalogue.NUM_SLOTS + 1):
                    jobs.append([tapesim, "--slot", str(slot), "--rate", str(rate), path,
                                 os.path.join(base, split, f"slot{slot:02d}", name + ".wav")])
            manifest["splits"][split] = entries
        with open(os.path.join(base, "manifest.json"), "w") as f:
            json.dump(manifest, f, indent=1)

    for j in jobs:
        os.makedirs(os.path.dirname(j[-1]), exist_ok=True)

    def run(cmd):
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(" ".join(cmd) + ": " + r.stderr)

    # Longest jobs first keeps the workers busy to the end.
    jobs.sort(key=lambda c: -os.path.getsize(c[-2]))
    with cf.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for fut in cf.as_completed([pool.submit(run, j) for j in jobs]):
            fut.result()
    t_end = time.time()

    total = {s: sum(e["duration"] for e in inputs_meta) for s, inputs_meta in
             json.load(open(os.path.join(args.out, "material", "manifest.json")))["splits"].items()}
    mpath = os.path.join(args.out, "material", "manifest.json")
    manifest = json.load(open(mpath))
    manifest["renderSeconds"] = {"inputs": round(t_inputs - t_start, 1), "machines": round(t_end - t_inputs, 1),
                                 "total": round(t_end - t_start, 1), "jobs": args.jobs, "runs": len(jobs)}
    with open(mpath, "w") as f:
        json.dump(manifest, f, indent=1)
    print(f"inputs: {t_inputs - t_start:.1f} s; machines ({len(jobs)} runs, {args.jobs} jobs): "
          f"{t_end - t_inputs:.1f} s; total {t_end - t_start:.1f} s")
    print("audio per split at 96 kHz: " + ", ".join(f"{k} {v:.1f} s" for k, v in total.items()))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Renders the training, validation and test material for the tape models.

Sources are generated locally: music composed here as MIDI and rendered with fluidsynth and the
General MIDI sound font, speech from espeak-ng, and synthetic signals. Every clip is band-limited
like the output of the plug-in's 2x oversampler (nothing above 22 kHz), set to a level at the
network's input, and run through the sixteen machines with the tapesim tool.

Layout (relative to the repository root):
  cache/material/<split>/input/<clip>.wav and cache/material/<split>/slotNN/<clip>.wav at 88.2 kHz,
      the networks' training rate
  cache/material-96000/test/..., cache/material-176400/test/... and cache/material-192000/test/...
      (the test split at the other rates the plug-in runs the models at)
  cache/material-levels/<condition>/{input,slotNN}/<clip>.wav (the test split's clips at fixed host
      levels and settings, for the quality report by level; 88.2 kHz)
  cache/material*/manifest.json

The splits never share a source: each song, instrument set, voice and synthetic seed belongs to
exactly one split.
"""

import argparse
import concurrent.futures as cf
import glob
import json
import math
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
RATE = 88200  # the networks' training rate: every common run rate is a ratio of 1 or more
OTHER_RATES = (96000, 176400, 192000)
# The machines run at the least whole multiple of each file's rate that reaches this (88.2 and 96 kHz
# x 8, 176.4 and 192 kHz x 4): their core steps once per sample, and at 88.2 kHz it was 0.01-1.8 %
# (ESR on music) from where it converges, so material at one rate and another would differ.
MACHINE_RATE = 705600
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
REFERENCE_RMS_DB = -18.0 + 20.0 * np.log10(catalogue.DEFAULT_BIAS)  # 0 VU at the network's input
BAND_LIMIT_HZ = 21500.0
MAX_PEAK_DB = 24.5  # network-input peak of about 16.8: host 0 dBFS x Input Adj +12 dB x Bias 3 and a little more
MIN_PEAK_DB = -45.0
# Conditions of the report by level: (name, host RMS dBFS, Input Adj dB, Bias); the network sees
# host x Input Adj x Bias.
LEVEL_CONDITIONS = (("host-30", -30.0, 0.0, catalogue.DEFAULT_BIAS), ("host-18", -18.0, 0.0, catalogue.DEFAULT_BIAS),
                    ("host-6", -6.0, 0.0, catalogue.DEFAULT_BIAS), ("driven-18", -18.0, 12.0, 3.0))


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
    # Drums (channel 10); "kick" puts a loud kick on every beat (dance music's four to the floor)
    drums = []
    four_on_floor = "kick" in programs
    step = 0.5 if density < 0.5 else 0.25
    for i in range(int(beats / step)):
        b = i * step
        if four_on_floor and b % 1 == 0:
            drums.append((b, 0.25, 35 if rng.random() < 0.5 else 36, int(rng.integers(115, 128))))
        elif b % 2 == 0 or (density > 0.7 and rng.random() < 0.2):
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
    if "sub" in programs:  # a bass line an octave lower (down to about 30 Hz), with slides of octaves
        notes = []
        step = 0.5 if density > 0.5 else 1.0
        for i in range(int(beats / step)):
            b = i * step
            if rng.random() < 0.15:
                continue
            root = chord(b)[0] - 24
            n = root + (12 if rng.random() < 0.3 else 0) + (7 if rng.random() < 0.15 else 0)
            notes.append((b, step * float(rng.choice([0.4, 0.9])), max(n, 23), int(rng.integers(95, 127))))
        parts.append(("sub", notes))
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
    programs = {k: v for k, v in programs.items() if k != "kick"}
    for name, notes in parts:
        tracks.append((channel, programs[name], notes, 0))
        channel += 1
        if channel == 9:
            channel += 1
    return tracks


# Instrument pools (General MIDI programs, 0-based) and drum kits; each split has its own.
POOLS = {
    "train": dict(piano=[0, 2, 3], guitar=[24, 27, 29], bass=[33, 38, 35], sub=[39, 87, 38], strings=[48, 44],
                  brass=[61, 57], pad=[89, 91], kit=[0, 16, 25], kick=[0]),
    "valid": dict(piano=[4], guitar=[25], bass=[34], sub=[36], strings=[49], brass=[56], pad=[88], kit=[8], kick=[0]),
    "test": dict(piano=[1], guitar=[26, 30], bass=[32], sub=[37], strings=[50], brass=[60], pad=[94], kit=[32], kick=[0]),
}
# (tempo, density, instruments); "kick" is a drum pattern, "sub" a bass line an octave lower. The
# bass-heavy, percussive songs (kick, sub, full mixes) give the high crest factors and the lowest
# octave that loud program brings.
SONGS = {
    "train": [(84, 0.3, "bass piano strings pad"), (98, 0.5, "bass guitar brass"),
              (112, 0.7, "bass piano guitar brass"), (126, 0.9, "bass guitar strings"),
              (140, 0.6, "bass piano brass pad"), (164, 0.8, "bass guitar piano strings"),
              (124, 0.8, "kick sub pad"), (92, 0.4, "sub piano"), (128, 1.0, "kick bass sub guitar piano brass strings"),
              (100, 0.6, "kick sub guitar"), (150, 0.9, "bass piano guitar brass strings pad"), (76, 0.3, "kick sub")],
    "valid": [(104, 0.6, "bass piano guitar brass strings"), (120, 0.8, "kick sub piano")],
    "test": [(132, 0.7, "bass piano guitar brass pad"), (118, 0.9, "kick sub guitar strings")],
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
    "train": ["sweep", "multitone", "noiseburst", "transients", "levelsteps", "sweep_hot", "kicks", "bassnotes",
              "levelsteps"],
    "valid": ["multitone", "noiseburst", "kicks"],
    "test": ["sweep", "transients", "bassnotes"],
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
    if rate != RATE:
        g = np.gcd(RATE, rate)
        x = signal.resample_poly(x, RATE // g, rate // g)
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
    elif kind == "levelsteps":  # a tone pair stepping in level over 48 dB, with silences
        x = np.zeros(n)
        seg = n // 10
        f_hi, f_lo = np.exp(rng.uniform(np.log(400), np.log(3000))), np.exp(rng.uniform(np.log(40), np.log(160)))
        for i in range(10):
            if i % 4 == 3:
                continue
            level = -48.0 + 48.0 * i / 9
            s = slice(i * seg, (i + 1) * seg)
            x[s] = 10 ** (level / 20) * (np.sin(2 * np.pi * f_hi * t[s]) + 0.7 * np.sin(2 * np.pi * f_lo * t[s]))
    elif kind == "kicks":  # synthetic bass drums: a falling sine with a click, at varied levels
        x = np.zeros(n)
        pos = 0
        while pos < n:
            length = min(int(0.4 * RATE), n - pos)
            tt = np.arange(length) / RATE
            f0, f1 = rng.uniform(90, 200), rng.uniform(35, 60)
            phase = 2 * np.pi * (f1 * tt + (f0 - f1) * 0.03 * (1 - np.exp(-tt / 0.03)))
            hit = np.sin(phase) * np.exp(-tt / rng.uniform(0.08, 0.3))
            hit[: int(0.002 * RATE)] += rng.standard_normal(int(0.002 * RATE)) * 0.3
            x[pos:pos + length] += hit * 10 ** (rng.uniform(-24, 0) / 20)
            pos += int(rng.uniform(0.15, 0.6) * RATE)
    elif kind == "bassnotes":  # held low notes 25..160 Hz with a few harmonics, levels stepping
        x = np.zeros(n)
        pos = 0
        while pos < n:
            length = min(int(rng.uniform(0.2, 0.7) * RATE), n - pos)
            tt = np.arange(length) / RATE
            f = np.exp(rng.uniform(np.log(25), np.log(160)))
            note = sum(np.sin(2 * np.pi * k * f * tt) / k ** 1.5 for k in (1, 2, 3, 4))
            note *= np.minimum(1.0, tt / 0.01) * np.exp(-tt / rng.uniform(0.3, 2.0))
            x[pos:pos + length] = note * 10 ** (rng.uniform(-30, 0) / 20)
            pos += length
    else:
        raise ValueError(kind)
    return x


def choose_levels(rng, count):
    """Levels at the network's input (dBFS) for `count` clips. A third of the clips sit around the
    default drive (0 VU x the default Bias); the peaks of the rest are spread evenly in dB (one per
    stratum, in random order) over every peak a user can reach, from quiet passages to host 0 dBFS
    peaks x Input Adj +12 dB x Bias 3."""
    at_default = int(round(0.3 * count))
    spread = count - at_default
    low = -33.0
    peaks = low + (np.arange(spread) + rng.uniform(0.0, 1.0, spread)) * (MAX_PEAK_DB - low) / spread
    levels = [("rms", REFERENCE_RMS_DB + rng.normal(0.0, 4.0)) for _ in range(at_default)]
    levels += [("peak", float(p)) for p in peaks]
    return [levels[i] for i in rng.permutation(count)]


def level_envelope(rng, n):
    """A gain (linear) that moves in steps and ramps of up to +-12 dB every 0.25 to 1.2 s, as the
    level moves within a piece of program; half the clips get one."""
    if rng.random() < 0.5:
        return np.ones(n)
    db = np.zeros(n)
    pos, level = 0, 0.0
    while pos < n:
        length = int(rng.uniform(0.25, 1.2) * RATE)
        new = float(rng.uniform(-12.0, 12.0))
        ramp = min(int(rng.uniform(0.0, 0.2) * RATE), length)
        end = min(n, pos + length)
        seg = np.full(end - pos, new)
        r = min(ramp, end - pos)
        seg[:r] = level + (new - level) * np.arange(r) / max(r, 1)
        db[pos:end] = seg
        pos, level = end, new
    return 10 ** (db / 20)


def set_level(x, how, rng):
    mode, db = how
    rms = np.sqrt(np.mean(x ** 2)) + 1e-12
    peak = np.max(np.abs(x)) + 1e-12
    g = 10 ** (db / 20) / (rms if mode == "rms" else peak)
    g = min(g, 10 ** (MAX_PEAK_DB / 20) / peak)  # peaks stay at or below MAX_PEAK_DB
    g = max(g, 10 ** (MIN_PEAK_DB / 20) / peak)  # and at or above MIN_PEAK_DB
    return x * g


HOT_LOW_DB = 18.0  # peaks of the hot clips: 8 to 16.8 at the network's input


# Per split: music clips, synthetic kinds, lowest peak (dBFS) of the music and of the synthetic
# clips. The validation's hot clips sit at the very top, so that the choice of the best epoch hears
# the last few dB of drive.
HOT = {"train": (4, ("sweep", "sweep", "multitone"), HOT_LOW_DB + 3.0, HOT_LOW_DB),
       "valid": (2, ("multitone",), MAX_PEAK_DB - 1.5, MAX_PEAK_DB - 1.5)}


def hot_clips(clips, split):
    """Clips at the top of the drive range, where one clip per stratum leaves little material: music
    of the split again at peaks 8 to 16.8 (with level moves), and driven sweeps and multitones that put
    high frequencies there too. In the validation split they let the choice of the best epoch see
    that range. They draw from a generator of their own, so the other clips keep their levels."""
    rng = np.random.default_rng(SPLIT_SEEDS[split] + 1000)
    music = [c for c in clips if c[1] == "music"]
    count, kinds, music_low, synthetic_low = HOT[split]
    out = []
    for k, i in enumerate(rng.choice(len(music), count, replace=False)):
        name, kind, desc, x = music[int(i)]
        x = set_level(x * level_envelope(rng, len(x)), ("peak", float(rng.uniform(music_low, MAX_PEAK_DB))), rng)
        out.append((f"hot{k + 1:02d}_{name}", kind, desc + ", hot", x))
    for k, kind in enumerate(kinds):
        x = band_limit(synthetic(kind, rng, 3.0), RATE)
        x = set_level(x, ("peak", float(rng.uniform(synthetic_low, MAX_PEAK_DB))), rng)
        out.append((f"hot{k + count + 1:02d}_{kind}", "synthetic", kind + ", hot", x))
    return out


def build_inputs(tmp):
    """Returns {split: [(clip, kind, source, samples at RATE)]}."""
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
        levels = iter(choose_levels(rng, sum(1 for c in clips if c[2] != "silence")))
        for name, kind, desc, x in clips:
            x = band_limit(np.asarray(x, dtype=np.float64), RATE)
            if desc != "silence":
                x = set_level(x * level_envelope(rng, len(x)), next(levels), rng)
            leveled.append((name, kind, desc, x))
        if split in HOT:
            leveled += hot_clips(leveled, split)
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


def machine_command(tapesim, slot, rate, source, target, machine_rate=0):
    """The tapesim command that renders `source` (a WAVE file at `rate`) through the slot's machine
    into `target`. With machine_rate above rate the machine runs at the least whole multiple of
    rate that reaches it (tapesim --oversample), so that the material of every rate comes from
    nearly the same simulation: the machine's core steps once per sample of the rate it runs at."""
    cmd = [tapesim, "--slot", str(slot), "--rate", str(rate)]
    if machine_rate > rate:
        cmd += ["--oversample", str(math.ceil(machine_rate / rate))]
    return cmd + [source, target]


def level_condition_inputs(test_clips):
    """The test split's clips at each condition of the report by level: every clip scaled to the host
    RMS level, then by Input Adj and Bias, as the network sees them."""
    out = {}
    for name, host_db, adjust_db, bias in LEVEL_CONDITIONS:
        gain = 10 ** ((host_db + adjust_db) / 20) * bias
        out[name] = [(clip, kind, desc, x * gain / (np.sqrt(np.mean(x ** 2)) + 1e-12)) for clip, kind, desc, x in test_clips]
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tapesim", help="path of the tapesim executable")
    ap.add_argument("--jobs", type=int, default=4, help="machines run in parallel (default 4)")
    ap.add_argument("--out", default=os.path.join(ROOT, "cache"), help="cache folder (default cache/)")
    ap.add_argument("--machine-rate", type=int, default=MACHINE_RATE,
                    help=f"run the machines at the least whole multiple of each file's rate that reaches this "
                         f"rate (default {MACHINE_RATE}; 0: at the file's own rate)")
    args = ap.parse_args()
    tapesim = find_tapesim(args.tapesim)
    t_start = time.time()

    with tempfile.TemporaryDirectory() as tmp:
        inputs = build_inputs(tmp)
    t_inputs = time.time()

    # (folder, rate, {split or condition: clips}); the level conditions sit as splits of their own.
    sets = [("material", RATE, inputs)]
    sets += [(f"material-{rate}", rate, {"test": inputs["test"]}) for rate in OTHER_RATES]
    sets += [("material-levels", RATE, level_condition_inputs(inputs["test"]))]
    jobs = []
    for folder, rate, splits in sets:
        base = os.path.join(args.out, folder)
        if os.path.isdir(base):
            shutil.rmtree(base)
        manifest = {"rate": rate, "referenceInputRmsDb": REFERENCE_RMS_DB, "slots": catalogue.NUM_SLOTS,
                    "machineRate": args.machine_rate, "splits": {}}
        if folder == "material-levels":
            manifest["conditions"] = {name: {"hostRmsDb": host, "inputAdjDb": adj, "bias": bias}
                                      for name, host, adj, bias in LEVEL_CONDITIONS}
        for split, clips in splits.items():
            entries = []
            for name, kind, desc, x in clips:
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
                    jobs.append(machine_command(tapesim, slot, rate, path,
                                                os.path.join(base, split, f"slot{slot:02d}", name + ".wav"),
                                                args.machine_rate))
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

    mpath = os.path.join(args.out, "material", "manifest.json")
    manifest = json.load(open(mpath))
    total = {s: sum(e["duration"] for e in entries) for s, entries in manifest["splits"].items()}
    peaks = {s: max(e["peakDb"] for e in entries) for s, entries in manifest["splits"].items()}
    manifest["renderSeconds"] = {"inputs": round(t_inputs - t_start, 1), "machines": round(t_end - t_inputs, 1),
                                 "total": round(t_end - t_start, 1), "jobs": args.jobs, "runs": len(jobs)}
    with open(mpath, "w") as f:
        json.dump(manifest, f, indent=1)
    print(f"inputs: {t_inputs - t_start:.1f} s; machines ({len(jobs)} runs, {args.jobs} jobs): "
          f"{t_end - t_inputs:.1f} s; total {t_end - t_start:.1f} s")
    print(f"audio per split at {RATE} Hz: " + ", ".join(f"{k} {v:.1f} s (peak {peaks[k]:+.1f} dBFS)" for k, v in total.items()))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Checks varlomo-model from the outside: the PyTorch oracle's plain model run over the oracle's
input gives the oracle's output (within the kernels' tolerance, for every kernel this processor
runs), each file starts from a cleared state at its own rate, the state delay follows the ratio of
the file's rate to the training rate, and every failure exits non-zero with one line on standard
error.

usage: model_cli_test.py VARLOMO_MODEL FIXTURE_DIR (tests/fixtures/lstm)
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

model_tool, fixtures = sys.argv[1], sys.argv[2]
failures = 0


def report(ok, what, detail=""):
    global failures
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok else f": {detail}"))
    failures += 0 if ok else 1


def floats(path):
    with open(path, "rb") as f:
        data = f.read()
    return list(struct.unpack(f"<{len(data) // 4}f", data))


def write_wav(path, samples, rate):
    data = struct.pack(f"<{len(samples)}f", *samples)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 3, 1,
                         rate, rate * 4, 4, 32, b"data", len(data))
    with open(path, "wb") as f:
        f.write(header + data)


def read_wav(path):
    """(rate, samples) of a mono float file as varlomo-model writes it."""
    with open(path, "rb") as f:
        data = f.read()
    fmt, channels, rate, _, _, bits = struct.unpack("<HHIIHH", data[20:36])
    assert (data[:4], data[8:12], data[36:40]) == (b"RIFF", b"WAVE", b"data"), "not a plain WAVE file"
    assert (fmt, channels, bits) == (3, 1, 32), "not mono 32-bit float"
    return rate, list(struct.unpack(f"<{len(data[44:]) // 4}f", data[44:]))


def error_relative_to_rms(actual, expected):
    rms = math.sqrt(sum(e * e for e in expected) / len(expected))
    return max(abs(a - e) for a, e in zip(actual, expected)) / rms


def run(*args):
    return subprocess.run([model_tool, *args], capture_output=True, text=True)


with tempfile.TemporaryDirectory() as work:
    plain = os.path.join(fixtures, "plain.json")
    signal = floats(os.path.join(fixtures, "input.f32"))
    expected = floats(os.path.join(fixtures, "plain_expected.f32"))
    write_wav(os.path.join(work, "in.wav"), signal, 48000)
    write_wav(os.path.join(work, "in96.wav"), signal, 96000)

    # Each sample twice at 96 kHz: with a training rate of 48 kHz the state delay is 2, and both
    # chains see the oracle's signal.
    write_wav(os.path.join(work, "twice.wav"), [v for v in signal for _ in range(2)], 96000)

    # The same input twice in one call, the second at another rate: each from a cleared state,
    # with the state of the step before.
    for kernel in [[], ["--kernel", "generic"], ["--kernel", "sse2"], ["--kernel", "avx2fma"], ["--kernel", "avx512"]]:
        name = kernel[1] if kernel else "default kernel"
        outs = [os.path.join(work, f"out{k}.wav") for k in range(2)]
        r = run("process", "--model", plain, *kernel, "--no-state-delay", os.path.join(work, "in.wav"), outs[0],
                os.path.join(work, "in96.wav"), outs[1])
        if kernel and r.returncode == 2 and "not available" in r.stderr:
            print(f"skipped: {name} (not available on this processor)")
            continue
        report(r.returncode == 0, f"{name}: runs", r.stderr.strip())
        if r.returncode != 0:
            continue
        for out, rate in zip(outs, (48000, 96000)):
            got_rate, got = read_wav(out)
            report(got_rate == rate, f"{name}: output at the input's rate {rate}", got_rate)
            report(len(got) == len(expected), f"{name}: output as long as the input", len(got))
            if len(got) == len(expected):
                e = error_relative_to_rms(got, expected)
                report(e < 1e-5, f"{name}: matches PyTorch at {rate} Hz", f"error {e:.3g} of the RMS")

    # The state delay: the file's rate over the training rate.
    delay_cases = [
        ("at the training rate", ["--training-rate", "48000"], "in.wav", lambda got: got, True),
        ("at twice the training rate, both chains", ["--training-rate", "48000"], "twice.wav",
         lambda got: got[0::2], True),
        ("at twice the training rate, both chains", ["--training-rate", "48000"], "twice.wav",
         lambda got: got[1::2], True),
        ("at twice the training rate without the delay", ["--training-rate", "48000", "--no-state-delay"],
         "twice.wav", lambda got: got[0::2], False),
        ("at half the training rate", ["--training-rate", "96000"], "in.wav", lambda got: got, False),
    ]
    for what, options, name, pick, matches in delay_cases:
        out = os.path.join(work, "delay.wav")
        r = run("process", "--model", plain, *options, os.path.join(work, name), out)
        report(r.returncode == 0, f"state delay {what}: runs", r.stderr.strip())
        if r.returncode != 0:
            continue
        got = pick(read_wav(out)[1])
        e = error_relative_to_rms(got, expected) if len(got) == len(expected) else math.inf
        report((e < 1e-5) == matches, f"state delay {what}: {'matches' if matches else 'differs from'} PyTorch",
               f"error {e:.3g} of the RMS")

    with open(os.path.join(work, "junk.wav"), "w") as f:
        f.write("not audio")
    in_wav, out_wav = os.path.join(work, "in.wav"), os.path.join(work, "x.wav")
    cases = [
        ("no command", 2, []),
        ("unknown command", 2, ["render", "--model", plain, in_wav, out_wav]),
        ("no model", 2, ["process", in_wav, out_wav]),
        ("an input without an output", 2, ["process", "--model", plain, in_wav]),
        ("unknown option", 2, ["process", "--model", plain, "--rate", "48000", in_wav, out_wav]),
        ("unknown kernel", 2, ["process", "--model", plain, "--kernel", "neon", in_wav, out_wav]),
        ("training rate that is not a number", 2, ["process", "--model", plain, "--training-rate", "fast", in_wav, out_wav]),
        ("training rate of zero", 2, ["process", "--model", plain, "--training-rate", "0", in_wav, out_wav]),
        ("training rate without a value", 2, ["process", "--model", plain, in_wav, out_wav, "--training-rate"]),
        ("missing model", 1, ["process", "--model", os.path.join(work, "none.json"), in_wav, out_wav]),
        ("model that is not a document", 1, ["process", "--model", os.path.join(work, "junk.wav"), in_wav, out_wav]),
        ("conditioned model", 1, ["process", "--model", os.path.join(fixtures, "conditioned.json"), in_wav, out_wav]),
        ("missing input", 1, ["process", "--model", plain, os.path.join(work, "none.wav"), out_wav]),
        ("input that is not a WAVE file", 1, ["process", "--model", plain, os.path.join(work, "junk.wav"), out_wav]),
        ("output that cannot be written", 1, ["process", "--model", plain, in_wav, os.path.join(work, "no", "x.wav")]),
    ]
    for what, status, args in cases:
        r = run(*args)
        lines = r.stderr.strip().splitlines()
        ok = r.returncode == status and ((status == 2 and not args) or len(lines) == 1)
        report(ok, f"{what}: exit {status} with a message", f"exit {r.returncode}, stderr {r.stderr!r}")

sys.exit(1 if failures else 0)

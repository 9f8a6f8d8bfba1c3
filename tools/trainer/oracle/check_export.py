#!/usr/bin/python3
"""Checks that a document written by the trainer loads in PyTorch and runs the same there.

    tools/trainer/oracle/check_export.py path/to/varlomo-train

Trains a few epochs on a small synthetic material folder, loads the exported best.json into a
PyTorch LSTM 1 -> 40 + Linear 40 -> 1 with load_state_dict (strict), and compares PyTorch's output on a
test signal with the trainer's own `process` output: they must agree within 1e-5. Exit code 77 when
PyTorch is not installed (reported as skipped).
"""

import json
import os
import subprocess
import sys
import tempfile

import numpy as np

os.environ.setdefault("OMP_NUM_THREADS", "1")
RATE = 96000


def write_wav(path, samples):
    data = np.asarray(samples, dtype="<f4").tobytes()
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    header += (3).to_bytes(2, "little") + (1).to_bytes(2, "little") + RATE.to_bytes(4, "little")
    header += (RATE * 4).to_bytes(4, "little") + (4).to_bytes(2, "little") + (32).to_bytes(2, "little")
    with open(path, "wb") as f:
        f.write(header + b"data" + len(data).to_bytes(4, "little") + data)


def read_wav(path):
    with open(path, "rb") as f:
        raw = f.read()
    at = raw.index(b"data") + 8
    return np.frombuffer(raw[at:], dtype="<f4")


def signal(rng, n):
    t = np.arange(n)
    level = 0.1 + 0.5 * (0.5 + 0.5 * np.sin(2 * np.pi * t / 5000.0))
    x = level * np.sin(2 * np.pi * 440.0 * t / RATE) + 0.02 * rng.normal(size=n)
    y = np.zeros(n)
    lp = 0.0
    for i in range(n):
        lp += 0.2 * (x[i] - lp)
        y[i] = 0.9 * np.tanh(2.0 * lp)
    return x.astype(np.float32), y.astype(np.float32)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    try:
        import torch
    except ImportError:
        print("PyTorch is not installed")
        return 77
    torch.set_num_threads(1)
    trainer = sys.argv[1]
    rng = np.random.default_rng(4)
    with tempfile.TemporaryDirectory() as tmp:
        for split, length in (("train", 20000), ("valid", 6000)):
            for sub in ("input", "slot01"):
                os.makedirs(os.path.join(tmp, "material", split, sub))
            x, y = signal(rng, length)
            write_wav(os.path.join(tmp, "material", split, "input", "a.wav"), x)
            write_wav(os.path.join(tmp, "material", split, "slot01", "a.wav"), y)
        out = os.path.join(tmp, "run")
        subprocess.run(
            [trainer, "train", "--slot", "1", "--material", os.path.join(tmp, "material"), "--out", out,
             "--chunks", "1", "--segment", "1088", "--warmup", "64", "--window", "256", "--epochs", "4", "--lr", "0.01"],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        document_path = os.path.join(out, "best.json")
        with open(document_path, "rb") as f:
            raw = f.read()
        assert not raw.endswith(b"\n"), "document ends with a newline"
        document = json.loads(raw.decode("ascii"))
        assert list(document) == ["model_data", "state_dict"], list(document)

        rec = torch.nn.LSTM(1, 40)
        lin = torch.nn.Linear(40, 1)
        model = torch.nn.ModuleDict({"rec": rec, "lin": lin})
        state = {k: torch.tensor(v, dtype=torch.float32) for k, v in document["state_dict"].items()}
        model.load_state_dict(state, strict=True)

        x, _ = signal(rng, 30000)
        write_wav(os.path.join(tmp, "in.wav"), x)
        subprocess.run([trainer, "process", "--model", document_path, os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")], check=True)
        ours = read_wav(os.path.join(tmp, "out.wav"))
        with torch.no_grad():
            xt = torch.from_numpy(x).reshape(-1, 1, 1)
            theirs = (lin(rec(xt)[0]) + xt).reshape(-1).numpy()
        worst = float(np.max(np.abs(ours - theirs)))
        change = float(np.max(np.abs(theirs - x)))
        print(f"largest difference trainer - PyTorch: {worst:.3g} (the model changes the signal by up to {change:.3g})")
        if change < 1e-2:
            print("the trained model hardly changes the signal: the comparison would prove nothing")
            return 1
        return 0 if worst < 1e-5 else 1


if __name__ == "__main__":
    sys.exit(main())

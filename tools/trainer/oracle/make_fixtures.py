#!/usr/bin/python3
"""Writes the trainer's test fixtures from PyTorch autograd (the independent reference).

    tools/trainer/oracle/make_fixtures.py   (from the repository root)

Files written to tests/fixtures/trainer/:
  oracle_model.json      a random model in stored form (gate biases split into equal halves)
  oracle_signals.f32     input then target, float32, [step][sequence], 32 sequences
  oracle_gradients.json  loss and gradient of two consecutive windows (state carried), float64
  float_repr.json        float32 bit patterns with Python's repr of the float widened to double
  oracle_model_io.f32    a test signal and oracle_model.json's output for it in PyTorch (float32,
                         loaded with load_state_dict from the document), 8192 samples each

The reference runs in float64; the trainer computes in float32, so the test compares within a
relative tolerance.
"""

import json
import os
import struct
import sys

os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
OUT = os.path.join(ROOT, "tests", "fixtures", "trainer")

HIDDEN = 40
SEQUENCES = 32
WARMUP = 40
WINDOWS = (150, 150)
PRE_EMPHASIS = 0.85
FLOOR = 1e-12

STATE_KEYS = ("rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0", "rec.bias_hh_l0", "lin.weight", "lin.bias")


def stored_form(state):
    document = {
        "model_data": {
            "model": "SimpleRNN",
            "input_size": 1,
            "skip": 1,
            "output_size": 1,
            "unit_type": "LSTM",
            "num_layers": 1,
            "hidden_size": HIDDEN,
            "bias_fl": True,
        },
        "state_dict": {k: np.asarray(state[k], dtype=np.float32).astype(np.float64).tolist() for k in STATE_KEYS},
    }
    return json.dumps(document, separators=(", ", ": "))


def random_model(rng):
    gates = 4 * HIDDEN
    bias = rng.normal(0.0, 0.4, gates).astype(np.float32)
    half = (bias * np.float32(0.5)).astype(np.float32)
    return {
        "rec.weight_ih_l0": rng.normal(0.0, 0.8, (gates, 1)).astype(np.float32),
        "rec.weight_hh_l0": rng.normal(0.0, 0.25, (gates, HIDDEN)).astype(np.float32),
        "rec.bias_ih_l0": half,
        "rec.bias_hh_l0": (bias - half).astype(np.float32),
        "lin.weight": rng.normal(0.0, 0.3, (1, HIDDEN)).astype(np.float32),
        "lin.bias": rng.normal(0.0, 0.05, (1,)).astype(np.float32),
    }


def signals(rng, steps):
    t = np.arange(steps)[:, None]
    freq = rng.uniform(0.002, 0.05, SEQUENCES)[None, :]
    amp = rng.uniform(0.1, 0.9, SEQUENCES)[None, :]
    x = amp * np.sin(2 * np.pi * freq * t + rng.uniform(0, 6.3, SEQUENCES)) + 0.05 * rng.normal(size=(steps, SEQUENCES))
    x = x.astype(np.float32)
    lp = np.zeros_like(x)
    for n in range(1, steps):
        lp[n] = lp[n - 1] + 0.3 * (x[n] - lp[n - 1])
    y = (0.8 * np.tanh(1.7 * lp) + 0.01).astype(np.float32)
    return x, y


def loss_of(yhat, y):
    pe_y = y[1:] - PRE_EMPHASIS * y[:-1]
    pe_yhat = yhat[1:] - PRE_EMPHASIS * yhat[:-1]
    esr = torch.sum((pe_y - pe_yhat) ** 2) / (torch.sum(pe_y**2) + FLOOR)
    dc = torch.mean(torch.mean(y - yhat, dim=0) ** 2) / (torch.mean(y**2) + FLOOR)
    return esr + dc


def main():
    torch.set_num_threads(1)
    rng = np.random.default_rng(20261221)
    os.makedirs(OUT, exist_ok=True)

    state = random_model(rng)
    text = stored_form(state)
    with open(os.path.join(OUT, "oracle_model.json"), "wb") as f:
        f.write(text.encode("ascii"))

    steps = WARMUP + sum(WINDOWS)
    x, y = signals(rng, steps)
    with open(os.path.join(OUT, "oracle_signals.f32"), "wb") as f:
        f.write(x.astype("<f4").tobytes())
        f.write(y.astype("<f4").tobytes())

    rec = torch.nn.LSTM(1, HIDDEN).double()
    lin = torch.nn.Linear(HIDDEN, 1).double()
    with torch.no_grad():
        rec.weight_ih_l0.copy_(torch.from_numpy(state["rec.weight_ih_l0"]))
        rec.weight_hh_l0.copy_(torch.from_numpy(state["rec.weight_hh_l0"]))
        rec.bias_ih_l0.copy_(torch.from_numpy(state["rec.bias_ih_l0"]))
        rec.bias_hh_l0.copy_(torch.from_numpy(state["rec.bias_hh_l0"]))
        lin.weight.copy_(torch.from_numpy(state["lin.weight"]))
        lin.bias.copy_(torch.from_numpy(state["lin.bias"]))

    xt = torch.from_numpy(x.astype(np.float64)).unsqueeze(-1)
    yt = torch.from_numpy(y.astype(np.float64)).unsqueeze(-1)
    with torch.no_grad():
        _, hc = rec(xt[:WARMUP])

    windows = []
    start = WARMUP
    params = [rec.weight_ih_l0, rec.weight_hh_l0, rec.bias_ih_l0, lin.weight, lin.bias]
    for length in WINDOWS:
        xw, yw = xt[start : start + length], yt[start : start + length]
        out, hc_next = rec(xw, hc)
        yhat = lin(out) + xw
        loss = loss_of(yhat, yw)
        grads = torch.autograd.grad(loss, params)
        windows.append(
            {
                "length": length,
                "loss": float(loss),
                "weight_ih": grads[0].reshape(-1).tolist(),
                "weight_hh": grads[1].reshape(-1).tolist(),
                "bias": grads[2].reshape(-1).tolist(),
                "lin_weight": grads[3].reshape(-1).tolist(),
                "lin_bias": grads[4].reshape(-1).tolist(),
            }
        )
        hc = (hc_next[0].detach(), hc_next[1].detach())
        start += length

    with open(os.path.join(OUT, "oracle_gradients.json"), "w") as f:
        json.dump(
            {
                "sequences": SEQUENCES,
                "warmup": WARMUP,
                "pre_emphasis": PRE_EMPHASIS,
                "windows": windows,
            },
            f,
        )

    # Weights of every magnitude, plus the cases where the notation changes.
    values = [0.0, -0.0, 1.0, -2.0, 0.5, 1e-4, 1e-5, 9.999999e-5, 0.0001001, 123456.0, 1e15, 1e16, 3e38,
              1.4e-45, 1.2e-38, 0.1, -0.3, 2.0741290427395143e-06, 16777216.0, 7.0e-3]
    for exponent in range(-12, 5):
        values.extend((rng.uniform(-1, 1, 12) * 10.0**exponent).tolist())
    pairs = []
    for v in values:
        f32 = np.float32(v)
        bits = struct.unpack("<I", struct.pack("<f", f32))[0]
        pairs.append([bits, repr(float(f32))])
    with open(os.path.join(OUT, "float_repr.json"), "w") as f:
        json.dump(pairs, f)
    # The document's output in PyTorch, float32, as the plug-in's loader must reproduce it.
    io_rng = np.random.default_rng(7)
    n = 8192
    t = np.arange(n)
    level = 0.05 + 0.9 * (0.5 + 0.5 * np.sin(2 * np.pi * t / 3000.0))
    signal = (level * np.sin(2 * np.pi * 0.01 * t) + 0.05 * io_rng.normal(size=n)).astype(np.float32)
    with open(os.path.join(OUT, "oracle_model.json"), "rb") as f:
        document = json.loads(f.read().decode("ascii"))
    model = torch.nn.ModuleDict({"rec": torch.nn.LSTM(1, HIDDEN), "lin": torch.nn.Linear(HIDDEN, 1)})
    model.load_state_dict({k: torch.tensor(v, dtype=torch.float32) for k, v in document["state_dict"].items()}, strict=True)
    with torch.no_grad():
        xs = torch.from_numpy(signal).reshape(-1, 1, 1)
        out = (model["lin"](model["rec"](xs)[0]) + xs).reshape(-1).numpy().astype(np.float32)
    with open(os.path.join(OUT, "oracle_model_io.f32"), "wb") as f:
        f.write(signal.astype("<f4").tobytes())
        f.write(out.astype("<f4").tobytes())
    print("fixtures written to", os.path.relpath(OUT, ROOT))
    return 0


if __name__ == "__main__":
    sys.exit(main())

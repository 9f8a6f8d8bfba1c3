"""Writes the LSTM test fixtures: two model documents and the outputs PyTorch gives for them.

Run from the repository root:  /usr/bin/python3 tools/lstm_oracle/make_fixtures.py
Output goes to tests/fixtures/lstm/ (see README.md in this folder).
"""

import json
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import modeldoc  # noqa: E402

HIDDEN = 40
NUM_SAMPLES = 4096
SAMPLE_RATE = 96000.0
PEAK = 4.0

OUT_DIR = os.path.join("tests", "fixtures", "lstm")


class TapeNet(torch.nn.Module):
    """One-layer LSTM, linear output layer and a skip connection from the audio input."""

    def __init__(self, input_size):
        super().__init__()
        self.rec = torch.nn.LSTM(input_size=input_size, hidden_size=HIDDEN, num_layers=1, batch_first=True)
        self.lin = torch.nn.Linear(HIDDEN, 1)

    def forward(self, x):
        h, _ = self.rec(x)
        return self.lin(h) + x[:, :, 0:1]


def realistic_weights(input_size, seed):
    """Weights of the scale a trained tape model has, rounded to float32.

    A handful of entries are made tiny so that the documents also carry numbers
    in scientific notation.
    """
    rng = np.random.default_rng(seed)
    g = 4 * HIDDEN
    w = {
        "rec.weight_ih_l0": rng.normal(0.0, 0.8, (g, input_size)),
        "rec.weight_hh_l0": rng.normal(0.0, 0.25, (g, HIDDEN)),
        "rec.bias_ih_l0": rng.normal(0.0, 0.2, g),
        "rec.bias_hh_l0": rng.normal(0.0, 0.2, g),
        "lin.weight": rng.normal(0.0, 0.3, (1, HIDDEN)),
        "lin.bias": rng.normal(0.0, 0.02, 1),
    }
    # Forget gates lean open, as training tends to leave them.
    w["rec.bias_hh_l0"][HIDDEN : 2 * HIDDEN] += 1.0
    w["rec.weight_hh_l0"][rng.integers(0, g, 8), rng.integers(0, HIDDEN, 8)] = rng.normal(0.0, 3e-6, 8)
    return {k: v.astype(np.float32) for k, v in w.items()}


def test_signal(seed):
    """A logarithmic sine sweep with noise whose level rises to a peak of PEAK."""
    rng = np.random.default_rng(seed)
    t = np.arange(NUM_SAMPLES) / SAMPLE_RATE
    duration = NUM_SAMPLES / SAMPLE_RATE
    f0, f1 = 30.0, 12000.0
    k = np.log(f1 / f0)
    phase = 2.0 * np.pi * f0 * duration / k * (np.exp(t / duration * k) - 1.0)
    envelope = np.geomspace(0.01, 1.0, NUM_SAMPLES)
    x = envelope * (np.sin(phase) + 0.15 * rng.standard_normal(NUM_SAMPLES))
    x *= PEAK / np.max(np.abs(x))
    return x.astype(np.float32)


def conditioned_blocks():
    """Block lengths and control values; a length of 0 only moves the control value."""
    blocks = [
        (1, 0.25), (63, 0.25), (0, 1.0), (200, 1.0), (512, 2.0), (300, 0.5), (1, 1.5), (7, 1.5),
        (0, 0.0), (128, 0.75), (1000, 1.25), (333, 1.25), (256, 0.125), (5, 1.875),
    ]
    used = sum(n for n, _ in blocks)
    blocks.append((NUM_SAMPLES - used, 1.0))
    return [(n, float(np.float32(p))) for n, p in blocks]


def control_sequence(blocks):
    """Per-sample control values: a ramp from the previous block's value when it changes.

    Float32 arithmetic, as the plug-in computes it: step = (param - last) / n,
    value k = last + (k + 1) * step.
    """
    f = np.float32
    last = f(0.0)
    values = []
    for n, param in blocks:
        param = f(param)
        if n > 0:
            if param == last:
                values.extend([param] * n)
            else:
                step = f((param - last) / f(n))
                values.extend(f(last + f(k + 1) * step) for k in range(n))
        last = param
    return np.asarray(values, dtype=np.float32)


def run(weights, input_size, x, dtype):
    net = TapeNet(input_size).to(dtype)
    with torch.no_grad():
        for name, p in net.named_parameters():
            p.copy_(torch.from_numpy(weights[name].astype(np.float64)).to(dtype))
        y = net(torch.from_numpy(x.astype(np.float64)).to(dtype).reshape(1, -1, input_size))
    return y.reshape(-1).double().numpy()


def write_f32(path, values):
    np.asarray(values, dtype="<f4").tofile(path)


def main():
    torch.set_num_threads(1)
    os.makedirs(OUT_DIR, exist_ok=True)

    x = test_signal(seed=7)
    write_f32(os.path.join(OUT_DIR, "input.f32"), x)

    blocks = conditioned_blocks()
    controls = control_sequence(blocks)
    assert controls.shape == x.shape
    with open(os.path.join(OUT_DIR, "conditioned_blocks.json"), "w", encoding="ascii") as f:
        json.dump({"blocks": [[n, p] for n, p in blocks]}, f, separators=(", ", ": "))

    cases = [
        ("plain", 1, realistic_weights(1, seed=11), x.reshape(-1, 1)),
        ("conditioned", 2, realistic_weights(2, seed=12), np.stack([x, controls], axis=1)),
    ]
    for name, input_size, weights, model_input in cases:
        size = modeldoc.write_model_document(weights, os.path.join(OUT_DIR, f"{name}.json"), input_size)
        # The reference runs in double precision on the float32 weights; the
        # float32 run shows how far single precision alone drifts from it.
        expected = run(weights, input_size, model_input, torch.float64)
        single = run(weights, input_size, model_input, torch.float32)
        rms = np.sqrt(np.mean(expected**2))
        write_f32(os.path.join(OUT_DIR, f"{name}_expected.f32"), expected)
        print(
            f"{name}: document {size} bytes, output rms {rms:.4f}, peak {np.max(np.abs(expected)):.4f}, "
            f"torch float32 vs float64 max error / rms {np.max(np.abs(single - expected)) / rms:.2e}"
        )


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Fits the rational tanh of the AVX kernels (models/kernels/LstmKernelsAvx.h) and checks it in float32.

tanh(x) ~ x P(x^2) / Q(x^2), P and Q of degree 4 with P(0) = Q(0) = 1, on [0, 8]: a linear
least-squares fit of x P - tanh(x) Q weighted by 1 / (tanh(x) Q), repeated with the last Q
(Loeb's iteration), which approaches the fit of the relative error. Prints the coefficients as
float32 and the worst relative error of a float32 evaluation on the unit test's sweep (every
997th float up to 20, beyond 8 clamped).

    /usr/bin/python3 tools/lstm_oracle/fit_tanh.py
"""

import numpy as np

DEGREE = 4
CLAMP = 8.0


def fit(iterations=40):
    x = np.concatenate([np.linspace(1e-4, CLAMP, 60000), np.geomspace(1e-6, 1e-2, 2000)])
    t = np.tanh(x)
    u = x * x
    q_previous = np.ones_like(x)
    for _ in range(iterations):
        a = np.concatenate([np.stack([x * u**k for k in range(1, DEGREE + 1)], 1),
                            np.stack([-t * u**k for k in range(1, DEGREE + 1)], 1)], 1)
        weight = 1.0 / (t * q_previous)
        solution, *_ = np.linalg.lstsq(a * weight[:, None], (t - x) * weight, rcond=None)
        p = np.concatenate([[1.0], solution[:DEGREE]])
        q = np.concatenate([[1.0], solution[DEGREE:]])
        q_previous = sum(q[k] * u**k for k in range(DEGREE + 1))
    return np.float32(p), np.float32(q)


def evaluate_float32(p, q, x):
    f = np.float32
    x = np.clip(x.astype(f), f(-CLAMP), f(CLAMP))
    u = x * x
    numerator, denominator = p[-1], q[-1]
    for k in range(DEGREE - 1, -1, -1):
        numerator = numerator * u + p[k]
        denominator = denominator * u + q[k]
    return x * numerator / denominator


def main():
    p, q = fit()
    bits = np.arange(1, 0x41a00000, 997, dtype=np.uint32)  # every 997th float up to 20
    x = bits.view(np.float32)
    reference = np.tanh(x.astype(np.float64))
    error = np.abs(evaluate_float32(p, q, x).astype(np.float64) / reference - 1.0)
    print("P:", ", ".join(repr(float(v)) for v in p))
    print("Q:", ", ".join(repr(float(v)) for v in q))
    print("worst relative error %.3g at %g" % (error.max(), x[error.argmax()]))


if __name__ == "__main__":
    main()

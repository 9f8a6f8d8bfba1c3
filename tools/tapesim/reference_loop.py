#!/usr/bin/python3
"""Reference major loops of the Jiles-Atherton model, for the solver tests.

Integrates the field-domain form dM/dH with SciPy's adaptive Radau method at tight tolerance
along H = 0 -> +Hmax -> -Hmax -> +Hmax and prints the coercivity (|H| where M = 0) and the
remanence (|M| at H = 0) on the descending branch. The numbers are the expected values in
tests/TapeSimTests.cpp.

Usage: /usr/bin/python3 tools/tapesim/reference_loop.py
"""

import numpy as np
from scipy.integrate import solve_ivp

CASES = [  # (name, Ms, a, alpha, k, c, Hmax)
    ("starting point", 3.5e5, 2.2e4, 1.6e-3, 2.7e4, 0.17, 2.0e5),
    ("narrow loop", 3.5e5, 2.2e4, 1.6e-3, 5.0e3, 0.5, 2.0e5),
]


def langevin(x):
    return x / 3 - x ** 3 / 45 if abs(x) < 1e-4 else 1 / np.tanh(x) - 1 / x


def dlangevin(x):
    return 1 / 3 - x ** 2 / 15 if abs(x) < 1e-4 else 1 / x ** 2 - 1 / np.sinh(x) ** 2


def dm_dh(h, m, ms, a, alpha, k, c, delta):
    q = (h + alpha * m) / a
    man = ms * langevin(q)
    dman = ms / a * dlangevin(q)
    diff = man - m
    irr = (1 - c) * diff / ((1 - c) * delta * k - alpha * diff) if delta * diff > 0 else 0.0
    return (irr + c * dman) / (1 - c * alpha * dman)


def branch(m0, h0, h1, p):
    delta = 1.0 if h1 > h0 else -1.0
    sol = solve_ivp(lambda h, m: [dm_dh(h, m[0], *p, delta)], (h0, h1), [m0], method="Radau",
                    rtol=1e-10, atol=1e-6, dense_output=True, max_step=abs(h1 - h0) / 4000)
    return sol


def main():
    for name, ms, a, alpha, k, c, hmax in CASES:
        p = (ms, a, alpha, k, c)
        up = branch(0.0, 0.0, hmax, p)
        down = branch(up.y[0, -1], hmax, -hmax, p)
        mr = float(down.sol(0.0)[0])
        hs = np.linspace(hmax, -hmax, 400001)
        ms_ = down.sol(hs)[0]
        i = np.argmax(ms_ < 0)
        hc = hs[i - 1] + (hs[i] - hs[i - 1]) * ms_[i - 1] / (ms_[i - 1] - ms_[i])
        print(f"{name}: Hc = {abs(hc):.1f} A/m, Mr = {mr:.1f} A/m, M(Hmax) = {up.y[0, -1]:.1f} A/m")


if __name__ == "__main__":
    main()

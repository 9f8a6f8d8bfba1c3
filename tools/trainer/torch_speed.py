#!/usr/bin/python3
"""Training speed of PyTorch against the trainer, on the same network, batch and window.

    tools/trainer/torch_speed.py [--trainer build/tools/trainer/varlomo-train] [--chunks 1]
                                 [--window 4096] [--windows 10]

PyTorch runs with OpenBLAS and one thread (its fastest set-up for this network); the script restarts
itself with the OpenBLAS library first on the library path when it is installed. Both sides train
LSTM 1 -> 40, dense 40 -> 1 with the skip connection, with truncated back-propagation through windows of
--window samples on a batch of 16 x --chunks sequences, the state carried from window to window, Adam
after every window, on noise into a tanh. Prints back-propagated samples per second of each and their
ratio.
"""

import argparse
import os
import re
import subprocess
import sys
import time

OPENBLAS = "/usr/lib/x86_64-linux-gnu/openblas-openmp"


def reexec_with_openblas():
    path = os.environ.get("LD_LIBRARY_PATH", "")
    if os.path.isdir(OPENBLAS) and OPENBLAS not in path.split(":"):
        env = dict(os.environ, LD_LIBRARY_PATH=OPENBLAS + (":" + path if path else ""), OMP_NUM_THREADS="1")
        os.execve(sys.executable, [sys.executable] + sys.argv, env)


def torch_speed(batch, window, windows):
    import torch

    torch.set_num_threads(1)
    torch.manual_seed(1)
    rec = torch.nn.LSTM(1, 40)
    lin = torch.nn.Linear(40, 1)
    opt = torch.optim.Adam(list(rec.parameters()) + list(lin.parameters()), lr=1e-3)
    x = 0.3 * torch.randn(window * (windows + 1), batch, 1)
    y = torch.tanh(1.5 * x)
    hc = (torch.zeros(1, batch, 40), torch.zeros(1, batch, 40))
    start = None
    for w in range(windows + 1):
        if w == 1:
            start = time.perf_counter()
        xw = x[w * window : (w + 1) * window]
        yw = y[w * window : (w + 1) * window]
        out, hc = rec(xw, hc)
        yhat = lin(out) + xw
        pe_y = yw[1:] - 0.85 * yw[:-1]
        pe_p = yhat[1:] - 0.85 * yhat[:-1]
        loss = torch.sum((pe_y - pe_p) ** 2) / (torch.sum(pe_y**2) + 1e-12)
        loss = loss + torch.mean(torch.mean(yw - yhat, 0) ** 2) / (torch.mean(yw**2) + 1e-12)
        opt.zero_grad()
        loss.backward()
        opt.step()
        hc = (hc[0].detach(), hc[1].detach())
    seconds = time.perf_counter() - start
    return windows * window * batch / seconds


def main():
    reexec_with_openblas()
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--trainer", help="varlomo-train executable to compare with")
    p.add_argument("--chunks", type=int, default=1)
    p.add_argument("--window", type=int, default=4096)
    p.add_argument("--windows", type=int, default=10)
    a = p.parse_args()
    batch = 16 * a.chunks

    import torch

    rate = torch_speed(batch, a.window, a.windows)
    blas = "OpenBLAS" if OPENBLAS in os.environ.get("LD_LIBRARY_PATH", "") else "default BLAS"
    print(f"pytorch {torch.__version__} ({blas}, 1 thread): batch {batch}, window {a.window}: {rate:.0f} samples/s")
    if a.trainer:
        out = subprocess.run(
            [a.trainer, "speed", "--threads", "1", "--chunks", str(a.chunks), "--window", str(a.window), "--windows", str(a.windows)],
            check=True,
            capture_output=True,
            text=True,
        ).stdout.strip()
        print(out)
        trainer_rate = float(re.search(r"([0-9.]+) samples/s", out).group(1))
        print(f"ratio trainer / pytorch per core: {trainer_rate / rate:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

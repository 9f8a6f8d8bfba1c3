#!/usr/bin/python3
"""Trains the sixteen tape models and installs them under resources/models/.

    tools/trainer/train_all.py [--jobs N] [--fresh]     (from the repository root)

Needs the material of the reference machines in cache/material (see tools/tapesim) and the trainer
built (build/tools/trainer/varlomo-train, or --trainer PATH). Runs one trainer process per model, as
many at once as --jobs allows (default: all cores but one), each on one thread. The CLN slot of each
tone (1, 5, 9, 13) trains from scratch; after its 20th epoch it hands its best model so far to the
other three slots of the tone, which start from it (a warm start), since the tone's filters are the
slow part to learn.

Every trainer keeps a checkpoint in cache/training/slotNN/ after each epoch, so an interrupted run
resumes where it stopped when the same command is given again; --fresh throws the checkpoints away and
starts from scratch. Each finished model is copied to resources/models/slotNN_<tape>_<tone>.json.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import catalogue  # noqa: E402
from catalogue import document_name  # noqa: E402


def seed_of(slot):
    """The slot a warm start begins from: the CLN tape of the same tone; None for the CLN slots."""
    seed = catalogue.slot_of(1, catalogue.tone_of(slot))
    return None if seed == slot else seed


# Settings of every run (see varlomo-train's usage); warm starts begin with a lower learning rate.
# One chunk of 16 segments per batch, so one thread per run: on the same number of cores, more
# updates on smaller batches reach a given loss sooner than fewer updates on larger batches.
COMMON = ["--chunks", "1", "--segment", "49152", "--warmup", "4096", "--window", "2048",
          "--patience", "15", "--lr-patience", "5", "--forget-bias", "8"]
START_MODEL_EPOCH = 20  # the from-scratch runs hand their best model after this epoch to the warm starts
FROM_SCRATCH = ["--lr", "0.005", "--epochs", "150", "--start-model-epoch", str(START_MODEL_EPOCH)]
WARM_START = ["--lr", "0.002", "--epochs", "100"]


def status(work, slot):
    try:
        with open(os.path.join(work, f"slot{slot:02d}", "status.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    p = argparse.ArgumentParser(description="Trains the sixteen tape models.")
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) - 1), help="cores to use")
    p.add_argument("--material", default=os.path.join(root, "cache", "material"))
    p.add_argument("--work", default=os.path.join(root, "cache", "training"))
    p.add_argument("--trainer", default=os.path.join(root, "build", "tools", "trainer", "varlomo-train"))
    p.add_argument("--resources", default=os.path.join(root, "resources", "models"))
    p.add_argument("--slots", default=f"1-{catalogue.NUM_SLOTS}", help="e.g. 1-16 or 1,5,9")
    p.add_argument("--fresh", action="store_true", help="discard checkpoints and train from scratch")
    p.add_argument("--trainer-args", default="", help="extra options for every trainer run (they win)")
    a = p.parse_args()

    slots = []
    for part in a.slots.split(","):
        lo, _, hi = part.partition("-")
        slots.extend(range(int(lo), int(hi or lo) + 1))
    if not os.path.exists(a.trainer):
        sys.exit(f"trainer not found: {a.trainer} (build it, or pass --trainer)")
    if a.fresh:
        for s in slots:
            shutil.rmtree(os.path.join(a.work, f"slot{s:02d}"), ignore_errors=True)
    os.makedirs(a.work, exist_ok=True)
    os.makedirs(a.resources, exist_ok=True)

    def finished(s):
        st = status(a.work, s)
        return bool(st and st.get("finished"))

    def has_start_model(s):
        return os.path.exists(os.path.join(a.work, f"slot{s:02d}", "start.json"))

    def install(s):
        best = os.path.join(a.work, f"slot{s:02d}", "best.json")
        if os.path.exists(best):
            shutil.copyfile(best, os.path.join(a.resources, document_name(s)))

    pending = [s for s in slots if not finished(s)]
    resumed = any(os.path.exists(os.path.join(a.work, f"slot{s:02d}", "checkpoint.bin")) for s in slots)
    threads_used = {}
    for s in slots:
        if s not in pending:
            install(s)
    running = {}  # slot -> (process, threads, log file)
    start = time.time()
    last_report = 0.0
    while pending or running:
        for s, (proc, threads, log) in list(running.items()):
            if proc.poll() is not None:
                log.close()
                del running[s]
                if proc.returncode != 0:
                    sys.exit(f"slot {s} failed (exit {proc.returncode}); see {log.name}")
                install(s)
                st = status(a.work, s) or {}
                state = "done" if st.get("finished") else "paused (run again to go on)"
                print(f"[{time.time() - start:7.0f} s] slot {s:02d} {state}: valid ESR {100 * st.get('best_valid_esr', 0):.3f} %", flush=True)

        ready = [s for s in pending if seed_of(s) is None or seed_of(s) not in slots or has_start_model(seed_of(s))]
        used = sum(t for _, t, _ in running.values())
        while ready and used < a.jobs:
            s = ready.pop(0)
            pending.remove(s)
            threads = 1
            out = os.path.join(a.work, f"slot{s:02d}")
            os.makedirs(out, exist_ok=True)
            cmd = [a.trainer, "train", "--slot", str(s), "--material", a.material, "--out", out,
                   "--threads", str(threads)] + COMMON
            seed = seed_of(s)
            if seed is not None and seed in slots:
                cmd += ["--init", os.path.join(a.work, f"slot{seed:02d}", "start.json")] + WARM_START
            else:
                cmd += FROM_SCRATCH
            cmd += a.trainer_args.split()
            log = open(os.path.join(out, "log.txt"), "a")
            running[s] = (subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT), threads, log)
            threads_used[s] = threads
            used += threads
            print(f"[{time.time() - start:7.0f} s] slot {s:02d} started on {threads} thread(s)"
                  + (f", from slot {seed:02d}" if "--init" in cmd else ", from scratch"), flush=True)

        if pending and not running and not ready:
            # What is left waits for a from-scratch run that paused (its time limit).
            print("paused: " + ", ".join(f"slot {x:02d}" for x in pending) + " wait for their start model; run again to go on")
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
        print(f"all done in {wall:.0f} s wall time on {a.jobs} core(s)")
    # Process time of every run (threads x its elapsed time): on a machine with N cores of this speed the
    # sixteen take at most their sum / N.
    summary = {"jobs": a.jobs, "wall_seconds": wall if not resumed else None, "slots": {}}
    for s in slots:
        st = status(a.work, s) or {}
        summary["slots"][str(s)] = {"epochs": st.get("epoch"), "elapsed_seconds": st.get("elapsed_seconds"),
                                    "threads": threads_used.get(s), "best_valid_esr": st.get("best_valid_esr"),
                                    "warm_start_from": seed_of(s) if seed_of(s) in slots else None}
    with open(os.path.join(a.work, "summary.json"), "w") as f:
        json.dump(summary, f, indent=1)
    for s in slots:
        st = status(a.work, s) or {}
        print(f"  {document_name(s)}: valid ESR {100 * st.get('best_valid_esr', 0):.3f} %, "
              f"{st.get('epoch', 0)} epochs, {st.get('elapsed_seconds', 0):.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Checks that the Python tools read the tape catalogue (models/catalogue.json) through catalogue.py.

    /usr/bin/python3 tools/common/test_catalogue.py

Every tool that reads the catalogue must load and name the slots as the catalogue does; every
document must exist under resources/models/. The tools run the machines at the material's rate:
the command line they share, material made once from other machines refused, and clips added
to a material rendered for every slot, linked so that the cache can move. Exits 77 (skipped) when numpy, scipy or matplotlib
is missing.
"""

import importlib
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
import catalogue  # noqa: E402

try:
    import matplotlib  # noqa: F401
    import numpy  # noqa: F401
    import scipy  # noqa: F401
except ImportError as e:
    print(f"skipped: {e}")
    sys.exit(77)


def tool(folder, name):
    """Imports tools/<folder>/<name>.py as a module without running it."""
    path = os.path.join(ROOT, "tools", folder)
    if path not in sys.path:
        sys.path.insert(0, path)
    return importlib.import_module(name)


class CatalogueReaders(unittest.TestCase):
    def test_every_slot_has_its_document_and_its_tape_and_tone(self):
        self.assertEqual(catalogue.NUM_SLOTS, len(catalogue.TAPES) * len(catalogue.TONES))
        for slot in range(1, catalogue.NUM_SLOTS + 1):
            tape, tone = catalogue.tape_of(slot), catalogue.tone_of(slot)
            self.assertEqual(catalogue.slot_of(tape, tone), slot)
            name = catalogue.document_name(slot)
            self.assertEqual(name, f"slot{slot:02d}_{catalogue.TAPES[tape - 1].lower()}_"
                                   f"{catalogue.TONES[tone - 1].lower()}.json")
            self.assertTrue(os.path.isfile(os.path.join(ROOT, "resources", "models", name)), name)
            self.assertEqual(catalogue.label(slot), f"{catalogue.TONES[tone - 1]} {catalogue.TAPES[tape - 1]}")

    def test_every_tool_loads_with_the_catalogue(self):
        for folder, name in (("trainer", "train_all"), ("trainer", "quality_report"),
                             ("tapesim", "make_material"), ("tapesim", "make_report")):
            with self.subTest(tool=name):
                self.assertTrue(callable(tool(folder, name).main))

    def test_tools_name_the_slots_as_the_catalogue(self):
        train_all = tool("trainer", "train_all")
        quality_report = tool("trainer", "quality_report")
        make_report = tool("tapesim", "make_report")
        slots = range(1, catalogue.NUM_SLOTS + 1)
        self.assertEqual([train_all.document_name(s) for s in slots], list(catalogue.DOCUMENTS))
        self.assertEqual([quality_report.document_name(s) for s in slots], list(catalogue.DOCUMENTS))
        self.assertEqual([quality_report.label(s) for s in slots], [catalogue.label(s) for s in slots])
        self.assertEqual((tuple(make_report.TONES), tuple(make_report.TAPES)), (catalogue.TONES, catalogue.TAPES))
        # Warm starts begin from the first tape of the same tone.
        self.assertEqual([train_all.seed_of(s) for s in slots],
                         [None if catalogue.tape_of(s) == 1 else catalogue.slot_of(1, catalogue.tone_of(s)) for s in slots])


class MaterialOfTheMachines(unittest.TestCase):
    def test_every_rate_runs_the_machines_at_or_above_the_machine_rate(self):
        make_material = tool("tapesim", "make_material")
        for rate, factor in ((88200, 8), (96000, 8), (176400, 4), (192000, 4), (705600, None)):
            with self.subTest(rate=rate):
                cmd = make_material.machine_command("tapesim", 16, rate, "in.wav", "out.wav", make_material.MACHINE_RATE)
                self.assertEqual(cmd[-2:], ["in.wav", "out.wav"])
                self.assertEqual(cmd[cmd.index("--oversample") + 1] if "--oversample" in cmd else None,
                                 None if factor is None else str(factor))
        self.assertNotIn("--oversample", make_material.machine_command("tapesim", 16, 88200, "a", "b", 0))

    def test_material_made_once_is_used_again_only_from_the_same_machines(self):
        train_all = tool("trainer", "train_all")
        with tempfile.TemporaryDirectory() as tmp:
            material, made = os.path.join(tmp, "material"), os.path.join(tmp, "made")
            os.makedirs(material)
            os.makedirs(made)
            with open(os.path.join(material, "manifest.json"), "w") as f:
                json.dump({"rate": 88200, "machineRate": 705600}, f)
            self.assertFalse(train_all.made_from(made, material))
            for recorded, used in (({"machineRate": 705600}, True), ({"machineRate": 0}, False), ({}, False)):
                with self.subTest(recorded=recorded):
                    with open(os.path.join(made, "manifest.json"), "w") as f:
                        json.dump(recorded, f)
                    if used:
                        self.assertTrue(train_all.made_from(made, material))
                    else:
                        with self.assertRaises(SystemExit):
                            train_all.made_from(made, material)

    def test_added_clips_are_rendered_for_every_slot_and_their_links_survive_a_move(self):
        train_all = tool("trainer", "train_all")
        make_material = tool("tapesim", "make_material")
        slots = [f"slot{s:02d}" for s in range(1, catalogue.NUM_SLOTS + 1)]
        with tempfile.TemporaryDirectory() as tmp:
            cache = os.path.join(tmp, "cache")
            material = os.path.join(cache, "material")
            for split in ("train", "valid"):
                for name in ["input"] + slots:
                    os.makedirs(os.path.join(material, split, name))
                    make_material.write_wav(os.path.join(material, split, name, "a.wav"), [0.5, -0.5], 88200)
            with open(os.path.join(material, "manifest.json"), "w") as f:
                json.dump({"rate": 88200, "machineRate": 705600, "splits": {"train": [{"clip": "a"}], "valid": []}}, f)
            # A machine that copies its input: the command's last two arguments are the files.
            machine = os.path.join(tmp, "machine")
            with open(machine, "w") as f:
                f.write('#!/bin/sh\nfor a in "$@"; do from=$to; to=$a; done\ncp "$from" "$to"\n')
            os.chmod(machine, 0o755)
            a = type("Args", (), {"material": material, "tapesim": machine, "jobs": 2})()
            added = os.path.join(cache, "material-added")
            train_all.add_training_clips(a, added, "added", lambda _: [("b", "synthetic", "a test", [0.25, 0.125], -12.0)])

            moved = os.path.join(tmp, "moved")
            os.rename(cache, moved)
            base = os.path.join(moved, "material-added")
            with open(os.path.join(base, "manifest.json")) as f:
                manifest = json.load(f)
            self.assertEqual([e["clip"] for e in manifest["splits"]["train"]], ["a", "b"])
            self.assertEqual(manifest["machineRate"], 705600)
            for name in ["input"] + slots:
                with self.subTest(name=name):
                    for clip, expected in (("a", [0.5, -0.5]), ("b", [0.25, 0.125])):
                        x = train_all.read_float_wav(os.path.join(base, "train", name, clip + ".wav"))
                        self.assertEqual(list(x), expected)
                    self.assertTrue(os.path.exists(os.path.join(base, "valid", name, "a.wav")))


class TrainingTimeVerdict(unittest.TestCase):
    @staticmethod
    def stages(further_minutes, installed):
        """A base and a polish stage of 10 and 5 min for slots 1 and 2, and one further stage."""
        runs = lambda m: {"slots": {"1": {"elapsedSeconds": 60 * m[0]}, "2": {"elapsedSeconds": 60 * m[1]}}}
        training = runs((10, 10))
        training["polish"] = runs((5, 5))
        training["further"] = [dict(runs(further_minutes), installed=installed)]
        return training

    def test_only_the_stages_that_installed_a_slot_count_for_it(self):
        quality_report = tool("trainer", "quality_report")
        for installed, expected in (([1], {1: 35.0, 2: 15.0}), ([1, 2], {1: 35.0, 2: 55.0}), ([], {1: 15.0, 2: 15.0})):
            with self.subTest(installed=installed):
                self.assertEqual(quality_report.installed_run_minutes(self.stages((20, 40), installed)), expected)

    def test_the_verdict_is_bound_by_the_longest_slot_or_by_the_sum_over_the_cores(self):
        quality_report = tool("trainer", "quality_report")
        for further, verdict, bounds in (((5, 5), "met", "20 min on 15 cores and 20 min on 2 cores"),
                                         ((20, 0), "missed", "35 min on 15 cores and 35 min on 2 cores"),
                                         ((400, 0), "missed", "415 min on 15 cores and 415 min on 2 cores")):
            with self.subTest(further=further):
                line = quality_report.training_time_line(self.stages(further, [1]))
                self.assertIn(f": {verdict}.", line)
                self.assertIn(f"at least {bounds},", line)
        many = {"slots": {str(s): {"elapsedSeconds": 60 * 25} for s in range(1, 17)}}
        line = quality_report.training_time_line(many)
        self.assertIn("at least 27 min on 15 cores and 200 min on 2 cores", line)
        self.assertIn(": missed.", line)
        self.assertIsNone(quality_report.training_time_line({"slots": {}}))


if __name__ == "__main__":
    unittest.main()

"""The tape catalogue (models/catalogue.json) for the Python tools.

    import catalogue   # with tools/common on sys.path

Tapes and tones are numbered from 1, slots from 1 to NUM_SLOTS (slot = number of tapes x (tone - 1)
+ tape). The numbers are the doubles that the C++ compiler makes of the same digits.
"""

import json
import os

PATH = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "models", "catalogue.json"))

with open(PATH, encoding="utf-8") as _file:
    _catalogue = json.load(_file)

TAPES = tuple(_catalogue["tapes"])                        # "CLN", "WRM", ...
TONES = tuple(_catalogue["tones"])                        # "FLAT", "MASTER", ...
DOCUMENTS = tuple(s["document"] for s in _catalogue["slots"])
LEVEL_TRIMS_DB = tuple(float(s["levelTrimDb"]) for s in _catalogue["slots"])
DEFAULT_BIAS = float(_catalogue["defaultBias"])
BIAS_COMPENSATION_EXPONENT = float(_catalogue["biasCompensationExponent"])  # output x Bias^-exponent
TRAINING_RATE = float(_catalogue["trainingRate"])         # Hz, the rate the documents were trained at
NUM_SLOTS = len(DOCUMENTS)

if NUM_SLOTS != len(TAPES) * len(TONES):
    raise ValueError(f"{PATH}: {NUM_SLOTS} slots for {len(TAPES)} tapes and {len(TONES)} tones")


def slot_of(tape, tone):
    """The slot of tape and tone (both from 1)."""
    return len(TAPES) * (tone - 1) + tape


def tape_of(slot):
    return (slot - 1) % len(TAPES) + 1


def tone_of(slot):
    return (slot - 1) // len(TAPES) + 1


def document_name(slot):
    """The file name of the slot's model document under resources/models/."""
    return DOCUMENTS[slot - 1]


def label(slot):
    """Tone and tape of the slot, e.g. "MASTER CLN"."""
    return f"{TONES[tone_of(slot) - 1]} {TAPES[tape_of(slot) - 1]}"

"""Writes and reads LSTM model documents in their stored form.

A model document is one line of ASCII JSON with two members, "model_data" and
"state_dict". The state dictionary holds the weights of a one-layer PyTorch LSTM
(prefix "rec.") followed by a linear layer (prefix "lin."). Every weight is a
32-bit float written as the shortest decimal that reads back to the same double,
which is the float's exact value.

Used by the oracle in this folder and by the training pipeline's exporter.
"""

import json

import numpy as np

HIDDEN_SIZE = 40

# Member order of a stored document.
STATE_KEYS = (
    "rec.weight_ih_l0",
    "rec.weight_hh_l0",
    "rec.bias_ih_l0",
    "rec.bias_hh_l0",
    "lin.weight",
    "lin.bias",
)


def _as_float32_array(value):
    """Converts a tensor or array-like to a float32 numpy array."""
    if hasattr(value, "detach"):
        value = value.detach().cpu().numpy()
    return np.asarray(value, dtype=np.float32)


def _expected_shapes(input_size, hidden_size):
    gates = 4 * hidden_size
    return {
        "rec.weight_ih_l0": (gates, input_size),
        "rec.weight_hh_l0": (gates, hidden_size),
        "rec.bias_ih_l0": (gates,),
        "rec.bias_hh_l0": (gates,),
        "lin.weight": (1, hidden_size),
        "lin.bias": (1,),
    }


def _to_nested_floats(array):
    """Nested Python lists of doubles, each exactly equal to its float32."""
    if array.ndim == 0:
        return float(array)
    return [_to_nested_floats(a) for a in array] if array.ndim > 1 else [float(v) for v in array]


def model_document_string(state_dict, input_size, hidden_size=HIDDEN_SIZE):
    """Returns the stored form of a model as a str.

    state_dict: mapping with the six keys of STATE_KEYS (torch tensors or numpy
    arrays, any float dtype; values are rounded to float32).
    input_size: 1 for a plain model, 2 for a conditioned one.
    Raises ValueError when an array does not have the shape the width needs, or
    holds a value that is not finite.
    """
    shapes = _expected_shapes(input_size, hidden_size)
    state = {}
    for key in STATE_KEYS:
        if key not in state_dict:
            raise ValueError(f"missing {key}")
        array = _as_float32_array(state_dict[key])
        if array.shape != shapes[key]:
            raise ValueError(f"{key} has shape {array.shape}, expected {shapes[key]}")
        if not np.all(np.isfinite(array)):
            raise ValueError(f"{key} holds a value that is not finite")
        state[key] = _to_nested_floats(array)

    document = {
        "model_data": {
            "model": "SimpleRNN",
            "input_size": int(input_size),
            "skip": 1,
            "output_size": 1,
            "unit_type": "LSTM",
            "num_layers": 1,
            "hidden_size": int(hidden_size),
            "bias_fl": True,
        },
        "state_dict": state,
    }
    # json writes a float with repr(), the shortest decimal that reads back to
    # the same double; the double equals the float32, so it reads back exactly.
    text = json.dumps(document, separators=(", ", ": "), ensure_ascii=True, allow_nan=False)
    _check_round_trip(text, state)
    return text


def _check_round_trip(text, state):
    parsed = json.loads(text)["state_dict"]
    for key, values in state.items():
        original = np.asarray(values, dtype=np.float32)
        read = np.asarray(parsed[key], dtype=np.float64).astype(np.float32)
        if not np.array_equal(original.view(np.uint32), read.view(np.uint32)):
            raise AssertionError(f"{key} does not read back to the same float32 values")


def write_model_document(state_dict, path, input_size, hidden_size=HIDDEN_SIZE):
    """Writes the stored form of a model to path (no trailing newline).

    Same arguments as model_document_string. Returns the number of bytes written.
    """
    text = model_document_string(state_dict, input_size, hidden_size)
    data = text.encode("ascii")
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def read_model_document(path):
    """Reads a stored document: returns (model_data dict, {key: float32 array})."""
    with open(path, "rb") as f:
        document = json.loads(f.read().decode("ascii"))
    state = {k: np.asarray(v, dtype=np.float64).astype(np.float32) for k, v in document["state_dict"].items()}
    return document["model_data"], state

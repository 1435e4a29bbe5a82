"""Writes the hand-made seeds of the saved-state fuzz corpus: real states as
the plug-in stores them, and the damage a session file or a host can do to
them (wrong roots, missing and duplicate parameters, huge, negative,
non-numeric, nan and inf values, broken framing).

  PYTHONPATH=tests QS_PARAMETER_TABLE=BUILD/parameters.json python3 tests/fuzz/make_seeds.py [FOLDER]

(scripts/fuzz runs it so.) The seeds are the same bytes for the same
parameter table: the committed corpus holds them already."""

import os
import struct
import sys

from hostkit import plugin
from hostkit.state import MAGIC, binary_xml, parameters_xml


def seeds() -> dict:
    ids = [p.id for p in plugin.parameters()]
    # Written as the framework writes a float: "0.0", "-12.0".
    defaults = {p.id: str(float(p.default)) for p in plugin.parameters()}
    custom = {"inputGain": "6.5", "outputGain": "-3.0", "tapeType": "1.0", "mode": "0.0", "tapeLevel": "-20.0"}
    s = {
        "real_defaults": binary_xml(parameters_xml(defaults)),
        "real_custom": binary_xml(parameters_xml(custom)),
        "wrong_root": binary_xml(parameters_xml(custom, "PARAMS")),
        "missing_params": binary_xml(parameters_xml({"tapeLevel": "-30"})),
        "no_params": binary_xml("<PARAMETERS/>"),
        "duplicate_params": binary_xml(parameters_xml(custom).replace(
            "</PARAMETERS>", '<PARAM id="tapeLevel" value="-1"/></PARAMETERS>')),
        "unknown_param": binary_xml(parameters_xml({"volume": "3", "tapeLevel": "-5"})),
        "nested": binary_xml('<PARAMETERS><PARAM id="mode" value="0"><PARAM id="mode" value="nan"/></PARAM></PARAMETERS>'),
        "other_tag_same_id": binary_xml('<PARAMETERS><X id="inputGain" value="inf"/></PARAMETERS>'),
        "truncated": binary_xml(parameters_xml(custom))[:40],
        "wrong_magic": b"\x00\x00\x00\x00" + binary_xml(parameters_xml(custom))[4:],
        "length_too_large": struct.pack("<II", MAGIC, 100000) + parameters_xml(custom).encode(),
        "length_negative": struct.pack("<Ii", MAGIC, -5) + parameters_xml(custom).encode(),
        "plain_xml": parameters_xml(custom).encode(),
        "empty": b"",
        "with_declaration": binary_xml('<?xml version="1.0" encoding="UTF-8"?>\n' + parameters_xml(custom)),
        "utf8_valid": binary_xml(parameters_xml({"tapeLevel": "-20"}).replace("PARAM id", "PARAM note=\"\u00e9\u20ac\" id")),
        "utf8_truncated_at_end": binary_xml(parameters_xml(custom))[:-1] + b"\xe8",
        "utf8_stray_continuation": binary_xml(parameters_xml(custom).replace('value="6.5"', 'value="6.5\xbd"')),
    }
    for label, value in [("huge", "1e30"), ("negative_huge", "-1e30"), ("overflow", "1e400"),
                         ("non_numeric", "loud"), ("nan", "nan"), ("inf", "inf"), ("negative_inf", "-inf"),
                         ("empty_value", ""), ("number_with_unit", "-6dB"), ("hex", "0x10")]:
        s[f"value_{label}"] = binary_xml(parameters_xml({k: value for k in ids}))
    return s


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(folder, "seed_" + name), "wb") as f:
            f.write(data)

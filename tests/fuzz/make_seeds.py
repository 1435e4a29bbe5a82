"""Writes the hand-made seeds of the saved-state fuzz corpus: real states as
the plug-in stores them, and the damage a session file or a host can do to
them (wrong roots, missing and duplicate parameters, huge, negative,
non-numeric, nan and inf values, broken framing)."""

import os
import struct
import sys

MAGIC = 0x21324356
IDS = ["inputGain", "outputGain", "tapeType", "mode", "tapeLevel"]


def framed(text: str) -> bytes:
    body = text.encode()
    return struct.pack("<II", MAGIC, len(body) + 1) + body + b"\0"


def params(values: dict, root: str = "PARAMETERS") -> str:
    children = "".join(f'<PARAM id="{k}" value="{v}"/>' for k, v in values.items())
    return f"<{root}>{children}</{root}>"


def seeds() -> dict:
    defaults = {"inputGain": "0.0", "outputGain": "0.0", "tapeType": "0.0", "mode": "1.0", "tapeLevel": "-12.0"}
    custom = {"inputGain": "6.5", "outputGain": "-3.0", "tapeType": "1.0", "mode": "0.0", "tapeLevel": "-20.0"}
    s = {
        "real_defaults": framed(params(defaults)),
        "real_custom": framed(params(custom)),
        "wrong_root": framed(params(custom, "PARAMS")),
        "missing_params": framed(params({"tapeLevel": "-30"})),
        "no_params": framed("<PARAMETERS/>"),
        "duplicate_params": framed(params(custom) .replace("</PARAMETERS>", '<PARAM id="tapeLevel" value="-1"/></PARAMETERS>')),
        "unknown_param": framed(params({"volume": "3", "tapeLevel": "-5"})),
        "nested": framed('<PARAMETERS><PARAM id="mode" value="0"><PARAM id="mode" value="nan"/></PARAM></PARAMETERS>'),
        "other_tag_same_id": framed('<PARAMETERS><X id="inputGain" value="inf"/></PARAMETERS>'),
        "truncated": framed(params(custom))[:40],
        "wrong_magic": b"\x00\x00\x00\x00" + framed(params(custom))[4:],
        "length_too_large": struct.pack("<II", MAGIC, 100000) + params(custom).encode(),
        "length_negative": struct.pack("<Ii", MAGIC, -5) + params(custom).encode(),
        "plain_xml": params(custom).encode(),
        "empty": b"",
        "with_declaration": framed('<?xml version="1.0" encoding="UTF-8"?>\n' + params(custom)),
        "utf8_valid": framed(params({"tapeLevel": "-20"}).replace("PARAM id", "PARAM note=\"\u00e9\u20ac\" id")),
        "utf8_truncated_at_end": framed(params(custom))[:-1] + b"\xe8",
        "utf8_stray_continuation": framed(params(custom).replace('value="6.5"', 'value="6.5\xbd"')),
    }
    for label, value in [("huge", "1e30"), ("negative_huge", "-1e30"), ("overflow", "1e400"),
                         ("non_numeric", "loud"), ("nan", "nan"), ("inf", "inf"), ("negative_inf", "-inf"),
                         ("empty_value", ""), ("number_with_unit", "-6dB"), ("hex", "0x10")]:
        s[f"value_{label}"] = framed(params({k: value for k in IDS}))
    return s


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(folder, "seed_" + name), "wb") as f:
            f.write(data)

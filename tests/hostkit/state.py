"""The processor state as the framework stores it: binary XML (magic,
length, UTF-8 text, NUL), and the standalone's settings file, which keeps
that state in the framework's own base-64 variant ("filterState" value).

  python3 -m hostkit.state write SETTINGS [--value NAME=VAL]... [--audio-setup ATTR=VAL]... id=value...
  python3 -m hostkit.state state FILE id=value...   a bare state, as a state file the standalone loads
  python3 -m hostkit.state read SETTINGS       the parameters, one id=value a line
  python3 -m hostkit.state audio SETTINGS      the saved audio device setup, attr=value
  python3 -m hostkit.state in-range SETTINGS   exits 0 when every parameter is there, finite and in its range
"""

import math
import struct
import sys
import xml.etree.ElementTree as ET

from hostkit import plugin

_TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
MAGIC = 0x21324356


def encode_base64(data: bytes) -> str:
    bits = int.from_bytes(data, "little")
    count = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(_TABLE[(bits >> (6 * i)) & 63] for i in range(count))


def decode_base64(text: str) -> bytes:
    size, _, body = text.partition(".")
    bits = 0
    for i, ch in enumerate(body):
        bits |= _TABLE.index(ch) << (6 * i)
    return (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")


def binary_xml(text: str) -> bytes:
    """XML text framed as the framework's binary XML."""
    body = text.encode()
    return struct.pack("<II", MAGIC, len(body) + 1) + body + b"\0"


def parameters_xml(values: dict, root: str = "PARAMETERS") -> str:
    """The parameter tree's XML, values written as given (strings may be
    anything a damaged file holds)."""
    children = "".join(f'<PARAM id="{k}" value="{v}"/>' for k, v in values.items())
    return f"<{root}>{children}</{root}>"


def state_from_params(params: dict) -> bytes:
    return binary_xml(parameters_xml(params))


def params_from_state(data: bytes) -> dict:
    magic, length = struct.unpack_from("<II", data)
    if magic != MAGIC:
        raise ValueError("not a binary XML state")
    root = ET.fromstring(data[8:8 + length].rstrip(b"\0").decode())
    return {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}


def write_settings(path: str, params: dict, extra_values: dict = None, audio_setup: dict = None) -> None:
    """audio_setup: attributes of the device manager's DEVICESETUP element,
    which the framework keeps as a child element rather than a "val"."""
    values = {"filterState": encode_base64(state_from_params(params))}
    values.update(extra_values or {})
    root = ET.Element("PROPERTIES")
    if audio_setup is not None:
        holder = ET.SubElement(root, "VALUE", name="audioSetup")
        ET.SubElement(holder, "DEVICESETUP", {k: str(v) for k, v in audio_setup.items()})
    for name, value in values.items():
        ET.SubElement(root, "VALUE", name=name, val=value)
    ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)


def read_settings_params(path: str) -> dict:
    for value in ET.parse(path).getroot().iter("VALUE"):
        if value.get("name") == "filterState":
            return params_from_state(decode_base64(value.get("val")))
    raise KeyError("no filterState in " + path)


def read_audio_setup(path: str) -> dict:
    for value in ET.parse(path).getroot().iter("VALUE"):
        if value.get("name") == "audioSetup":
            setup = value.find("DEVICESETUP")
            if setup is not None:
                return dict(setup.attrib)
    raise KeyError("no audioSetup in " + path)


def all_in_range(values: dict) -> bool:
    """Every parameter of the plug-in, and nothing else, finite and in its range."""
    table = plugin.parameters()
    return (set(values) == {p.id for p in table}
            and all(math.isfinite(values[p.id]) and p.minimum <= values[p.id] <= p.maximum for p in table))


def _pairs(args):
    return dict(arg.split("=", 1) for arg in args)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    command, path, *rest = argv[1:]
    if command == "write":
        params, values, setup = [], [], []
        while rest:
            arg = rest.pop(0)
            if arg in ("--value", "--audio-setup"):
                (values if arg == "--value" else setup).append(rest.pop(0))
            else:
                params.append(arg)
        write_settings(path, _pairs(params), _pairs(values), _pairs(setup) if setup else None)
    elif command == "state":
        with open(path, "wb") as f:
            f.write(state_from_params(_pairs(rest)))
    elif command == "read":
        for key, value in sorted(read_settings_params(path).items()):
            print(f"{key}={value:g}")
    elif command == "audio":
        for key, value in sorted(read_audio_setup(path).items()):
            print(f"{key}={value}")
    elif command == "in-range":
        try:
            values = read_settings_params(path)
        except (OSError, ValueError, TypeError, KeyError, ET.ParseError, struct.error):
            sys.exit(1)
        sys.exit(0 if all_in_range(values) else 1)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)

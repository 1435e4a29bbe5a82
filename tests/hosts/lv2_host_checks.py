#!/usr/bin/python3
"""Checks behind test_lv2_hosts.sh that read what lilv's tools say of the
bundle; the audio is compared by the kit (python3 -m hostkit compare).

Each subcommand prints "ok: ..." / "FAIL: ..." lines and exits 1 when
anything failed:

  ports LV2INFO_OUTPUT_FILE
  parameters NTRIPLES_FILE
"""

import re
import sys

from hostkit import plugin
from hostkit.report import Report

LV2 = "http://lv2plug.in/ns/lv2core#"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
PATCH = "http://lv2plug.in/ns/ext/patch#"
PSET = "http://lv2plug.in/ns/ext/presets#"
UI = "http://lv2plug.in/ns/extensions/ui#"
UNITS = "http://lv2plug.in/ns/extensions/units#"
DOAP = "http://usefulinc.com/ns/doap#"
FOAF = "http://xmlns.com/foaf/0.1/"
# The LV2 unit of each unit the parameter table names.
LV2_UNITS = {"dB": UNITS + "db"}


# ---- lv2info ---------------------------------------------------------------

def parse_lv2info(text):
    """Header fields and one dict per "Port N:" block of lv2info's output."""
    header, ports = {}, {}
    current, key = header, None
    for line in text.splitlines():
        port = re.match(r"^\tPort (\d+):$", line)
        if port:
            current = ports.setdefault(int(port.group(1)), {})
            key = None
            continue
        field = re.match(r"^\t+([A-Za-z][A-Za-z ]*?):\s*(.*)$", line)
        if field:
            key = field.group(1)
            current.setdefault(key, [])
            if field.group(2):
                current[key].append(field.group(2).strip())
        elif key is not None and line.strip():
            current[key].append(line.strip())  # a continuation line of the field
    return header, ports


def check_ports(lv2info_file):
    uri = plugin.lv2_uri()
    report = Report()
    with open(lv2info_file, encoding="utf-8") as f:
        text = f.read()
    header, ports = parse_lv2info(text)

    first_line = text.splitlines()[0].strip() if text.strip() else ""
    report.check(first_line == uri, f"lv2info finds <{uri}>", f"lv2info lists {first_line!r}, not <{uri}>")
    name = header.get("Name", [""])[0] if header.get("Name") else ""
    report.check(name == "Quorvel Sillow", "name is Quorvel Sillow", f"name is {name!r}")

    def is_a(port, kind):
        return LV2 + kind in port.get("Type", [])

    for direction, plural in (("InputPort", "inputs"), ("OutputPort", "outputs")):
        audio = sorted(i for i, p in ports.items() if is_a(p, "AudioPort") and is_a(p, direction))
        report.check(len(audio) == 2, f"2 audio {plural} (ports {audio})", f"{len(audio)} audio {plural}, expected 2")

    latency = [i for i, p in ports.items()
               if LV2 + "latency" in p.get("Designation", []) or LV2 + "reportsLatency" in p.get("Properties", [])]
    symbols = [ports[i].get("Symbol", ["?"])[0] for i in latency]
    announced = re.search(r"reported by port (\d+)", " ".join(header.get("Has latency", [])))
    if report.check(len(latency) == 1 and symbols == ["latency"] and is_a(ports[latency[0]], "OutputPort"),
                    "one latency port, the framework's output port 'latency'",
                    f"latency ports {latency} with symbols {symbols}, expected only the framework's 'latency'"):
        report.check(announced is not None and int(announced.group(1)) == latency[0],
                     f"lv2info reports latency through port {latency[0]}",
                     f"lv2info's latency line {header.get('Has latency')} does not name port {latency[0]}")
    report.exit()


# ---- RDF metadata -------------------------------------------------------------

TERM = re.compile(r'<([^>]*)>|(_:\S+)|"((?:[^"\\]|\\.)*)"(?:@[A-Za-z0-9-]+|\^\^<([^>]*)>)?')


def unescape(literal):
    return re.sub(r'\\(u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|.)',
                  lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] in "uU"
                  else {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), literal)


def parse_ntriples(text):
    """(subject, predicate, object) tuples; literals become ("lit", text)."""
    triples = []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        terms, position = [], 0
        while len(terms) < 3:
            match = TERM.match(line, position)
            if not match:
                raise ValueError(f"N-Triples line {number} not understood: {line}")
            if match.group(1) is not None:
                terms.append(match.group(1))
            elif match.group(2) is not None:
                terms.append(match.group(2))
            else:
                terms.append(("lit", unescape(match.group(3))))
            position = match.end()
            while position < len(line) and line[position] == " ":
                position += 1
        triples.append(tuple(terms))
    return triples


def check_parameters(ntriples_file):
    """Each parameter is a control input port whose value the host owns, and
    appears once: not also as a patch property. Choices are enumerations,
    the others carry their unit. Also the metadata that hosts show: the
    maintainer's address and the presets, and the editor's fixed size."""
    uri = plugin.lv2_uri()
    report = Report()
    with open(ntriples_file, encoding="utf-8") as f:
        triples = parse_ntriples(f.read())

    def objects(subject, predicate):
        return [o for s, p, o in triples if s == subject and p == predicate]

    def number(subject, predicate):
        values = objects(subject, predicate)
        if len(values) != 1 or not isinstance(values[0], tuple):
            return None
        try:
            return float(values[0][1])
        except ValueError:
            return None

    def label(subject, predicate=RDFS + "label"):
        labels = [o[1] for o in objects(subject, predicate) if isinstance(o, tuple)]
        return labels[0] if len(labels) == 1 else labels

    properties = objects(uri, PATCH + "writable") + objects(uri, PATCH + "readable")
    report.check(not properties, "no parameter is also a patch property",
                 f"parameters declared as patch properties too: {sorted(map(str, properties))}")

    ports = {label(port, LV2 + "symbol"): port for port in objects(uri, LV2 + "port")}
    indices = sorted(int(number(port, LV2 + "index")) for port in ports.values())
    report.check(indices == list(range(len(indices))), f"ports numbered 0 to {len(indices) - 1}",
                 f"port indices {indices} are not 0 to {len(indices) - 1}")
    others = [int(number(port, LV2 + "index")) for symbol, port in ports.items()
              if symbol not in {p.id for p in plugin.parameters()}]
    for p in plugin.parameters():
        pid, name, low, high, default = p.id, p.name, p.minimum, p.maximum, p.default
        points = dict(enumerate(p.choices)) if p.is_choice else None
        port = ports.get(pid)
        if port is None:
            report.fail(f"{pid}: no port with this symbol")
            continue
        problems = []
        types = objects(port, RDF + "type")
        if LV2 + "InputPort" not in types or LV2 + "ControlPort" not in types:
            problems.append("not a control input port")
        if others and number(port, LV2 + "index") < max(others):
            problems.append("numbered before a port of the earlier release, moving it")
        if label(port, LV2 + "name") != name:
            problems.append(f"name {label(port, LV2 + 'name')!r}, expected {name!r}")
        for predicate, want in (("minimum", low), ("maximum", high), ("default", default)):
            got = number(port, LV2 + predicate)
            if got != want:
                problems.append(f"{predicate} {got}, expected {want}")
        port_properties = objects(port, LV2 + "portProperty")
        enumeration = LV2 + "enumeration" in port_properties
        declared = {}
        for point in objects(port, LV2 + "scalePoint"):
            value = number(point, RDF + "value")
            declared[value if value is None else int(value) if value == int(value) else value] = label(point)
        if points is None:
            if enumeration or declared:
                problems.append(f"unexpected enumeration/scale points {declared}")
        else:
            if not enumeration or LV2 + "integer" not in port_properties:
                problems.append("not marked lv2:enumeration and lv2:integer")
            if declared != points:
                problems.append(f"scale points {declared}, expected {points}")
        units, want_units = objects(port, UNITS + "unit"), [LV2_UNITS[p.unit]] if p.unit else []
        if units != want_units:
            problems.append(f"unit {units}, expected {want_units or 'none'}")
        shown = f" ({' / '.join(p.choices)})" if points else f" {p.unit}" if p.unit else ""
        report.check(not problems,
                     f"{pid}: control port \"{name}\", {low:g}..{high:g}, default {default:g}{shown}",
                     f"{pid}: " + "; ".join(problems))

    mailboxes = [o for maintainer in objects(uri, DOAP + "maintainer") for o in objects(maintainer, FOAF + "mbox")]
    report.check(len(mailboxes) == 1 and str(mailboxes[0]).startswith("mailto:"),
                 f"the maintainer's address is {mailboxes[0] if mailboxes else None}",
                 f"the maintainer's address is {mailboxes}, expected one mailto: address")

    presets = [s for s, p, o in triples if p == RDF + "type" and o == PSET + "Preset"]
    unnamed = [p for p in presets if not label(p)]
    report.check(not unnamed, f"no preset without a label ({len(presets)} presets)",
                 f"presets without a label: {unnamed}")

    # A host reads from the editor's features whether it may resize it.
    uis = objects(uri, UI + "ui")
    features = {o for ui in uis for o in objects(ui, LV2 + "optionalFeature") + objects(ui, LV2 + "requiredFeature")}
    report.check(len(uis) == 1 and UI + "noUserResize" in features and UI + "resize" not in features,
                 "the editor declares a fixed size (ui:noUserResize, not ui:resize)",
                 f"editors {uis} declare the features {sorted(features)}: expected ui:noUserResize and not ui:resize")
    report.exit()


def main(argv):
    commands = {
        "ports": (1, lambda a: check_ports(a[0])),
        "parameters": (1, lambda a: check_parameters(a[0])),
    }
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][0]:
        sys.exit(__doc__)
    commands[argv[1]][1](argv[2:])


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/python3
"""Checks behind test_lv2_hosts.sh that read host output, RDF and audio.

Each subcommand prints "ok: ..." / "FAIL: ..." lines and exits 1 when
anything failed:

  ports LV2INFO_OUTPUT_FILE PLUGIN_URI
  parameters NTRIPLES_FILE PLUGIN_URI
  signals DIR
  compare LABEL LV2_WAV RENDER_WAV DEFAULT_RENDER_WAV|- FROM_SECONDS TO_SECONDS|-1 LIMIT_DB
  identical LABEL WAV WAV
"""

import math
import re
import sys
import warnings

LV2 = "http://lv2plug.in/ns/lv2core#"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
PATCH = "http://lv2plug.in/ns/ext/patch#"
PSET = "http://lv2plug.in/ns/ext/presets#"
UNITS = "http://lv2plug.in/ns/extensions/units#"
DOAP = "http://usefulinc.com/ns/doap#"
FOAF = "http://xmlns.com/foaf/0.1/"

RATE = 48000

# id, label, minimum, maximum, default, scale points (value -> label) or None
PARAMETERS = [
    ("inputGain", "Input", -24, 24, 0, None),
    ("outputGain", "Output", -24, 24, 0, None),
    ("tapeType", "Tape", 0, 1, 0, {0: "PER 528", 1: "SPR 50 LHL"}),
    ("mode", "Mode", 0, 1, 1, {0: "RAW", 1: "COMP"}),
    ("tapeLevel", "Tape Level", -36, 0, -12, None),
]


class Report:
    def __init__(self):
        self.failed = False

    def ok(self, message):
        print(f"ok: {message}")

    def fail(self, message):
        print(f"FAIL: {message}")
        self.failed = True

    def check(self, condition, good, bad):
        (self.ok if condition else self.fail)(good if condition else bad)
        return condition

    def exit(self):
        sys.exit(1 if self.failed else 0)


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


def check_ports(lv2info_file, uri):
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


def check_parameters(ntriples_file, uri):
    """Each parameter is a control input port whose value the host owns, and
    appears once: not also as a patch property. Choices are enumerations,
    the gains and the tape level are in dB. Also the metadata that hosts
    show: the maintainer's address and the presets."""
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
              if symbol not in {row[0] for row in PARAMETERS}]
    for pid, name, low, high, default, points in PARAMETERS:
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
        units = objects(port, UNITS + "unit")
        if points is None:
            if enumeration or declared:
                problems.append(f"unexpected enumeration/scale points {declared}")
            if units != [UNITS + "db"]:
                problems.append(f"unit {units}, expected units:db")
        else:
            if not enumeration or LV2 + "integer" not in port_properties:
                problems.append("not marked lv2:enumeration and lv2:integer")
            if declared != points:
                problems.append(f"scale points {declared}, expected {points}")
            if units:
                problems.append(f"unexpected unit {units}")
        shown = f" ({' / '.join(points[k] for k in sorted(points))})" if points else " dB"
        report.check(not problems,
                     f"{pid}: control port \"{name}\", {low}..{high}, default {default}{shown}",
                     f"{pid}: " + "; ".join(problems))

    mailboxes = [o for maintainer in objects(uri, DOAP + "maintainer") for o in objects(maintainer, FOAF + "mbox")]
    report.check(len(mailboxes) == 1 and str(mailboxes[0]).startswith("mailto:"),
                 f"the maintainer's address is {mailboxes[0] if mailboxes else None}",
                 f"the maintainer's address is {mailboxes}, expected one mailto: address")

    presets = [s for s, p, o in triples if p == RDF + "type" and o == PSET + "Preset"]
    unnamed = [p for p in presets if not label(p)]
    report.check(not unnamed, f"no preset without a label ({len(presets)} presets)",
                 f"presets without a label: {unnamed}")
    report.exit()


# ---- audio -----------------------------------------------------------------

def write_signals(directory):
    """A stereo and a mono test file of broadband material (a log sweep, noise,
    bursts) from their first sample, so every part of the response is
    exercised and nothing a host does at the start is hidden by silence."""
    import numpy as np
    from scipy.io import wavfile

    rng = np.random.default_rng(528)

    def sweep(frames, f0, f1):
        seconds = frames / RATE
        t = np.arange(frames) / RATE
        k = math.log(f1 / f0)
        return np.sin(2 * math.pi * f0 * seconds / k * (np.exp(t * k / seconds) - 1))

    # Long enough for a change at 2.5 s to take over (0.05 s crossfade, then
    # the one-second response), and not a whole number of blocks: the last
    # block is short.
    body = int(4.6 * RATE) + 123
    left = 0.45 * sweep(body, 30, 18000)
    right = np.convolve(rng.standard_normal(body), np.ones(4) / 4, mode="same") * 0.25
    stereo = np.stack([left, right], axis=1)
    wavfile.write(f"{directory}/stereo.wav", RATE, stereo.astype(np.float32))

    body = int(2.2 * RATE) + 77
    t = np.arange(body) / RATE
    bursts = np.sin(2 * math.pi * 440 * t) * (np.sin(2 * math.pi * 3 * t) > 0.3) * 0.5
    mono = bursts + 0.1 * rng.standard_normal(body)
    wavfile.write(f"{directory}/mono.wav", RATE, mono.astype(np.float32))


def db(ratio):
    return 20 * math.log10(ratio) if ratio > 0 else -math.inf


def read_wav(path):
    import numpy as np
    from scipy.io import wavfile

    # libsndfile adds a PEAK chunk to float files, which scipy skips noisily.
    warnings.simplefilter("ignore", wavfile.WavFileWarning)
    rate, samples = wavfile.read(path)
    return rate, np.asarray(samples, dtype=np.float64)


def compare(label, lv2_wav, render_wav, default_wav, from_seconds, to_seconds, limit_db):
    """The LV2 host's output against the renderer's between two times (to the
    end for a negative end). DEFAULT_WAV, the renderer at default settings,
    guards against a pass in which neither side applied the settings; "-"
    leaves that out, for the defaults themselves."""
    import numpy as np

    report = Report()
    (lv2_rate, lv2), (render_rate, render) = read_wav(lv2_wav), read_wav(render_wav)
    default_rate, default = read_wav(default_wav) if default_wav != "-" else (render_rate, render)
    if lv2.ndim != 2 or lv2.shape[1] != 2:
        report.fail(f"{label}: LV2 output has shape {lv2.shape}, expected two channels")
        report.exit()
    if render.ndim == 1:
        lv2 = lv2[:, :1]  # the renderer's mono output is the left of the stereo plug-in
        render, default = render[:, None], default[:, None]
    if lv2_rate != render_rate or lv2_rate != default_rate or lv2.shape != render.shape or render.shape != default.shape:
        report.fail(f"{label}: LV2 output {lv2.shape} at {lv2_rate} Hz, renderer output {render.shape} at "
                    f"{render_rate} Hz, default render {default.shape} at {default_rate} Hz")
        report.exit()
    if not np.all(np.isfinite(lv2)):
        report.fail(f"{label}: LV2 output has non-finite samples")
        report.exit()

    start = int(round(from_seconds * lv2_rate))
    end = len(render) if to_seconds < 0 else int(round(to_seconds * lv2_rate))
    span = f"from {from_seconds:g} s" + ("" if to_seconds < 0 else f" to {to_seconds:g} s")
    peak = np.max(np.abs(render[start:end]))
    if peak <= 1e-3:
        report.fail(f"{label}: renderer output is (nearly) silent {span}, peak {peak:g}")
        report.exit()
    error = np.abs(lv2[start:end] - render[start:end])
    difference = db(np.max(error) / peak)
    figure = "-inf dB (identical)" if difference == -math.inf else f"{difference:.1f} dB re peak"
    where = ""
    if difference > limit_db:
        worst = start + int(np.argmax(np.max(error, axis=1)))
        right_from = start + int(np.nonzero(np.max(error, axis=1) > peak * 10 ** (limit_db / 20))[0][-1]) + 1
        where = f"; worst at {worst / lv2_rate:.4f} s, " + (
            f"right only from {right_from / lv2_rate:.4f} s" if right_from < end else "not right by the end")
    if report.check(difference <= limit_db,
                    f"{label}: LV2 host matches the renderer {span}: difference {figure} "
                    f"(limit {limit_db:g} dB)",
                    f"{label}: LV2 host differs from the renderer {span} by {figure} "
                    f"(limit {limit_db:g} dB){where}") and default_wav != "-":
        # The settled output must move well away from the defaults.
        moved = db(np.max(np.abs(lv2[start:end] - default[start:end])) / peak)
        report.check(moved > -40.0, f"{label}: the settings reached the plug-in "
                     f"(differs from the default render by {moved:.1f} dB)",
                     f"{label}: output is within {moved:.1f} dB of the default render: settings not applied")
    report.exit()


def identical(label, first_wav, second_wav):
    """Two renders of the same input, settings and automation: the same
    samples (the files themselves differ by the time stamp libsndfile writes)."""
    import numpy as np

    report = Report()
    (first_rate, first), (second_rate, second) = read_wav(first_wav), read_wav(second_wav)
    same = first_rate == second_rate and first.shape == second.shape and np.array_equal(first, second)
    detail = ""
    if not same and first.shape == second.shape:
        differing = np.nonzero(np.any(first != second, axis=1))[0]
        detail = f": {len(differing)} frames differ, the first at {differing[0] / first_rate:.4f} s"
    report.check(same, f"{label}: two renders are bit-identical",
                 f"{label}: two renders differ{detail}")
    report.exit()


def main(argv):
    commands = {
        "ports": (2, lambda a: check_ports(a[0], a[1])),
        "parameters": (2, lambda a: check_parameters(a[0], a[1])),
        "signals": (1, lambda a: write_signals(a[0])),
        "compare": (7, lambda a: compare(a[0], a[1], a[2], a[3], float(a[4]), float(a[5]), float(a[6]))),
        "identical": (3, lambda a: identical(a[0], a[1], a[2])),
    }
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][0]:
        sys.exit(__doc__)
    commands[argv[1]][1](argv[2:])


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/python3
"""Checks behind test_ardour.sh: the sessions' plan and region, and what
Ardour exported, showed and logged; the exports are compared with the
renderer by the kit (python3 -m hostkit compare).

Each checking subcommand prints "ok: ..." / "FAIL: ..." lines and exits 1
when anything failed:

  shifted EXPORT_WAV RENDER_WAV           prints the samples the export is moved by, if moved as a whole
  plan FORMAT ROOT PLAN_LUA CASE...        CASE: "NAME|ID=VALUE ...|ID=FROM>TO@SECONDS"
  add-region SESSION_DIR INPUT_WAV
  values LABEL FORMAT INSPECT_OUTPUT NAME CASE
  instances LABEL INSPECT_OUTPUT NAME...
  log LABEL NAME... -- LOG_FILE...        no complaint in the logs mentions a NAME
  crash LOG LIBRARY_NAME...                prints plug-in, ardour-export or other
"""

import os
import re
import sys
import xml.etree.ElementTree as ET

from hostkit import plugin, wav
from hostkit.compare import best_lag, db
from hostkit.report import Report
from hostkit.signals import RATE

# Ardour's timeline unit: positions and lengths in its session files count these.
SUPERCLOCKS_PER_SECOND = 282240000
# The controls Ardour adds to every plug-in's own.
HOST_CONTROLS = {"Bypass", "Enabled", "Free Wheeling"}


# ---- the plug-in's parameters as each format shows them -----------------------

def to_control(fmt, pid, plain):
    """The value Ardour's control holds for a plain parameter value: LV2
    control ports carry plain values, VST3 parameters their normalised form."""
    return plain if fmt == "LV2" else plugin.parameter(pid).normalise(plain)


def to_plain(fmt, pid, control):
    return control if fmt == "LV2" else plugin.parameter(pid).plain(control)


def parse_settings(text):
    return {pid: float(value) for pid, value in (s.split("=", 1) for s in text.split())}


def parse_automation(text):
    """"ID=FROM>TO@SECONDS": a step from FROM to TO at SECONDS."""
    if not text.strip():
        return None
    match = re.fullmatch(r"\s*(\w+)=([-\d.]+)>([-\d.]+)@([\d.]+)\s*", text)
    if not match or match.group(1) not in {p.id for p in plugin.parameters()}:
        sys.exit(f"automation {text!r} not understood")
    return match.group(1), float(match.group(2)), float(match.group(3)), float(match.group(4))


# ---- the plan the Lua script carries out ------------------------------------------

def lua_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_plan(fmt, root, plan_path, cases):
    """A Lua table: one session per case, the controls to set by their label
    and the automation to draw, already in the control's own units."""
    # Ardour finds an LV2 plug-in by its URI, a VST3 one by its name.
    name = plugin.lv2_uri() if fmt == "LV2" else "Quorvel Sillow"
    lines = ["return {", f"  format = {lua_string(fmt)},", f"  plugin = {lua_string(name)},",
             f"  rate = {RATE},", "  block = 1024,", "  sessions = {"]
    for case in cases:
        name, settings, automation = (case.split("|") + ["", ""])[:3]
        lines.append(f"    {{ name = {lua_string(name)}, dir = {lua_string(os.path.join(root, name))},")
        lines.append("      set = {" + ", ".join(
            f"[{lua_string(plugin.parameter(pid).name)}] = {to_control(fmt, pid, value)!r}"
            for pid, value in parse_settings(settings).items()) + "},")
        step = parse_automation(automation)
        if step:
            pid, before, after, at = step
            points = [(0, before), (round(at * RATE), after)]
            lines.append(f"      automate = {{ [{lua_string(plugin.parameter(pid).name)}] = {{ "
                         + ", ".join(f"{{ {s}, {to_control(fmt, pid, v)!r} }}" for s, v in points) + " } },")
            lines.append(f"      probe = {{ {round((at - 0.5) * RATE)}, {round((at + 0.5) * RATE)} }},")
        lines.append("    },")
    lines += ["  },", "}"]
    with open(plan_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


# ---- a region on the session's track ------------------------------------------------

def add_region(session_dir, input_wav):
    """Puts the input on the track as one region at the session start, and
    makes the session range (what ardour7-export writes) exactly its length.

    Ardour's Lua has no file import, so this writes what an import would
    leave behind: one mono file per channel in the session's audio folder,
    a Source for each, and a Region in the track's playlist."""
    name = os.path.basename(os.path.normpath(session_dir))
    path = os.path.join(session_dir, name + ".ardour")
    tree = ET.parse(path)
    session = tree.getroot()
    rate = int(session.get("sample-rate"))
    data, file_rate = wav.read(input_wav)
    if file_rate != rate:
        sys.exit(f"{input_wav} is at {file_rate} Hz, the session at {rate} Hz")
    frames, channels = data.shape

    next_id = int(session.get("id-counter"))

    def new_id():
        nonlocal next_id
        next_id += 1
        return str(next_id)

    def at(samples):
        return f"a{samples * SUPERCLOCKS_PER_SECOND // rate}"

    audio_dir = os.path.join(session_dir, "interchange", name, "audiofiles")
    # A session kept as a fixture holds no empty folders.
    os.makedirs(audio_dir, exist_ok=True)
    sources = []
    for channel in range(channels):
        file_name = f"input-{channel + 1}.wav"
        wav.write(os.path.join(audio_dir, file_name), data[:, channel], rate)
        source = ET.SubElement(session.find("Sources"), "Source", {
            "name": file_name, "type": "audio", "flags": "", "id": new_id(), "captured-for": "",
            "take-id": "", "channel": "0", "origin": "", "gain": "1"})
        sources.append(source.get("id"))

    routes = [r for r in session.find("Routes") if r.get("audio-playlist")]
    if len(routes) != 1:
        sys.exit(f"{path}: expected one audio track, found {len(routes)}")
    playlist = [p for p in session.find("Playlists") if p.get("id") == routes[0].get("audio-playlist")][0]
    region = {
        "name": "input", "type": "audio", "id": new_id(), "channels": str(channels),
        "position": at(0), "start": at(0), "length": f"{at(frames)}@{at(0)}",
        "sync-position": at(0), "ancestral-start": at(0), "ancestral-length": f"a0@{at(0)}",
        "muted": "0", "opaque": "1", "locked": "0", "automatic": "0", "whole-file": "0",
        "import": "0", "external": "0", "hidden": "0", "position-locked": "0",
        "stretch": "1", "shift": "1", "layering-index": "0", "scale-amplitude": "1",
        # The signal starts at its first sample: no fade may touch it.
        "envelope-active": "0", "fade-in-active": "0", "fade-out-active": "0",
        "default-fade-in": "0", "default-fade-out": "0"}
    for n, source in enumerate(sources):
        region[f"source-{n}"] = region[f"master-source-{n}"] = source
    ET.SubElement(playlist, "Region", region)

    ET.SubElement(session.find("Locations"), "Location", {
        "id": new_id(), "name": "session", "start": at(0), "end": at(frames),
        "flags": "IsSessionRange", "locked": "0", "timestamp": "0", "cue": "0"})
    session.set("id-counter", str(next_id))
    tree.write(path, xml_declaration=True, encoding="UTF-8")


# ---- audio ------------------------------------------------------------------------

def shifted(export_wav, render_wav):
    """Whether the export is the render moved in time as a whole, judged on
    its first two seconds (before any automation): prints the shift in
    samples and exits 0 if so, exits 1 otherwise."""
    import numpy as np

    export, _ = wav.read(export_wav)
    render, _ = wav.read(render_wav)
    n = min(len(export), len(render), 2 * RATE)
    if n < RATE or export.shape[1] != render.shape[1]:
        sys.exit(1)
    lags = {best_lag(export[:n, channel], render[:n, channel], limit=256) for channel in range(render.shape[1])}
    if len(lags) != 1 or 0 in lags:
        sys.exit(1)
    lag = lags.pop()
    # Away from the ends, which the shift moves in or out of the window.
    window = slice(1024, n - 1024)
    moved = np.roll(export[:n], -lag, axis=0)[window]
    peak = np.max(np.abs(render[window]))
    if peak <= 1e-3 or db(np.max(np.abs(moved - render[window])) / peak) > -60.0:
        sys.exit(1)
    print(lag)
    sys.exit(0)


# ---- what Ardour shows ------------------------------------------------------------------

def read_inspection(path, name):
    """The "NAME key ..." lines the Lua script printed for one session."""
    rows = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 2 and fields[0] == "inspect" and fields[1] == name:
                rows.append(fields[2:])
    return rows


def check_values(label, fmt, inspect_output, name, case):
    """After a save, close and reopen, Ardour shows the values that were set,
    the defaults for the rest, and keeps the automation that was drawn. Both
    formats' parameters are Ardour's own controls, whose values it keeps."""
    report = Report()
    _, settings, automation = (case.split("|") + ["", ""])[:3]
    expected = {p.id: float(p.default) for p in plugin.parameters()}
    expected.update(parse_settings(settings))
    step = parse_automation(automation)
    rows = read_inspection(inspect_output, name)
    if not rows:
        report.fail(f"{label}: the reopened session reported nothing (see the Lua output)")
        report.exit()

    shown = {row[1]: float(row[2]) for row in rows if row[0] == "value"}
    by_label = {p.name: p.id for p in plugin.parameters()}
    missing = sorted(set(by_label) - set(shown))
    extra = sorted(set(shown) - set(by_label) - HOST_CONTROLS)
    report.check(not missing and not extra,
                 f"{label}: Ardour has a control for each of the {len(by_label)} parameters",
                 f"{label}: Ardour lacks controls {missing} and has unexpected ones {extra}")

    wrong = []
    for pid, want in expected.items():
        plabel = plugin.parameter(pid).name
        if plabel in shown and not (step and step[0] == pid):
            got = to_plain(fmt, pid, shown[plabel])
            if abs(got - want) > 1e-3:
                wrong.append(f"{pid} shows {got:g}, expected {want:g}")
    described = ", ".join(f"{by_label[k]}={to_plain(fmt, by_label[k], v):g}"
                          for k, v in sorted(shown.items()) if k in by_label)
    report.check(not wrong, f"{label}: after reopening, Ardour shows the values that were set ({described})",
                 f"{label}: after reopening, " + "; ".join(wrong))

    if step:
        pid, before, after, _ = step
        plabel = plugin.parameter(pid).name
        probes = [row for row in rows if row[0] == "automation" and row[1] == plabel]
        if not probes:
            report.fail(f"{label}: the reopened session has no automation on {pid}")
        else:
            _, _, state, first, second = probes[0]
            got = (to_plain(fmt, pid, float(first)), to_plain(fmt, pid, float(second)))
            report.check(state == "Play" and abs(got[0] - before) < 1e-3 and abs(got[1] - after) < 1e-3,
                         f"{label}: the {pid} automation survives reopening ({before:g} then {after:g}, playing)",
                         f"{label}: after reopening, the {pid} automation is {state}, "
                         f"{got[0]:g} then {got[1]:g}, expected Play, {before:g} then {after:g}")
    report.exit()


def check_instances(label, inspect_output, names):
    """One plug-in instance with two inputs and two outputs per stereo track:
    a host that runs one mono instance per channel gives the right channel the
    left channel's response."""
    report = Report()
    for name in names:
        found = [row for row in read_inspection(inspect_output, name) if row[0] == "plugin"]
        if not found:
            report.fail(f"{label} {name}: no plug-in on the reopened track")
            continue
        fields = dict(zip(found[0][1::2], found[0][2::2]))
        summary = (f"{fields.get('instances')} instance(s), {fields.get('natural-in')} in / "
                   f"{fields.get('natural-out')} out each")
        report.check(fields.get("instances") == "1" and fields.get("natural-in") == "2"
                     and fields.get("natural-out") == "2",
                     f"{label} {name}: Ardour runs the plug-in as {summary} on the stereo track",
                     f"{label} {name}: Ardour runs the plug-in as {summary} on the stereo track, "
                     "expected one stereo instance")
        block = [row for row in read_inspection(inspect_output, name) if row[0] == "block"]
        if not block or block[0][1] != "1024":
            report.fail(f"{label} {name}: the session runs with blocks of {block[0][1] if block else '?'}, "
                        "expected 1024")
    report.exit()


# ---- logs and crashes ------------------------------------------------------------------

def check_log(label, names, log_files):
    """Nothing Ardour or the plug-in printed may be a complaint about the plug-in."""
    report = Report()
    complaint = re.compile(r"error|warn|fail|fatal|cannot|can't|unable|invalid|crash|assert|corrupt|exception",
                           re.IGNORECASE)
    naming = re.compile("|".join(re.escape(n) for n in names), re.IGNORECASE)
    found = []
    for path in log_files:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if complaint.search(line) and naming.search(line):
                    found.append(f"{os.path.basename(path)}: {line.strip()}")
    report.check(not found, f"{label}: no error or warning in Ardour's output names the plug-in "
                 f"({len(log_files)} logs)",
                 f"{label}: Ardour's output complains about the plug-in: " + " | ".join(found[:5]))
    report.exit()


def stack_frames(text):
    """The frames of the crashing thread (from crash_report.c) or of every
    thread (from gdb, after "@@hung"), innermost first, one list per thread."""
    if "@@hung" in text:
        threads, current = [], None
        for line in text.split("@@hung", 1)[1].splitlines():
            if line.startswith("Thread "):
                current = []
                threads.append(current)
            elif current is not None and re.match(r"^#\d+ ", line):
                current.append(line)
        return threads
    reports = text.split("\n@@backtrace ")
    if len(reports) < 2:
        return []
    return [[line for line in reports[-1].split("@@end", 1)[0].splitlines()[1:] if line.strip()]]


def classify_crash(log, libraries):
    """plug-in: Ardour is inside the plug-in's code on the thread that
    crashed, or on any thread of a hung program. ardour-export: what
    ardour7-export 7.3 does now and then with or without plug-ins (a third
    of its runs on a session with no plug-in at all): glibc aborting on a
    heap its export code broke (found in AudioGrapher's, the export
    channels' or the format XML's destructors), or a wait for ever as the
    export starts (its main thread in Butler::wait_until_finished).
    other: anything else."""
    with open(log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    hung = "@@hung" in text
    threads = stack_frames(text)

    def in_plugin(frames):
        marks = [i for i, frame in enumerate(frames) if any(lib in frame for lib in libraries)]
        if not marks:
            return False
        if not hung:
            return True
        # In a hung program the plug-in's own threads sleep in its code as
        # always; it is involved when Ardour has called into it and waits there.
        return any("/ardour7/" in frame for frame in frames[max(marks) + 1:])

    def heap_abort(frames):
        return (any("(abort+" in f for f in frames)
                and any(re.search(r"\((__libc_(free|malloc|realloc)|free|malloc|realloc)\+", f) for f in frames))

    if not threads:
        print("other")
    elif any(in_plugin(frames) for frames in threads):
        print("plug-in")
    elif not hung and heap_abort(threads[0]):
        print("ardour-export")
    elif hung and any("Butler" in f and "wait_until_finished" in f for f in threads[-1]):
        # gdb lists the main thread last.
        print("ardour-export")
    else:
        print("other")


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    command, args = argv[1], argv[2:]
    if command == "plan" and len(args) >= 4:
        write_plan(args[0], args[1], args[2], args[3:])
    elif command == "add-region" and len(args) == 2:
        add_region(args[0], args[1])
    elif command == "shifted" and len(args) == 2:
        shifted(args[0], args[1])
    elif command == "values" and len(args) == 5:
        check_values(*args)
    elif command == "instances" and len(args) >= 3:
        check_instances(args[0], args[1], args[2:])
    elif command == "log" and "--" in args:
        split = args.index("--")
        check_log(args[0], args[1:split], args[split + 1:])
    elif command == "crash" and len(args) >= 2:
        classify_crash(args[0], args[1:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)

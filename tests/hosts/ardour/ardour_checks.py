#!/usr/bin/python3
"""Checks behind test_ardour.sh: the test signal, the sessions' plan and
region, and what Ardour exported, showed and logged.

Each checking subcommand prints "ok: ..." / "FAIL: ..." lines and exits 1
when anything failed:

  signal WAV
  shifted EXPORT_WAV RENDER_WAV           prints the samples the export is moved by, if moved as a whole
  plan FORMAT ROOT PLAN_LUA CASE...        CASE: "NAME|ID=VALUE ...|ID=FROM>TO@SECONDS"
  add-region SESSION_DIR INPUT_WAV
  compare LABEL EXPORT_WAV RENDER_WAV FROM_SECONDS TO_SECONDS LIMIT_DB [DEFAULT_RENDER_WAV]
  identical LABEL WAV WAV
  values LABEL FORMAT INSPECT_OUTPUT NAME CASE
  instances LABEL INSPECT_OUTPUT NAME...
  log LABEL NAME... -- LOG_FILE...        no complaint in the logs mentions a NAME
  crash LOG LIBRARY_NAME...                prints plug-in, ardour-export or other
"""

import math
import os
import re
import sys
import xml.etree.ElementTree as ET

# The test runs from the source tree: no compiled copy of the import left there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from lv2_host_checks import PARAMETERS, RATE, Report, db, identical  # noqa: E402  (the project's one parameter table)

BY_ID = {pid: (label, low, high, default, points) for pid, label, low, high, default, points in PARAMETERS}
# Ardour's timeline unit: positions and lengths in its session files count these.
SUPERCLOCKS_PER_SECOND = 282240000


# ---- the plug-in's parameters as each format shows them -----------------------

def to_control(fmt, pid, plain):
    """The value Ardour's control holds for a plain parameter value: LV2
    control ports carry plain values, VST3 parameters their normalised form."""
    _, low, high, _, _ = BY_ID[pid]
    return plain if fmt == "LV2" else (plain - low) / (high - low)


def to_plain(fmt, pid, control):
    _, low, high, _, _ = BY_ID[pid]
    return control if fmt == "LV2" else low + control * (high - low)


def parse_settings(text):
    return {pid: float(value) for pid, value in (s.split("=", 1) for s in text.split())}


def parse_automation(text):
    """"ID=FROM>TO@SECONDS": a step from FROM to TO at SECONDS."""
    if not text.strip():
        return None
    match = re.fullmatch(r"\s*(\w+)=([-\d.]+)>([-\d.]+)@([\d.]+)\s*", text)
    if not match or match.group(1) not in BY_ID:
        sys.exit(f"automation {text!r} not understood")
    return match.group(1), float(match.group(2)), float(match.group(3)), float(match.group(4))


# ---- the test signal ------------------------------------------------------------

def write_signal(path):
    """Stereo, a different signal on each side so a lost or copied channel
    shows: a log sweep on the left, filtered noise with tone bursts on the
    right, from the first sample; silence at the end, where the response's
    tail shows."""
    import numpy as np
    import soundfile

    rng = np.random.default_rng(50)
    body_seconds, tail_seconds = 7.5, 0.5
    body = int(body_seconds * RATE)
    t = np.arange(body) / RATE
    k = math.log(18000 / 30)
    sweep = 0.4 * np.sin(2 * math.pi * 30 * body_seconds / k * (np.exp(t * k / body_seconds) - 1))
    noise = np.convolve(rng.standard_normal(body), np.ones(3) / 3, mode="same") * 0.2
    bursts = 0.3 * np.sin(2 * math.pi * 1250 * t) * (np.sin(2 * math.pi * 2.5 * t) > 0.5)
    stereo = np.concatenate([np.stack([sweep, noise + bursts], axis=1),
                             np.zeros((int(tail_seconds * RATE), 2))])
    soundfile.write(path, stereo.astype(np.float32), RATE, subtype="FLOAT")


# ---- the plan the Lua script carries out ------------------------------------------

def lua_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_plan(fmt, root, plan_path, cases):
    """A Lua table: one session per case, the controls to set by their label
    and the automation to draw, already in the control's own units."""
    plugin = "https://quorvel.example/plugins/sillow" if fmt == "LV2" else "Quorvel Sillow"
    lines = ["return {", f"  format = {lua_string(fmt)},", f"  plugin = {lua_string(plugin)},",
             f"  rate = {RATE},", "  block = 1024,", "  sessions = {"]
    for case in cases:
        name, settings, automation = (case.split("|") + ["", ""])[:3]
        lines.append(f"    {{ name = {lua_string(name)}, dir = {lua_string(os.path.join(root, name))},")
        lines.append("      set = {" + ", ".join(
            f"[{lua_string(BY_ID[pid][0])}] = {to_control(fmt, pid, value)!r}"
            for pid, value in parse_settings(settings).items()) + "},")
        step = parse_automation(automation)
        if step:
            pid, before, after, at = step
            points = [(0, before), (round(at * RATE), after)]
            lines.append(f"      automate = {{ [{lua_string(BY_ID[pid][0])}] = {{ "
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
    import soundfile

    name = os.path.basename(os.path.normpath(session_dir))
    path = os.path.join(session_dir, name + ".ardour")
    tree = ET.parse(path)
    session = tree.getroot()
    rate = int(session.get("sample-rate"))
    data, file_rate = soundfile.read(input_wav, dtype="float32", always_2d=True)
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
        soundfile.write(os.path.join(audio_dir, file_name), data[:, channel], rate, subtype="FLOAT")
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

def best_lag(export, render, limit=2048):
    """The shift of the export against the render that matches best: only to
    say where a mismatch comes from, never to pass a comparison."""
    import numpy as np

    n = min(len(export), len(render))
    x, y = export[:n], render[:n]
    spectrum = np.fft.rfft(x, 2 * n) * np.conj(np.fft.rfft(y, 2 * n))
    correlation = np.fft.irfft(spectrum, 2 * n)
    lags = np.concatenate([np.arange(0, limit + 1), np.arange(-limit, 0)])
    values = np.concatenate([correlation[:limit + 1], correlation[-limit:]])
    return int(lags[np.argmax(values)])


def shifted(export_wav, render_wav):
    """Whether the export is the render moved in time as a whole, judged on
    its first two seconds (before any automation): prints the shift in
    samples and exits 0 if so, exits 1 otherwise."""
    import numpy as np
    import soundfile

    export, _ = soundfile.read(export_wav, dtype="float64", always_2d=True)
    render, _ = soundfile.read(render_wav, dtype="float64", always_2d=True)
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


def compare(label, export_wav, render_wav, from_seconds, to_seconds, limit_db, default_wav=None):
    import numpy as np
    import soundfile

    report = Report()
    export, export_rate = soundfile.read(export_wav, dtype="float64", always_2d=True)
    render, render_rate = soundfile.read(render_wav, dtype="float64", always_2d=True)
    if export_rate != render_rate or export.shape != render.shape or export.shape[1] != 2:
        report.fail(f"{label}: Ardour exported {export.shape} at {export_rate} Hz, "
                    f"the renderer wrote {render.shape} at {render_rate} Hz")
        report.exit()
    if not np.all(np.isfinite(export)):
        report.fail(f"{label}: the export has non-finite samples")
        report.exit()

    start = int(round(from_seconds * RATE))
    end = len(render) if to_seconds < 0 else int(round(to_seconds * RATE))
    span = f"{from_seconds:g} s to {end / RATE:g} s"
    for channel, side in enumerate(("left", "right")):
        got, want = export[start:end, channel], render[start:end, channel]
        peak = np.max(np.abs(want))
        if peak <= 1e-3:
            report.fail(f"{label}, {side}: the renderer's output is (nearly) silent from {span}")
            continue
        difference = db(np.max(np.abs(got - want)) / peak)
        figure = "-inf dB (identical)" if difference == -math.inf else f"{difference:.1f} dB"
        if difference <= limit_db:
            report.ok(f"{label}, {side}: Ardour's export matches the renderer from {span}: "
                      f"difference {figure} re peak (limit {limit_db:g} dB)")
        else:
            lag = best_lag(export[:, channel], render[:, channel])
            shifted = np.roll(export[:, channel], -lag)[start:end]
            aligned = db(np.max(np.abs(shifted - want)) / peak)
            # From where on the two agree, if they come to agree at all.
            outside = np.nonzero(np.abs(export[:end, channel] - render[:end, channel]) > peak * 10 ** (limit_db / 20))[0]
            agree = (f"they agree from {(outside[-1] + 1) / RATE:.3f} s on" if outside[-1] + 1 < end
                     else "they do not come to agree")
            report.fail(f"{label}, {side}: Ardour's export differs from the renderer from {span} by {figure} "
                        f"re peak (limit {limit_db:g} dB); {agree}; best alignment: export {lag:+d} samples "
                        f"against the render, {aligned:.1f} dB apart there")
    if default_wav:
        # Both sides ignoring the settings would match too: the settings must
        # move the rendered output well away from the defaults.
        default, _ = soundfile.read(default_wav, dtype="float64", always_2d=True)
        moved = db(np.max(np.abs(render[start:end] - default[start:end])) / np.max(np.abs(render[start:end])))
        report.check(moved > -40.0, f"{label}: the settings change the output ({moved:.1f} dB from the defaults)",
                     f"{label}: the render is within {moved:.1f} dB of the default render: settings not applied")
    report.exit()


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
    expected = {pid: float(default) for pid, (_, _, _, default, _) in BY_ID.items()}
    expected.update(parse_settings(settings))
    step = parse_automation(automation)
    rows = read_inspection(inspect_output, name)
    if not rows:
        report.fail(f"{label}: the reopened session reported nothing (see the Lua output)")
        report.exit()

    shown = {row[1]: float(row[2]) for row in rows if row[0] == "value"}
    by_label = {BY_ID[pid][0]: pid for pid in BY_ID}
    missing = sorted(set(by_label) - set(shown))
    extra = sorted(set(shown) - set(by_label) - {"Bypass", "Enabled", "Free Wheeling"})
    report.check(not missing and not extra, f"{label}: Ardour has a control for each of the five parameters",
                 f"{label}: Ardour lacks controls {missing} and has unexpected ones {extra}")

    wrong = []
    for pid, want in expected.items():
        plabel = BY_ID[pid][0]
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
        plabel = BY_ID[pid][0]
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
    if command == "signal" and len(args) == 1:
        write_signal(args[0])
    elif command == "plan" and len(args) >= 4:
        write_plan(args[0], args[1], args[2], args[3:])
    elif command == "add-region" and len(args) == 2:
        add_region(args[0], args[1])
    elif command == "compare" and len(args) in (6, 7):
        compare(args[0], args[1], args[2], float(args[3]), float(args[4]), float(args[5]),
                args[6] if len(args) == 7 else None)
    elif command == "identical" and len(args) == 3:
        identical(*args)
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

#!/usr/bin/python3
"""Checks behind test_audacity.sh: Audacity's scripting pipe and its
plug-in registry; the exports are compared with the renderer by the kit
(python3 -m hostkit compare).

Each checking subcommand prints "ok: ..." / "FAIL: ..." lines and exits 1
when anything failed:

  pipes MODULE UID                     prints the pipe paths the module makes for UID
  registry PLUGINREGISTRY_CFG
  preset PLUGINSETTINGS_CFG            saves SETTINGS as the user preset PRESET
  session TO_PIPE FROM_PIPE PID SECONDS CLIP OUT_PREFIX
"""

import configparser
import os
import re
import stat
import sys
import threading
import time

from hostkit import plugin
from hostkit.report import Report

# The command Audacity makes of the plug-in's name.
COMMAND = "QuorvelSillow"
# The user preset the fourth application names, and its settings by
# parameter id (plain values).
PRESET = "Tape -5 dB RAW"
SETTINGS = {"inputGain": 2.0, "outputGain": -1.5, "tapeType": 0, "mode": 0, "tapeLevel": -5.0}


def save_preset(pluginsettings_cfg):
    """Saves SETTINGS as a user preset of the effect, as Audacity's own
    dialog does (Manage, Save Preset): the values of the LV2 control ports,
    keyed by the ports' names with "_" for spaces, the host's two ports too.
    Audacity 3.2 applies an LV2 effect's settings through a preset only: the
    settings a scripting command or a macro names are ignored, for every LV2
    effect."""
    import base64

    values = {p.name.replace(" ", "_"): SETTINGS.get(p.id, p.default) for p in plugin.parameters()}
    values.update({"Free_Wheeling": 0, "Enabled": 1})
    # Audacity files an effect's settings under "Effect_<family>_<vendor>_<name>",
    # base-64 encoded, with ':' and '=' escaped as wxWidgets' files keep them.
    key = base64.b64encode(b"Effect_LV2_Quorvel Sillow_Quorvel Sillow").decode().replace("=", "\\=")
    with open(pluginsettings_cfg, "a", encoding="utf-8") as f:
        f.write(f"\n[pluginsettings/base64\\:{key}/private/UserPresets/{PRESET}]\n")
        f.write("Parameters=" + " ".join(f'{k}="{v:g}"' for k, v in sorted(values.items())) + "\n")


# ---- the scripting pipe ---------------------------------------------------------

def pipe_paths(module, uid):
    """mod-script-pipe makes its two pipes from a fixed format (folder,
    direction, user id); read it from the module rather than repeat it."""
    with open(module, "rb") as f:
        found = re.search(rb"[ -~]*audacity_script_pipe[ -~]*%s[ -~]*%d", f.read())
    if not found:
        sys.exit(f"no pipe name in {module}")
    pattern = found.group(0).decode()
    print(pattern % ("to", uid))
    print(pattern % ("from", uid))


class Hung(Exception):
    pass


def within(seconds, function, *args):
    """function(*args), or Hung when it takes longer than seconds: a blocked
    pipe must not block the test. The thread left behind dies with the process."""
    result = {}

    def run():
        try:
            result["value"] = function(*args)
        except Exception as error:  # handed to the caller
            result["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(seconds)
    if thread.is_alive():
        raise Hung()
    if "error" in result:
        raise result["error"]
    return result["value"]


def open_fifo(path, flags, pid, seconds):
    """Opens a pipe the module made, once it is there: never creates one.
    EOFError when Audacity (pid) ends first, Hung after seconds. The polling
    waits for Audacity's start-up; no audio has reached the plug-in yet."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            if stat.S_ISFIFO(os.stat(path).st_mode):
                break
        except FileNotFoundError:
            pass
        if not alive(pid):
            raise EOFError("Audacity ended")
        if time.monotonic() > deadline:
            raise Hung()
        time.sleep(0.1)
    return within(max(deadline - time.monotonic(), 1), os.open, path, flags)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A dead child the shell has not reaped yet is a zombie.
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Audacity:
    """One connection to mod-script-pipe: a command a line, answered by lines
    that end with "BatchCommand finished: ..." and an empty line."""

    def __init__(self, to_pipe, from_pipe, pid, seconds):
        self.seconds = seconds
        # The module opens its reading end first, then its writing end.
        self.to = os.fdopen(open_fifo(to_pipe, os.O_WRONLY, pid, seconds), "w")
        self.answers = os.fdopen(open_fifo(from_pipe, os.O_RDONLY, pid, seconds), "r")

    def _exchange(self, command):
        self.to.write(command + "\n")
        self.to.flush()
        lines = []
        while True:
            line = self.answers.readline()
            if not line:
                raise EOFError("Audacity closed its pipe")
            if line.startswith("BatchCommand finished:"):
                self.answers.readline()  # the empty line that ends an answer
                return "".join(lines), line.split(":", 1)[1].strip()
            lines.append(line)

    def do(self, command):
        """(text, status) of the answer; status is "OK" when the command worked."""
        return within(self.seconds, self._exchange, command)


def summary(text, limit=300):
    return " ".join(text.split())[:limit]


# ---- the plug-in registry --------------------------------------------------------

def check_registry(registry_cfg):
    """The entry Audacity's own scan made for the plug-in: enabled and valid."""
    uri = plugin.lv2_uri()
    report = Report()
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    try:
        with open(registry_cfg, encoding="utf-8") as f:
            # wxWidgets' files begin with keys outside any section.
            parser.read_string("[top]\n" + f.read())
    except (OSError, configparser.Error) as error:
        report.fail(f"Audacity's plug-in registry cannot be read: {error}")
        report.exit()
    entries = [parser[name] for name in parser.sections()
               if name.startswith("pluginregistry/Effect/") and parser[name].get("Path") == uri]
    if len(entries) != 1:
        report.fail(f"Audacity's plug-in registry has {len(entries)} effect entries for <{uri}>, expected 1"
                    f" ({len(parser.sections())} sections in all)")
        report.exit()
    entry = entries[0]
    fields = {key: entry.get(key) for key in ("Enabled", "Valid", "EffectFamily", "EffectType")}
    shown = ", ".join(f"{k}={v}" for k, v in fields.items())
    report.check(fields == {"Enabled": "1", "Valid": "1", "EffectFamily": "LV2", "EffectType": "Process"},
                 f"Audacity's scan registers the LV2 as an enabled effect ({shown})",
                 f"Audacity's scan does not enable the LV2: its registry says {shown}"
                 " (Audacity shows it as an incompatible plug-in)")
    report.exit()


# ---- the session --------------------------------------------------------------------

def session(to_pipe, from_pipe, pid, seconds, clip, out_prefix):
    """One connection for the whole session: the module makes new pipes
    after each, and a client could open the old ones in between.

    Audacity must answer and list the effect's command. Then the clip goes
    through the effect three times at its defaults, as a user treats three
    files: import, apply, export, and remove the track before the next
    import; the fourth time with the settings of a user preset
    (save_preset), named in the command.
    (Undo is no way back to the clip: one Undo after a scripted import and
    effect leaves Audacity 3.2 with no track.) Each result is exported as
    OUT_PREFIXN.wav."""
    report = Report()

    def do(step, label):
        """(text, status) of Audacity's answer; a hang or a closed pipe ends the session."""
        try:
            return audacity.do(step)
        except Hung:
            report.fail(f"{label}Audacity does not answer '{step}' within {seconds:g} s")
        except EOFError as error:
            report.fail(f"{label}{error} during '{step}'")
        report.exit()

    try:
        audacity = Audacity(to_pipe, from_pipe, pid, seconds)
    except Hung:
        report.fail(f"Audacity does not open its scripting pipe within {seconds:g} s")
        report.exit()
    except EOFError as error:
        report.fail(f"{error} before opening its scripting pipe")
        report.exit()

    text, status = do("GetInfo: Type=Commands Format=Brief", "")
    if not report.check(status == "OK", "Audacity answers on its scripting pipe",
                        f"Audacity's pipe answers GetInfo with {status!r}: {summary(text)}"):
        report.exit()
    listed = re.search(rf'^\s*"{COMMAND}"\s', text, re.MULTILINE) is not None
    if not report.check(listed, f"Audacity lists the effect as the command {COMMAND}:",
                        f"Audacity has no command {COMMAND}: (the effect is not enabled)"):
        report.exit()

    again = ["RemoveTracks:", f'Import2: Filename="{clip}"']
    applications = [
        ("first application", [f'Import2: Filename="{clip}"'], f"{COMMAND}:"),
        ("second application, on the clip imported again", again, f"{COMMAND}:"),
        ("third application, on the clip imported again", again, f"{COMMAND}:"),
        ("fourth application, with a user preset's settings", again, f'{COMMAND}: Use_Preset="User Preset:{PRESET}"'),
    ]
    for number, (label, preparation, effect) in enumerate(applications, 1):
        export = f"{out_prefix}{number}.wav"
        steps = preparation + ["SelectAll:", effect, f'Export2: Filename="{export}" NumChannels=2']
        for step in steps:
            text, status = do(step, f"{label}: ")
            if status != "OK":
                report.fail(f"{label}: '{step}' ends with {status!r}: {summary(text)}")
                break
        else:
            report.ok(f"{label}: Audacity imports, applies '{effect}' and exports")
    report.exit()


def main(argv):
    commands = {
        "pipes": (2, lambda a: pipe_paths(a[0], int(a[1]))),
        "registry": (1, lambda a: check_registry(a[0])),
        "preset": (1, lambda a: save_preset(a[0])),
        "session": (6, lambda a: session(a[0], a[1], int(a[2]), float(a[3]), a[4], a[5])),
    }
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][0]:
        sys.exit(__doc__)
    commands[argv[1]][1](argv[2:])


if __name__ == "__main__":
    main(sys.argv)

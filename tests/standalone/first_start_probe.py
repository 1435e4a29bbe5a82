"""What the first-start test reads back from the running standalone: the
audio its ALSA device played or recorded, a screenshot of its window, and
the settings file it leaves behind. Also makes the signal the test device
feeds into the application's input.

  first_start_probe.py signal RAW_FILE SECONDS
  first_start_probe.py stream WAV         -> channels=N seconds=S peak_dbfs=P
  first_start_probe.py window PNG REFERENCE_DIR
                                           -> editor=X,Y bar=yes|no badge=1CH|2CH|unclear ...
  first_start_probe.py settings SETTINGS  -> shouldMuteInput=V and audioSetup=...
"""

import math
import sys
import xml.etree.ElementTree as ET

import numpy as np
from PIL import Image

from hostkit import wav

EDITOR_WIDTH, EDITOR_HEIGHT = 320, 620

# The badge's box on the panel (right-justified text, see PluginEditor.cpp).
BADGE = (EDITOR_WIDTH - 70, EDITOR_HEIGHT - 38, 44, 20)
# Rows of the panel that are the same in every state (title, name, tag
# line): where they appear in a screenshot is where the editor is.
STATIC_ROWS = (16, 104)

# The framework's notification bar: 30 pixels, its text and button inset by
# 5, a one-pixel line at its foot.
BAR_HEIGHT = 30
BAR_FILL = (250, 250, 210)     # lightgoldenrodyellow
BAR_LINE = (184, 134, 11)      # darkgoldenrod
BUTTON_WIDTH = 70

# Per channel, against the framework's own renderer: the same code paints
# the references and the window, so anything above this is a real change.
TOLERANCE = 24


def rgb(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(int)


def differing(a, b):
    return int((np.abs(a - np.asarray(b)).max(axis=-1) > TOLERANCE).sum())


def signal(path, seconds):
    """A square wave of 32-bit words whose two halves are equal, so that it
    is a clearly audible, finite signal whichever sample format (float,
    32-bit or 16-bit integer) and channel count the device was opened with:
    ALSA's file plug-in hands its bytes over unconverted."""
    half_period = 50
    word = np.array([0x3E803E80, 0xBE80BE80], dtype="<u4").repeat(half_period)
    words = int(seconds * 48000 * 2)  # enough at up to 48 kHz, two channels
    np.resize(word, words).tofile(path)


def stream(path):
    """What ALSA's file plug-in has written so far: into a pipe (played) or
    a file it fixes up only on closing (recorded), so the header's sizes are
    not yet the stream's."""
    try:
        samples, rate = wav.read(path, unfinished=True)
    except (OSError, ValueError, RuntimeError):
        print("channels=0 seconds=0 peak_dbfs=-inf")
        return
    peak = float(np.abs(samples).max()) if samples.size else 0.0
    peak_db = 20 * math.log10(peak) if peak > 0 else -math.inf
    print(f"channels={samples.shape[1]} seconds={len(samples) / rate:.2f} peak_dbfs={peak_db:.1f}")


def locate_editor(shot, reference):
    top, bottom = STATIC_ROWS
    patch = reference[top:bottom]
    for y in range(shot.shape[0] - EDITOR_HEIGHT + 1):
        for x in range(shot.shape[1] - EDITOR_WIDTH + 1):
            if differing(shot[y + top:y + bottom, x:x + EDITOR_WIDTH], patch) == 0:
                return x, y
    return None


def has_bar(shot, x, y):
    if y < BAR_HEIGHT:
        return False
    bar = shot[y - BAR_HEIGHT:y, x:x + EDITOR_WIDTH]
    inner = bar[5:BAR_HEIGHT - 6]
    label, button = inner[:, 5:EDITOR_WIDTH - 5 - BUTTON_WIDTH], inner[:, EDITOR_WIDTH - 5 - BUTTON_WIDTH:EDITOR_WIDTH - 5]
    return (differing(bar[-1], BAR_LINE) == 0                  # its foot line
            and differing(bar[:5], BAR_FILL) == 0              # its margin above text and button
            and int((label.sum(axis=-1) < 300).sum()) >= 100   # dark text on it
            and differing(button, BAR_FILL) > button.shape[0] * button.shape[1] // 2)  # a button, not bar


def window(path, reference_dir):
    shot = rgb(path)
    # The editor tests' whole-panel renders, one made with one input and
    # one with two: around the badge nothing else of theirs differs.
    references = {
        "1CH": rgb(f"{reference_dir}/spr50_over_unloaded_mono.png"),
        "2CH": rgb(f"{reference_dir}/per528_signal_loaded_stereo.png"),
    }
    where = locate_editor(shot, references["1CH"])
    if where is None:
        print("editor=none bar=no badge=unclear")
        return
    x, y = where
    bx, by, bw, bh = BADGE
    seen = shot[y + by:y + by + bh, x + bx:x + bx + bw]
    distances = {name: differing(seen, ref[by:by + bh, bx:bx + bw]) for name, ref in references.items()}
    best = min(distances, key=distances.get)
    badge = best if distances[best] <= 3 else "unclear"
    print(f"editor={x},{y} bar={'yes' if has_bar(shot, x, y) else 'no'} badge={badge} "
          + " ".join(f"pixels_off_{name}={d}" for name, d in distances.items()))


def settings(path):
    values = {v.get("name"): v for v in ET.parse(path).getroot().iter("VALUE")}
    mute = values.get("shouldMuteInput")
    print(f"shouldMuteInput={mute.get('val') if mute is not None else 'absent'}")
    audio = values.get("audioSetup")
    if audio is None:
        print("audioSetup=absent")
        return
    setup = audio.find("DEVICESETUP")
    if setup is None:
        print(f"audioSetup={audio.get('val', '') or 'empty'}")
        return
    print("audioSetup=" + ",".join(f"{k}={setup.get(k)}" for k in
                                   ("deviceType", "audioDeviceInChans", "audioDeviceOutChans")))


if __name__ == "__main__":
    command, *args = sys.argv[1:]
    if command == "signal":
        signal(args[0], float(args[1]))
    elif command == "stream":
        stream(args[0])
    elif command == "window":
        window(*args)
    elif command == "settings":
        settings(args[0])
    else:
        sys.exit(__doc__)

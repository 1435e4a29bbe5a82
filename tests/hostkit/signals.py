"""The test signal the host checks feed both a host and the renderer. Each
test chooses its length: a part that is no whole number of blocks, so a
host's last block is short; silence at the end, where the response's tail
shows."""

import math

import numpy as np

RATE = 48000


def test_signal(seconds, extra_frames=0, tail_seconds=0.0, channels=2, rate=RATE, seed=528):
    """Broadband material from the very first sample on every channel, so
    every part of the response is exercised and whatever a host does at the
    start (running the plug-in before its response is ready) shows rather
    than hiding in silence. Stereo: a log sweep from its peak on the left,
    filtered noise with tone bursts on the right, so a lost, copied or
    swapped channel shows; mono: the right channel's material. Frames as
    rows, channels as columns."""
    if channels not in (1, 2):
        raise ValueError("a test signal has one or two channels")
    rng = np.random.default_rng(seed)
    frames = int(seconds * rate) + extra_frames
    t = np.arange(frames) / rate
    noise = np.convolve(rng.standard_normal(frames), np.ones(3) / 3, mode="same") * 0.2
    bursts = 0.3 * np.sin(2 * math.pi * 1250 * t + 0.5) * (np.cos(2 * math.pi * 2.5 * t) > 0.3)
    columns = [noise + bursts]
    if channels == 2:
        k = math.log(18000 / 30)
        sweep = 0.4 * np.cos(2 * math.pi * 30 * seconds / k * (np.exp(t * k / seconds) - 1))
        columns.insert(0, sweep)
    signal = np.stack(columns, axis=1)
    if not np.all(np.abs(signal[0]) > 0.01):
        raise AssertionError("the test signal must not start in silence")
    return np.concatenate([signal, np.zeros((int(tail_seconds * rate), channels))])

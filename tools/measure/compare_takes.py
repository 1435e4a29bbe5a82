#!/usr/bin/python3
"""Compare two stereo response files: a take against an earlier take of the
same working point, or against the response it replaces.

    compare_takes.py TAKE.wav REFERENCE.wav [--gain DB] [--plot OUT.png]

Where a response sits within a frame depends on latency no measurement
knows to a fraction of a frame, so REFERENCE (times --gain) is first moved by
the one delay, shared by both channels, that matches TAKE best. Then it
prints, per channel, the energy of the difference over the first 4000
frames (the body of every embedded response) against the reference's.
--plot draws both magnitudes and the impulses around the main peak.
Needs numpy and soundfile (matplotlib for --plot): Debian's python3.
"""

import argparse
import sys
from pathlib import Path

import numpy as np
import soundfile

# The response format's figures: tools/response_format.py, one folder up.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from response_format import FORMAT  # noqa: E402

COMPARED = FORMAT.earlyFrames
SIZE = 16384


def read_stereo(path):
    samples, rate = soundfile.read(path, dtype="float64", always_2d=True)
    if samples.shape[1] != 2:
        sys.exit(f"compare_takes.py: {path} is not stereo")
    return samples.T, rate


def best_delay(take, reference):
    """Fractional delay of reference that correlates best with take."""
    spectra = np.fft.rfft(take[:, :SIZE // 2], SIZE) * np.conj(np.fft.rfft(reference[:, :SIZE // 2], SIZE))
    bins = np.arange(spectra.shape[1])

    def correlation(delay):
        return np.sum(np.real(spectra * np.exp(2j * np.pi * bins * delay / SIZE)))

    best = 0.0
    step = 8.0
    while step > 1e-4:
        centre = best
        best = max((centre + i * step for i in range(-4, 5)), key=correlation)
        step /= 4.0
    return best


def shifted(reference, delay):
    bins = np.arange(SIZE // 2 + 1)
    spectrum = np.fft.rfft(reference[:, :SIZE // 2], SIZE) * np.exp(-2j * np.pi * bins * delay / SIZE)
    return np.fft.irfft(spectrum, SIZE)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("take")
    parser.add_argument("reference")
    parser.add_argument("--gain", type=float, default=0.0, help="gain in dB applied to REFERENCE")
    parser.add_argument("--plot")
    options = parser.parse_args()

    take, rate = read_stereo(options.take)
    reference, reference_rate = read_stereo(options.reference)
    if rate != reference_rate:
        sys.exit("compare_takes.py: the two files have different sample rates")
    reference = reference * 10.0 ** (options.gain / 20.0)

    delay = best_delay(take, reference)
    expected = shifted(reference, delay)
    errors = []
    for channel, side in enumerate(("left", "right")):
        difference = np.sum((take[channel, :COMPARED] - expected[channel, :COMPARED]) ** 2)
        errors.append(10.0 * np.log10(difference / np.sum(expected[channel, :COMPARED] ** 2)))
        print(f"{side}: energy error {errors[-1]:.1f} dB over the first {COMPARED} frames")
    print(f"reference moved by {delay:+.3f} frames")

    if options.plot:
        plot(take, expected, rate, errors, options)


def plot(take, expected, rate, errors, options):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (magnitude, impulse) = plt.subplots(2, 1, figsize=(10, 7), gridspec_kw={"height_ratios": [3, 2]})
    frequencies = np.fft.rfftfreq(SIZE, 1.0 / rate)
    colours = ("#1f5fa8", "#c0392b")
    for channel, side in enumerate(("left", "right")):
        for samples, style, label in ((expected[channel], ":", "known"), (take[channel, :SIZE], "-", "extracted")):
            spectrum = 20.0 * np.log10(np.abs(np.fft.rfft(samples[:SIZE // 2], SIZE)) + 1e-12)
            magnitude.semilogx(frequencies[1:], spectrum[1:], style, color=colours[channel], linewidth=1.0,
                               label=f"{side}, {label}")
        difference = np.fft.rfft(take[channel, :SIZE // 2] - expected[channel, :SIZE // 2], SIZE)
        magnitude.semilogx(frequencies[1:], 20.0 * np.log10(np.abs(difference[1:]) + 1e-12), "-", color=colours[channel],
                           alpha=0.35, linewidth=0.6, label=f"{side}, difference")
    magnitude.set_xlim(10, rate / 2)
    top = np.ceil(magnitude.get_ylim()[1] / 6.0) * 6.0
    magnitude.set_ylim(top - 100.0, top)
    magnitude.set_xlabel("Hz")
    magnitude.set_ylabel("dB")
    magnitude.grid(True, which="both", alpha=0.3)
    magnitude.legend(loc="lower left", fontsize=8)
    magnitude.set_title(f"{options.take.split('/')[-1]} against {options.reference.split('/')[-1]}\n"
                        f"energy error, left / right: {errors[0]:.1f} / {errors[1]:.1f} dB over the first {COMPARED} frames",
                        fontsize=10)

    peak = int(np.argmax(np.abs(take[0, :COMPARED])))
    frames = np.arange(peak - 100, peak + 300)
    for channel in range(2):
        impulse.plot(frames / rate * 1000.0, expected[channel, frames], ":", color=colours[channel], linewidth=1.5)
        impulse.plot(frames / rate * 1000.0, take[channel, frames], "-", color=colours[channel], linewidth=0.8)
    impulse.set_xlabel("ms")
    impulse.grid(True, alpha=0.3)
    figure.tight_layout()
    figure.savefig(options.plot, dpi=100)


if __name__ == "__main__":
    main()

"""Test signal and recording analysis for the standalone-on-JACK test.

  jack_signal.py make SIGNAL.wav [--rate HZ]
      silence, a seeded white-noise burst, then silence long enough for
      the one-second responses to decay (mono, 32-bit float).

  jack_signal.py compare SIGNAL.wav REFERENCE.wav RECORDING.wav --period N
                 --response RESPONSE.wav [--unlike OTHER_REFERENCE.wav]
      checks that RECORDING (what came back through the server) is
      REFERENCE (the offline render of SIGNAL) delayed by whole periods,
      that its main response peak sits where RESPONSE's does, and, with
      --unlike, that it cannot be mistaken for OTHER_REFERENCE.
      Prints ok:/FAIL: lines; exits 1 on any failure.
"""

import argparse

import numpy as np

from hostkit import wav
from hostkit.report import Report

MIN_CORRELATION = 0.99
MAX_LEVEL_DIFFERENCE_DB = 0.5
# The response peak of a resampled file can land either side of a sample.
PEAK_TOLERANCE_SAMPLES = 1.5
# Longest round trip accepted: the server hands data between clients once
# per cycle and the loop through our client adds at most one more cycle.
MAX_ROUND_TRIP_PERIODS = 2


def first_channel(path):
    samples, rate = wav.read(path)
    return samples[:, 0], rate


def make_signal(rate):
    rng = np.random.default_rng(20240611)
    frames = np.zeros(2 * rate)
    start, length = rate // 4, rate // 2
    # -20 dBFS RMS: far from clipping after the largest gain the test uses.
    frames[start:start + length] = 0.1 * rng.standard_normal(length)
    return frames


def cross_correlation(a, b, max_lag):
    """c[k] = sum a[i] * b[i + k] for 0 <= k < max_lag."""
    size = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    c = np.fft.irfft(np.conj(np.fft.rfft(a, size)) * np.fft.rfft(b, size), size)
    return c[:max_lag]


def aligned(reference, recording, lag):
    length = min(len(reference), len(recording) - lag)
    return reference[:length], recording[lag:lag + length]


def correlation_and_level(reference, recording):
    energy_ref, energy_rec = np.dot(reference, reference), np.dot(recording, recording)
    correlation = np.dot(reference, recording) / np.sqrt(energy_ref * energy_rec)
    return correlation, 10 * np.log10(energy_rec / energy_ref)


def compare(args):
    signal, rate = first_channel(args.signal)
    reference, reference_rate = first_channel(args.reference)
    recording, recording_rate = first_channel(args.recording)
    response, response_rate = first_channel(args.response)
    report = Report()
    if not rate == reference_rate == recording_rate:
        report.fail(f"sample rates differ ({rate}, {reference_rate}, {recording_rate})")
        report.exit()

    def check(passed, text):
        return report.check(passed, text, text)

    rms = np.sqrt(np.mean(recording ** 2))
    if not check(rms > 1e-4, f"a signal came back from the standalone (RMS {rms:.2e})"):
        report.exit()

    max_lag = rate // 4
    lag = int(np.argmax(np.abs(cross_correlation(reference, recording, max_lag))))
    check(lag % args.period == 0 and lag <= MAX_ROUND_TRIP_PERIODS * args.period,
          f"round trip through the server is whole periods: {lag} samples "
          f"({lag / args.period:g} x {args.period}, {1000 * lag / rate:.2f} ms)")

    # White noise in, so the input-to-output cross-correlation is the
    # response itself: its largest magnitude is the response's main peak.
    measured_peak = int(np.argmax(np.abs(cross_correlation(signal, recording, max_lag)))) - lag
    expected_peak = int(np.argmax(np.abs(response))) * rate / response_rate
    check(abs(measured_peak - expected_peak) <= PEAK_TOLERANCE_SAMPLES,
          f"response peak after the round trip at {1000 * measured_peak / rate:.2f} ms "
          f"({measured_peak} samples; the response file has it at {1000 * expected_peak / rate:.2f} ms)")

    correlation, level_db = correlation_and_level(*aligned(reference, recording, lag))
    check(correlation > MIN_CORRELATION,
          f"recording matches the offline render: correlation {correlation:.6f}")
    check(abs(level_db) < MAX_LEVEL_DIFFERENCE_DB,
          f"recording level matches the offline render: {level_db:+.3f} dB")

    if args.unlike:
        other, _ = first_channel(args.unlike)
        other_correlation, other_level_db = correlation_and_level(*aligned(other, recording, lag))
        check(other_correlation < MIN_CORRELATION or abs(other_level_db) >= MAX_LEVEL_DIFFERENCE_DB,
              f"recording is told apart from the other state's render "
              f"(correlation {other_correlation:.4f}, level {other_level_db:+.2f} dB)")
    report.exit()


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("make")
    make.add_argument("output")
    make.add_argument("--rate", type=int, default=48000)
    comparison = commands.add_parser("compare")
    comparison.add_argument("signal")
    comparison.add_argument("reference")
    comparison.add_argument("recording")
    comparison.add_argument("--period", type=int, required=True)
    comparison.add_argument("--response", required=True)
    comparison.add_argument("--unlike")
    args = parser.parse_args()

    if args.command == "make":
        wav.write(args.output, make_signal(args.rate), args.rate)
    else:
        compare(args)


if __name__ == "__main__":
    main()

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
import struct
import sys

import numpy as np

MIN_CORRELATION = 0.99
MAX_LEVEL_DIFFERENCE_DB = 0.5
# The response peak of a resampled file can land either side of a sample.
PEAK_TOLERANCE_SAMPLES = 1.5
# Longest round trip accepted: the server hands data between clients once
# per cycle and the loop through our client adds at most one more cycle.
MAX_ROUND_TRIP_PERIODS = 2


def read_wav(path):
    """(first channel as float64, sample rate) of a PCM or float WAV."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    fmt = samples = None
    at = 12
    while at + 8 <= len(data):
        chunk_id, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if chunk_id == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
            if fmt[0] == 0xFFFE:
                fmt = (struct.unpack_from("<H", body, 24)[0],) + fmt[1:]
        elif chunk_id == b"data":
            samples = body
        at += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path} has no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if tag == 3 and bits == 32:
        frames = np.frombuffer(samples, "<f4").astype(np.float64)
    elif tag == 1 and bits in (16, 32):
        frames = np.frombuffer(samples, f"<i{bits // 8}") / float(2 ** (bits - 1))
    else:
        raise ValueError(f"{path}: unsupported sample format {tag}/{bits} bits")
    usable = len(frames) // channels * channels
    return frames[:usable].reshape(-1, channels)[:, 0], rate


def write_wav(path, frames, rate):
    body = np.asarray(frames, "<f4").tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(body), b"WAVE", b"fmt ", 16,
                         3, 1, rate, rate * 4, 4, 32, b"data", len(body))
    with open(path, "wb") as f:
        f.write(header + body)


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
    signal, rate = read_wav(args.signal)
    reference, reference_rate = read_wav(args.reference)
    recording, recording_rate = read_wav(args.recording)
    response, response_rate = read_wav(args.response)
    if not rate == reference_rate == recording_rate:
        print(f"FAIL: sample rates differ ({rate}, {reference_rate}, {recording_rate})")
        return 1

    failures = 0

    def check(passed, text):
        nonlocal failures
        print(("ok: " if passed else "FAIL: ") + text)
        failures += 0 if passed else 1
        return passed

    rms = np.sqrt(np.mean(recording ** 2))
    if not check(rms > 1e-4, f"a signal came back from the standalone (RMS {rms:.2e})"):
        return 1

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
        other, _ = read_wav(args.unlike)
        other_correlation, other_level_db = correlation_and_level(*aligned(other, recording, lag))
        check(other_correlation < MIN_CORRELATION or abs(other_level_db) >= MAX_LEVEL_DIFFERENCE_DB,
              f"recording is told apart from the other state's render "
              f"(correlation {other_correlation:.4f}, level {other_level_db:+.2f} dB)")

    return 1 if failures else 0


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
        write_wav(args.output, make_signal(args.rate), args.rate)
        return 0
    return compare(args)


if __name__ == "__main__":
    sys.exit(main())

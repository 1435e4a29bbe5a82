"""A host's output against the renderer's on the same input: the largest
difference over a time range, in dB against the render's peak there; where
the two part when they differ; whether the settings reached the plug-in at
all; and bit-identity of two renders."""

import math

import numpy as np

from hostkit import wav

# From the compared start on, an output with settings must differ at least
# this much from the default render, or the settings may not have arrived.
SETTINGS_MOVE_DB = -40.0
# A render quieter than this over the compared range proves nothing.
SILENT_PEAK = 1e-3


def db(ratio):
    return 20 * math.log10(ratio) if ratio > 0 else -math.inf


def figure(difference):
    return "-inf dB (identical)" if difference == -math.inf else f"{difference:.1f} dB"


def span(from_seconds, to_seconds):
    """The range as the report lines say it; a negative end is the end."""
    return f"from {from_seconds:g} s" + ("" if to_seconds < 0 else f" to {to_seconds:g} s")


def best_lag(output, reference, limit=2048):
    """The shift of one channel of output against reference that matches
    best: only to say where a mismatch comes from, never to pass a
    comparison."""
    n = min(len(output), len(reference))
    x, y = output[:n], reference[:n]
    spectrum = np.fft.rfft(x, 2 * n) * np.conj(np.fft.rfft(y, 2 * n))
    correlation = np.fft.irfft(spectrum, 2 * n)
    lags = np.concatenate([np.arange(0, limit + 1), np.arange(-limit, 0)])
    values = np.concatenate([correlation[:limit + 1], correlation[-limit:]])
    return int(lags[np.argmax(values)])


def where_they_part(output, reference, rate, start, end, peak, limit_db):
    """For a report line on a mismatch: the worst sample, whether the two
    come to agree (a wrong start) or not (a wrong whole), and the best
    alignment (a host that moved the audio in time)."""
    error = np.max(np.abs(output[start:end] - reference[start:end]), axis=1)
    worst = start + int(np.argmax(error))
    outside = np.nonzero(error > peak * 10 ** (limit_db / 20))[0]
    last = start + int(outside[-1]) + 1 if len(outside) else start
    agree = f"they agree from {last / rate:.4f} s on" if last < end else "they do not come to agree"
    lag = best_lag(output[:, 0], reference[:, 0])
    shifted = np.roll(output, -lag, axis=0)[start:end]
    aligned = db(np.max(np.abs(shifted - reference[start:end])) / peak)
    return (f"worst at {worst / rate:.4f} s; {agree}; best alignment: the output {lag:+d} samples "
            f"against the render, {aligned:.1f} dB apart there")


def read(report, label, path):
    """(samples, rate), or None after a FAIL line naming what went wrong:
    a host that wrote no file or a broken one fails its check, not the script."""
    try:
        return wav.read(path)
    except (OSError, RuntimeError) as error:
        report.fail(f"{label}: cannot read {path}: {error}")
        return None


def compare(report, label, host, output_wav, render_wav, from_seconds, to_seconds, limit_db,
            default_wav=None, per_channel=False):
    """Whether HOST's output (OUTPUT_WAV, always stereo: the plug-in is) is
    the renderer's (RENDER_WAV) within LIMIT_DB of the render's peak from
    FROM_SECONDS to TO_SECONDS (to the end for a negative one). A mono render
    is compared with the host's left channel, which carries the response's
    first channel. PER_CHANNEL compares each channel against its own peak,
    with a line for each. DEFAULT_WAV, the renderer at default settings,
    guards against a pass in which neither side applied the settings.
    Returns whether every check passed."""
    passed = True
    files = [read(report, label, path) for path in (output_wav, render_wav) + ((default_wav,) if default_wav else ())]
    if None in files:
        return False
    (output, output_rate), (render, render_rate) = files[:2]
    default = files[2][0] if default_wav else None
    if output.shape[1] != 2:
        report.fail(f"{label}: {host} wrote {output.shape[1]} channel(s), expected two")
        return False
    if render.shape[1] == 1:
        output = output[:, :1]
    if output_rate != render_rate or output.shape != render.shape or (default is not None
                                                                       and default.shape != render.shape):
        shapes = f", the default render {default.shape}" if default is not None else ""
        report.fail(f"{label}: {host} wrote {output.shape} at {output_rate} Hz, "
                    f"the renderer {render.shape} at {render_rate} Hz{shapes}")
        return False
    if not np.all(np.isfinite(output)):
        report.fail(f"{label}: {host} wrote non-finite samples")
        return False

    rate = render_rate
    start = int(round(from_seconds * rate))
    end = len(render) if to_seconds < 0 else int(round(to_seconds * rate))
    where = span(from_seconds, to_seconds)
    sides = ((f"{label}, {side}", [channel]) for channel, side in enumerate(("left", "right")[:render.shape[1]])) \
        if per_channel else [(label, list(range(render.shape[1])))]
    for name, channels in sides:
        got, want = output[:, channels], render[:, channels]
        peak = np.max(np.abs(want[start:end]))
        if peak <= SILENT_PEAK:
            report.fail(f"{name}: the renderer's output is (nearly) silent {where}, peak {peak:g}")
            passed = False
            continue
        difference = db(np.max(np.abs(got[start:end] - want[start:end])) / peak)
        if difference <= limit_db:
            report.ok(f"{name}: {host} matches the renderer {where}: difference {figure(difference)} re peak "
                      f"(limit {limit_db:g} dB)")
        else:
            report.fail(f"{name}: {host} differs from the renderer {where} by {figure(difference)} re peak "
                        f"(limit {limit_db:g} dB); {where_they_part(got, want, rate, start, end, peak, limit_db)}")
            passed = False

    if default is not None:
        peak = np.max(np.abs(render[start:end]))
        moved = db(np.max(np.abs(output[start:end] - default[start:end])) / peak) if peak > 0 else -math.inf
        passed &= report.check(moved > SETTINGS_MOVE_DB,
                               f"{label}: the settings reached the plug-in "
                               f"(its output differs from the default render by {moved:.1f} dB)",
                               f"{label}: the output is within {moved:.1f} dB of the default render: "
                               "the settings were not applied")
    return passed


def identical(report, label, first_wav, second_wav):
    """Two renders of the same input, settings and automation: the same
    samples (the files themselves may differ by a time stamp a writer puts
    in them)."""
    files = [read(report, label, path) for path in (first_wav, second_wav)]
    if None in files:
        return False
    (first, first_rate), (second, second_rate) = files
    if first.size == 0 or second.size == 0:
        report.fail(f"{label}: a render is empty ({first.shape} and {second.shape})")
        return False
    same = first_rate == second_rate and first.shape == second.shape and np.array_equal(first, second)
    detail = ""
    if not same and first.shape == second.shape and not np.array_equal(first, second):
        differing = np.nonzero(np.any(first != second, axis=1))[0]
        detail = f": {len(differing)} frames differ, the first at {differing[0] / first_rate:.4f} s"
    elif not same:
        detail = f": {first.shape} at {first_rate} Hz against {second.shape} at {second_rate} Hz"
    return report.check(same, f"{label}: two renders are bit-identical", f"{label}: two renders differ{detail}")

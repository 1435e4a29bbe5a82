#!/usr/bin/python3
"""Deterministic generator of the twelve embedded tape-recorder impulse responses.

The plug-in compiles twelve one-second stereo responses of one tape recorder
into the binary: ten working points of the PER 528 stock at rising tape level
and two captures of the SPR 50 LHL stock.  This script rebuilds those WAV files
from a compact model of what a swept-sine measurement through the machine
shows, pinned to the characteristics of the original captures (per channel:
peak value, peak frame, polarity and energy).  Every run produces the same
bytes on one machine, so the files in ``resources/impulse_responses`` can be
regenerated and audited at any time (``--check``).  Across processors the last
bit of a few tail samples may differ (numpy picks the SIMD paths of its
elementary functions at run time, and an AVX-512 machine's round differently
from an AVX2 or SSE-only one's), so ``--check`` compares the samples within a
stated tolerance: see CHECK_TOLERANCE_STEPS.

Usage (needs a python3 with numpy, e.g. Debian's python3-numpy; matplotlib
only for --plot)::

    generate_impulse_responses.py [--out DIR]   write the twelve files
    generate_impulse_responses.py --check [DIR] compare DIR with a fresh build
                                                (headers exact, samples within
                                                CHECK_TOLERANCE_STEPS)
    generate_impulse_responses.py --plot [FILE] magnitude responses as PNG
    generate_impulse_responses.py --report [DIR] measured vs. target figures

Model of one channel
--------------------
Each channel is built in the frequency domain on a 2**18-point grid at
96 kHz, inverse transformed, and cut so that its main peak lands on the frame
of the original capture:

* record/replay chain, minimum phase (analog prototypes evaluated on the
  j-omega axis): a 2nd-order high-pass (the low-frequency roll-off), a peaking
  section for the head bump with the usual head-contour dip at about 2.3 times
  its frequency, and a high-frequency roll-off made of a 2nd-order low-pass at
  the corner plus a 1st-order low-pass at twice the corner.  For PER 528 the
  corner falls with tape level as the short wavelengths saturate::

      corner = 20.5 kHz / sqrt(1 + (2.04 * 10 ** (level_dB / 20)) ** 2)

* excess high-frequency phase lag of the chain: a group delay that grows
  with the square of frequency, tau(f) = dispersion * (f / 20 kHz) ** 2 (in
  samples).  It leaves the body of the pulse in place and spreads the top
  octave into the short trailing ring seen on such captures; that ring is
  what sets the ratio of a capture's energy to its squared peak (the
  magnitude alone would make the pulse far too narrow).  The dispersion of
  each channel is solved by scanning upwards from zero and bisecting, so that
  this ratio matches the capture; the peak is then scaled to the capture's
  value (``--report`` prints the solved values).
* band limit of the measuring sweep: a zero-phase raised-cosine taper from
  26 kHz to 34 kHz.  Being linear phase it leaves the short, symmetric
  pre-ring in front of the main peak that sweep deconvolution shows.
* sub-sample timing: each channel carries a fractional delay drawn from the
  file's seed (azimuth is not an integer number of samples); the integer part
  of the azimuth offset is the difference of the capture's peak frames.
* measurement noise: seeded Gaussian noise, band-limited like the sweep and
  free of DC (bins below 20 Hz removed), at -74 dB relative to the main peak
  from frame 0 to the peak, then decaying exponentially to -86 dB relative to
  the peak at the last frame (about -100 dBFS for the loudest captures).  So
  the first frame is small but non-zero and the tail never reaches digital
  silence.
* end of file: a 5 ms half-cosine fade to 2 % of the tail level, so that no
  click remains but no sample becomes exactly zero.
* polarity: the replay polarity of the capture (takes 1 to 9 of PER 528 are
  inverted; take 10 and the SPR 50 LHL captures are not).

Finally the samples are rounded to 32-bit float and the peak sample is set to
exactly the capture's 32-bit peak value.  Before anything is written, every
image is parsed back and checked: format fields, PEAK chunk, unique peak with
the right value, frame and sign, no opposite-polarity sample above 80 % of
the peak, energy within 0.005 dB, first frame non-zero, more than 99.9 % of
the energy in the first 4000 frames, no zero sample anywhere, no DC, and the
channel relations between the files.

Parameters per file (channel 1 / channel 2 where they differ)::

    file                 level    corner Hz      bump          HP       seed   pol
    per528_01  take04   -35.66   20488 / 19669  62 Hz +3.0/3.25 dB  22 Hz  52801  -
    per528_02  take03   -26.89   20413 / 19597  62 Hz +3.0/3.25 dB  22 Hz  52802  -
    per528_03  take02   -17.08   19712 / 18924  62 Hz +3.0/3.25 dB  22 Hz  52803  -
    per528_04  take05   -10.56   17541 / 16840  62 Hz +3.0/3.25 dB  22 Hz  52804  -
    per528_05  take01    -8.08   15971 / 15332  62 Hz +3.0/3.25 dB  22 Hz  52805  -
    per528_06  take06    -5.63   14019 / 13458  62 Hz +3.0/3.25 dB  22 Hz  52806  -
    per528_07  take07    -4.74   13240 / 12711  62 Hz +3.0/3.25 dB  22 Hz  52807  -
    per528_08  take08    -3.13   11788 / 11317  62 Hz +3.0/3.25 dB  22 Hz  52808  -
    per528_09  take09    -2.46   11181 / 10733  62 Hz +3.0/3.25 dB  22 Hz  52809  -
    per528_10  take10    -2.25   10991 / 10551  62 Hz +3.0/3.25 dB  22 Hz  52810  +
    spr50_lhl              -     22000 / 21340  88 Hz +2.2/2.4 dB   28 Hz   5011  +
    spr50_lhl_LtoLR        -     channel 1 of spr50_lhl on both channels       +

Solved per channel (``--report`` prints them; dispersion in samples of group
delay at 20 kHz, sub-sample delay drawn from the seed)::

    file         dispersion ch1 / ch2   sub-sample delay ch1 / ch2
    per528_01      13.07 / 14.62          0.106 / 0.275
    per528_02      15.25 / 10.41          0.119 / 0.211
    per528_03      18.04 / 12.48          0.236 / 0.193
    per528_04      23.26 / 27.49          0.165 / 0.107
    per528_05      36.50 / 33.94          0.140 / 0.168
    per528_06      26.16 / 35.48          0.276 / 0.314
    per528_07      45.06 / 49.70          0.145 / 0.220
    per528_08      29.48 / 35.85          0.327 / 0.253
    per528_09      43.11 / 56.64          0.182 / 0.241
    per528_10      36.69 / 32.68          0.373 / 0.117
    spr50_lhl       5.97 /  7.12          0.262 / 0.200

Channel 2's corner is 4 % (PER 528) or 3 % (SPR 50 LHL) lower: the right
track's azimuth costs it some top end.  The corner low-pass has Q 0.707 for
PER 528 and 0.85 for SPR 50 LHL, whose slight lift before the roll-off is part
of that stock's brighter character; its head-contour dip is shallower
(-0.8 dB instead of -1.2 dB).  The L/R level difference, the azimuth offset
(channel 1 peak frame minus channel 2 peak frame: 3, 2, 2, 3, 2, 3, 3, 3, 3, 3
frames for PER 528, 1 frame for SPR 50 LHL) and the peak values are those of
the captures, listed in CAPTURES below.

The files' names and the PER 528 levels are not written here: they are read
from the program's own table, source/processor/EmbeddedResponses.h, so the
files made are the files the program compiles in.  A row whose file name
does not say its place and level stops the script, naming the row.
"""

import argparse
import re
import struct
import sys
from dataclasses import dataclass
from pathlib import Path

import numpy as np

# The response format, from its one definition (source/responses/ResponseFormat.h).
from response_format import FORMAT  # noqa: E402

SAMPLE_RATE = FORMAT.sampleRate
FRAMES = FORMAT.numFrames
CHANNELS = FORMAT.numChannels
BYTES_PER_SAMPLE = FORMAT.bytesPerSample
DATA_BYTES = FORMAT.dataBytes
HEADER_BYTES = FORMAT.headerBytes
FILE_BYTES = FORMAT.imageBytes

DESIGN_POINTS = 1 << 18
DESIGN_DELAY = 8192          # where the pulse sits on the design grid
DISPERSION_REF_HZ = 20000.0
SWEEP_TAPER_HZ = (26000.0, 34000.0)
NOISE_HIGHPASS_HZ = 20.0
NOISE_START_DB = -74.0       # relative to the main peak
NOISE_END_DB = -86.0
FADE_FRAMES = 480
FADE_FLOOR = 0.02
EARLY_FRAMES = FORMAT.earlyFrames
ENERGY_TOLERANCE_DB = 0.005
PEAK_FRAME_RANGE = (FORMAT.earliestPeakFrame, FORMAT.latestPeakFrame)
MAX_OPPOSITE_LOBE = 0.8     # largest opposite-polarity sample, relative to the peak

REPO_ROOT = Path(__file__).resolve().parent.parent
DEFAULT_OUT = REPO_ROOT / "resources" / "impulse_responses"
DEFAULT_PLOT = REPO_ROOT / "docs" / "impulse_responses.png"
RESPONSE_TABLE = REPO_ROOT / "source" / "processor" / "EmbeddedResponses.h"


@dataclass(frozen=True)
class ChannelTarget:
    """What one channel of a capture measured: peak (decimal text), frame, energy."""
    peak: str
    frame: int
    energy_db: float

    @property
    def peak32(self):
        return np.float32(self.peak)


@dataclass(frozen=True)
class ChannelModel:
    highpass_hz: float
    highpass_q: float
    bump_hz: float
    bump_db: float
    bump_q: float
    dip_db: float
    corner_hz: float
    corner_q: float


@dataclass(frozen=True)
class Capture:
    name: str
    timestamp: int
    seed: int
    polarity: int
    models: tuple            # (ChannelModel, ChannelModel); empty for a copy
    targets: tuple           # (ChannelTarget, ChannelTarget)
    left_copy_of: str = ""   # name of the capture whose channel 1 this file repeats


def per528_corner_hz(level_db):
    """HF corner of PER 528 at a tape level: saturation eats the top end."""
    return 20500.0 / np.sqrt(1.0 + (2.04 * 10.0 ** (level_db / 20.0)) ** 2)


def per528_models(level_db):
    corner = per528_corner_hz(level_db)
    common = dict(highpass_hz=22.0, highpass_q=0.75, bump_hz=62.0, bump_q=1.1,
                  dip_db=-1.2, corner_q=0.707)
    return (ChannelModel(bump_db=3.0, corner_hz=corner, **common),
            ChannelModel(bump_db=3.25, corner_hz=corner * 0.96, **common))


SPR50_MODELS = (
    ChannelModel(highpass_hz=28.0, highpass_q=0.7, bump_hz=88.0, bump_db=2.2,
                 bump_q=0.9, dip_db=-0.8, corner_hz=22000.0, corner_q=0.85),
    ChannelModel(highpass_hz=28.0, highpass_q=0.7, bump_hz=88.0, bump_db=2.4,
                 bump_q=0.9, dip_db=-0.8, corner_hz=22000.0 * 0.97, corner_q=0.85),
)

@dataclass(frozen=True)
class WorkingPoint:
    """A PER 528 row of the program's table: place (from 1), level and file."""
    position: int
    level_db: float
    take: int
    name: str


@dataclass(frozen=True)
class ResponseTable:
    per528: tuple            # WorkingPoint, in order of rising level
    spr50_capture: str       # the SPR 50 LHL capture's file
    spr50_played: str        # its channel 1 on both channels


def per528_file_name(position, level_db, take):
    whole, hundredths = divmod(round(abs(level_db) * 100), 100)
    return f"per528_{position:02d}_m{whole:02d}p{hundredths:02d}dB_take{take:02d}_1000ms.wav"


def read_response_table(path=RESPONSE_TABLE):
    """The embedded files as the program's table names them (the rows that
    CMakeLists.txt reads as well)."""
    text = path.read_text(encoding="utf-8")
    rows = re.findall(r"^[ \t]*POINT \((-?[0-9]+\.[0-9]+)f, +([A-Za-z0-9_]+)\)[ \t]*\\?$", text, re.MULTILINE)
    if len(rows) != len(re.findall(r"^[ \t]*POINT \(", text, re.MULTILINE)):
        sys.exit(f"{path}: a working point's row is not of the form POINT (<level>f, <file name without .wav>)")
    points = []
    for position, (level, token) in enumerate(rows, start=1):
        match = re.fullmatch(r"per528_[0-9]{2}_m[0-9]{2}p[0-9]{2}dB_take([0-9]{2})_1000ms", token)
        take = int(match[1]) if match else 0
        name = per528_file_name(position, float(level), take)
        if token + ".wav" != name:
            sys.exit(f"{path}: working point {position} at {level} dB names {token}.wav; its place and level "
                     f"make it {name.replace('take00', 'takeNN')}")
        points.append(WorkingPoint(position, float(level), take, name))
    spr50 = dict(re.findall(r"^#define QS_SPR50_LHL_(CAPTURE|PLAYED) +([A-Za-z0-9_]+)$", text, re.MULTILINE))
    if not points or set(spr50) != {"CAPTURE", "PLAYED"}:
        sys.exit(f"{path}: no PER 528 working points, or not both SPR 50 LHL files")
    return ResponseTable(tuple(points), spr50["CAPTURE"] + ".wav", spr50["PLAYED"] + ".wav")


RESPONSES = read_response_table()

# What each PER 528 capture measured, in the order of the table's working
# points: (time stamp, polarity, ch1 target, ch2 target).
_PER528 = (
    (1782858703, -1, ("0.0031318804", 2023, -42.22), ("0.0031632986", 2020, -42.14)),
    (1782858703, -1, ("0.009583008", 2022, -32.20), ("0.010832971", 2020, -32.08)),
    (1782858703, -1, ("0.029175209", 2027, -22.32), ("0.03293132", 2025, -22.19)),
    (1782858703, -1, ("0.05964267", 2029, -15.75), ("0.055951312", 2026, -15.94)),
    (1782858702, -1, ("0.06940306", 2030, -13.52), ("0.06997417", 2028, -13.78)),
    (1782858703, -1, ("0.10111276", 2022, -11.53), ("0.08970365", 2019, -11.93)),
    (1782858703, -1, ("0.09265198", 2022, -11.06), ("0.08695409", 2019, -11.44)),
    (1782858703, -1, ("0.12039935", 2022, -10.18), ("0.10963568", 2019, -10.56)),
    (1782858703, -1, ("0.11437895", 2022, -9.84), ("0.10317264", 2019, -10.24)),
    (1782858704, 1, ("0.12547904", 2023, -9.49), ("0.123257466", 2020, -9.97)),
)


def _build_captures():
    if len(_PER528) != len(RESPONSES.per528):
        sys.exit(f"{RESPONSE_TABLE} lists {len(RESPONSES.per528)} PER 528 working points; "
                 f"this script has the figures of {len(_PER528)} (_PER528)")
    captures = []
    for point, (stamp, polarity, t1, t2) in zip(RESPONSES.per528, _PER528):
        captures.append(Capture(
            name=point.name, timestamp=stamp,
            seed=52800 + point.position, polarity=polarity, models=per528_models(point.level_db),
            targets=(ChannelTarget(*t1), ChannelTarget(*t2))))
    spr_left = ChannelTarget("0.2224365", 2021, -6.79)
    captures.append(Capture(
        name=RESPONSES.spr50_capture, timestamp=1782857617, seed=5011, polarity=1,
        models=SPR50_MODELS,
        targets=(spr_left, ChannelTarget("0.2172833", 2020, -6.71))))
    captures.append(Capture(
        name=RESPONSES.spr50_played, timestamp=1782937197, seed=0, polarity=1,
        models=(), targets=(spr_left, spr_left), left_copy_of=RESPONSES.spr50_capture))
    return tuple(captures)


CAPTURES = _build_captures()


# --------------------------------------------------------------------------
# Signal model
# --------------------------------------------------------------------------

_FREQS = np.fft.rfftfreq(DESIGN_POINTS, 1.0 / SAMPLE_RATE)
_S = 2j * np.pi * _FREQS


def _lowpass2(fc, q):
    w = 2 * np.pi * fc
    return w * w / (_S * _S + _S * w / q + w * w)


def _lowpass1(fc):
    w = 2 * np.pi * fc
    return w / (_S + w)


def _highpass2(fc, q):
    w = 2 * np.pi * fc
    return _S * _S / (_S * _S + _S * w / q + w * w)


def _peaking(f0, gain_db, q):
    w = 2 * np.pi * f0
    a = 10.0 ** (gain_db / 40.0)
    return (_S * _S + _S * a * w / q + w * w) / (_S * _S + _S * w / (a * q) + w * w)


def _raised_cosine_taper(f_start, f_stop, freqs):
    x = np.clip((freqs - f_start) / (f_stop - f_start), 0.0, 1.0)
    return 0.5 * (1.0 + np.cos(np.pi * x))


def chain_response(model, fractional_delay):
    """Complex response of the record/replay chain and the sweep band limit,
    including the design delay but not yet the excess phase."""
    h = (_highpass2(model.highpass_hz, model.highpass_q)
         * _peaking(model.bump_hz, model.bump_db, model.bump_q)
         * _peaking(2.3 * model.bump_hz, model.dip_db, 1.5)
         * _lowpass2(model.corner_hz, model.corner_q)
         * _lowpass1(2.0 * model.corner_hz)
         * _raised_cosine_taper(*SWEEP_TAPER_HZ, _FREQS))
    delay = DESIGN_DELAY + fractional_delay
    return h * np.exp(-_S * delay / SAMPLE_RATE)


# Phase of the excess lag per sample of dispersion: -2 pi times the integral
# of (f / f_ref) ** 2 / fs over frequency.
_DISPERSION_PHASE = (-2.0 * np.pi * _FREQS ** 3
                     / (3.0 * DISPERSION_REF_HZ ** 2 * SAMPLE_RATE))


def measurement_noise(rng):
    """Unit-RMS Gaussian noise, band-limited like the sweep, without DC.

    Drawn as uniform doubles (Box-Muller) rather than with Generator.normal:
    numpy keeps the stream of random() stable across releases, while its
    normal sampler is allowed to change, which would change the files."""
    u1 = 1.0 - rng.random(FRAMES)    # (0, 1], safe for the logarithm
    u2 = rng.random(FRAMES)
    white = np.sqrt(-2.0 * np.log(u1)) * np.cos(2.0 * np.pi * u2)
    freqs = np.fft.rfftfreq(FRAMES, 1.0 / SAMPLE_RATE)
    bins = np.fft.rfft(white)
    bins *= _raised_cosine_taper(*SWEEP_TAPER_HZ, freqs)
    bins[freqs < NOISE_HIGHPASS_HZ] = 0.0
    noise = np.fft.irfft(bins, FRAMES)
    return noise / np.sqrt(np.mean(noise ** 2))


def noise_envelope(peak_frame):
    n = np.arange(FRAMES, dtype=np.float64)
    progress = np.clip((n - peak_frame) / (FRAMES - 1 - peak_frame), 0.0, 1.0)
    return 10.0 ** ((NOISE_START_DB + (NOISE_END_DB - NOISE_START_DB) * progress) / 20.0)


def end_fade():
    fade = np.ones(FRAMES)
    x = np.arange(FADE_FRAMES) / (FADE_FRAMES - 1)
    fade[-FADE_FRAMES:] = FADE_FLOOR + (1.0 - FADE_FLOOR) * 0.5 * (1.0 + np.cos(np.pi * x))
    return fade


_END_FADE = end_fade()


class ChannelBuilder:
    """Renders one channel for a given dispersion: the pulse scaled to a main
    peak of magnitude 1 (natural polarity) on the capture's frame, plus the
    noise, the end fade and the DC correction."""

    def __init__(self, model, target, fractional_delay, noise):
        self.target = target
        self.chain = chain_response(model, fractional_delay)
        envelope = noise_envelope(target.frame)
        self.noise = noise * envelope
        # The noise is DC-free but its envelope and the cut-off ends of the
        # pulse are not; the residual offset is taken out where the noise
        # lives, so the pulse itself is untouched.
        self.dc_shape = envelope * _END_FADE

    def render(self, dispersion):
        h = np.fft.irfft(self.chain * np.exp(1j * dispersion * _DISPERSION_PHASE),
                         DESIGN_POINTS)
        k = int(np.argmax(np.abs(h)))
        start = k - self.target.frame
        if start < 0 or start + FRAMES > DESIGN_POINTS:
            raise RuntimeError("main peak too far from the design delay")
        natural_sign = 1.0 if h[k] > 0 else -1.0
        x = (h[start:start + FRAMES] / abs(h[k]) + self.noise) * _END_FADE
        x -= self.dc_shape * (np.sum(x) / np.sum(self.dc_shape))
        return natural_sign, x

    def energy_to_peak_db(self, dispersion):
        sign, x = self.render(dispersion)
        return sign, 10.0 * np.log10(np.sum(x * x) / x[self.target.frame] ** 2)


def target_energy_to_peak_db(target):
    return target.energy_db - 20.0 * np.log10(float(target.peak32))


def solve_dispersion(builder, wanted_db, step=1.0, limit=120.0, iterations=40):
    """Smallest dispersion at which the energy-to-peak ratio reaches the
    capture's.  The scan stays on the side where the main pulse keeps its
    own polarity; the ratio is continuous, so bisection on the first bracket
    converges."""
    sign, ratio = builder.energy_to_peak_db(0.0)
    if sign < 0:
        raise RuntimeError("chain inverts the pulse without dispersion")
    if ratio > wanted_db:
        raise RuntimeError(f"pulse too wide already: {ratio:.3f} dB > {wanted_db:.3f} dB")
    low = 0.0
    high = step
    while True:
        sign, ratio = builder.energy_to_peak_db(high)
        if sign < 0:
            raise RuntimeError("dispersion flips the main pulse before reaching the target")
        if ratio >= wanted_db:
            break
        low = high
        high += step
        if high > limit:
            raise RuntimeError("dispersion limit reached")
    for _ in range(iterations):
        middle = 0.5 * (low + high)
        _, ratio = builder.energy_to_peak_db(middle)
        if ratio < wanted_db:
            low = middle
        else:
            high = middle
    return 0.5 * (low + high)


@dataclass
class ChannelResult:
    samples: np.ndarray      # float32
    dispersion: float
    fractional_delay: float


def build_capture(capture):
    rng = np.random.default_rng(capture.seed)
    fractional = rng.uniform(0.1, 0.4, size=CHANNELS)
    results = []
    for ch in range(CHANNELS):
        model, target = capture.models[ch], capture.targets[ch]
        builder = ChannelBuilder(model, target, fractional[ch], measurement_noise(rng))
        dispersion = solve_dispersion(builder, target_energy_to_peak_db(target))
        _, x = builder.render(dispersion)
        x *= capture.polarity * float(target.peak32) / abs(x[target.frame])
        samples = x.astype(np.float32)
        samples[target.frame] = np.float32(capture.polarity) * target.peak32
        results.append(ChannelResult(samples, dispersion, float(fractional[ch])))
    return results


# --------------------------------------------------------------------------
# WAV images
# --------------------------------------------------------------------------

def wav_image(capture, left, right):
    peaks = b"".join(struct.pack("<fI", float(t.peak32), t.frame) for t in capture.targets)
    header = b"".join((
        struct.pack("<4sI4s", b"RIFF", FILE_BYTES - 8, b"WAVE"),
        struct.pack("<4sIHHIIHH", b"fmt ", 16, 3, CHANNELS, SAMPLE_RATE,
                    SAMPLE_RATE * CHANNELS * BYTES_PER_SAMPLE,
                    CHANNELS * BYTES_PER_SAMPLE, 8 * BYTES_PER_SAMPLE),
        struct.pack("<4sII", b"fact", 4, FRAMES),
        struct.pack("<4sIII", b"PEAK", 24, 1, capture.timestamp), peaks,
        struct.pack("<4sI", b"data", DATA_BYTES),
    ))
    assert len(header) == HEADER_BYTES
    frames = np.empty((FRAMES, CHANNELS), dtype="<f4")
    frames[:, 0] = left
    frames[:, 1] = right
    return header + frames.tobytes()


def parse_wav(image):
    """Walk the chunks of an image; return (fields dict, float32 frames array)."""
    riff, riff_size, wave = struct.unpack_from("<4sI4s", image, 0)
    fields = {"riff": riff, "riff_size": riff_size, "wave": wave, "chunks": []}
    offset = 12
    data = None
    while offset + 8 <= len(image):
        chunk_id, size = struct.unpack_from("<4sI", image, offset)
        body = image[offset + 8:offset + 8 + size]
        fields["chunks"].append(chunk_id)
        if chunk_id == b"fmt ":
            fields["fmt"] = (size,) + struct.unpack_from("<HHIIHH", body, 0)
        elif chunk_id == b"fact":
            fields["fact"] = (size,) + struct.unpack_from("<I", body, 0)
        elif chunk_id == b"PEAK":
            fields["peak"] = (size,) + struct.unpack_from("<IIfIfI", body, 0)
        elif chunk_id == b"data":
            fields["data_size"] = size
            data = np.frombuffer(body, dtype="<f4").reshape(-1, CHANNELS)
        offset += 8 + size
    fields["end"] = offset
    return fields, data


def energy_db(channel):
    c = channel.astype(np.float64)
    return 10.0 * np.log10(np.sum(c * c))


def measure(channel):
    """Peak value, frame, sign, energy and uniqueness of one float32 channel."""
    magnitude = np.abs(channel)
    frame = int(np.argmax(magnitude))
    return {
        "peak": float(magnitude[frame]),
        "frame": frame,
        "sign": "+" if channel[frame] > 0 else "-",
        "energy_db": energy_db(channel),
        "unique": int(np.count_nonzero(magnitude == magnitude[frame])) == 1,
    }


def validate(capture, image, images_by_name):
    """Every property the plug-in and its tests rely on; returns the problems."""
    problems = []

    def expect(condition, message):
        if not condition:
            problems.append(message)

    expect(len(image) == FILE_BYTES, f"size {len(image)}")
    fields, data = parse_wav(image)
    expect((fields["riff"], fields["riff_size"], fields["wave"])
           == (b"RIFF", FILE_BYTES - 8, b"WAVE"), "RIFF header")
    expect(fields["chunks"] == [b"fmt ", b"fact", b"PEAK", b"data"], f"chunks {fields['chunks']}")
    expect(fields.get("fmt") == (16, 3, CHANNELS, SAMPLE_RATE, SAMPLE_RATE * CHANNELS * BYTES_PER_SAMPLE,
                                  CHANNELS * BYTES_PER_SAMPLE, 8 * BYTES_PER_SAMPLE), "fmt chunk")
    expect(fields.get("fact") == (4, FRAMES), "fact chunk")
    expect(fields.get("data_size") == DATA_BYTES, "data size")
    expect(fields["end"] == FILE_BYTES, "bytes after the data chunk")
    if data is None or data.shape != (FRAMES, CHANNELS):
        problems.append("sample data")
        return problems
    peak_chunk = fields.get("peak", ())
    expect(peak_chunk[:3] == (24, 1, capture.timestamp), "PEAK version / time stamp")
    sign = "+" if capture.polarity > 0 else "-"
    for ch, target in enumerate(capture.targets):
        x = data[:, ch]
        m = measure(x)
        tag = f"channel {ch + 1}"
        expect(m["unique"], f"{tag}: peak not unique")
        expect(m["frame"] == target.frame, f"{tag}: peak frame {m['frame']} != {target.frame}")
        expect(PEAK_FRAME_RANGE[0] <= m["frame"] <= PEAK_FRAME_RANGE[1], f"{tag}: peak frame range")
        expect(np.float32(m["peak"]) == target.peak32, f"{tag}: peak {m['peak']!r}")
        expect(m["sign"] == sign, f"{tag}: sign {m['sign']}")
        opposite = -capture.polarity * x.astype(np.float64)
        expect(opposite.max() <= MAX_OPPOSITE_LOBE * m["peak"],
               f"{tag}: opposite lobe {opposite.max() / m['peak']:.3f} of the peak")
        chunk_value, chunk_frame = peak_chunk[3 + 2 * ch], peak_chunk[4 + 2 * ch]
        expect(np.float32(chunk_value) == target.peak32 and chunk_frame == target.frame,
               f"{tag}: PEAK chunk entry")
        expect(abs(m["energy_db"] - target.energy_db) <= ENERGY_TOLERANCE_DB,
               f"{tag}: energy {m['energy_db']:.4f} dB vs {target.energy_db:.2f} dB")
        c = x.astype(np.float64)
        expect(np.count_nonzero(x == 0.0) == 0, f"{tag}: zero samples")
        expect(np.sum(c[:EARLY_FRAMES] ** 2) > 0.999 * np.sum(c * c), f"{tag}: energy not early")
        magnitude = np.abs(np.fft.rfft(c))          # 1 Hz bins
        expect(abs(np.sum(c)) < 1e-4 * magnitude[1000], f"{tag}: DC offset re 1 kHz")
        expect(np.all(np.isfinite(c)), f"{tag}: non-finite samples")
    if capture.left_copy_of:
        source = images_by_name.get(capture.left_copy_of)
        expect(np.array_equal(data[:, 0], data[:, 1]), "channels should be identical")
        if source is not None:
            _, source_data = parse_wav(source)
            expect(np.array_equal(data[:, 0], source_data[:, 0]),
                   f"not channel 1 of {capture.left_copy_of}")
    else:
        expect(not np.array_equal(data[:, 0], data[:, 1]), "channels should differ")
    return problems


def generate_all(verbose=False):
    """Build and validate all twelve images; returns (images, parameters)."""
    images = {}
    parameters = {}
    for capture in CAPTURES:
        if capture.left_copy_of:
            _, source = parse_wav(images[capture.left_copy_of])
            left = np.array(source[:, 0])
            images[capture.name] = wav_image(capture, left, left)
            parameters[capture.name] = parameters[capture.left_copy_of][:1] * 2
        else:
            results = build_capture(capture)
            images[capture.name] = wav_image(capture, results[0].samples, results[1].samples)
            parameters[capture.name] = [(r.dispersion, r.fractional_delay) for r in results]
        if verbose:
            print(f"built {capture.name}", file=sys.stderr)
    failures = []
    for capture in CAPTURES:
        for problem in validate(capture, images[capture.name], images):
            failures.append(f"{capture.name}: {problem}")
    if failures:
        raise RuntimeError("generated responses fail their checks:\n  " + "\n  ".join(failures))
    return images, parameters


# --------------------------------------------------------------------------
# Modes
# --------------------------------------------------------------------------

def write_files(out_dir):
    images, _ = generate_all(verbose=True)
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, image in images.items():
        (out_dir / name).write_bytes(image)
        print(f"wrote {out_dir / name}")
    return 0


# How far a regenerated sample may lie from the committed one, in float32
# steps at the channel's peak (4 steps: -126 to -132 dB below the peak).
# Why: the model runs in float64 and is rounded to float32 last, so a
# processor whose elementary functions differ in the last bit (numpy picks
# their SIMD paths at run time) moves a sample by at most one float32 step of
# its own value, and no sample exceeds the peak; seen: one step of a few tail
# samples, at most 221 dB below the peak, between the committed files (made
# on an AVX-512 machine) and an AVX2 one.  Anything a
# person could hear or measure moves far more: 0.1 % on a corner frequency,
# 0.01 dB on the head bump, another noise seed or the peak one frame later
# each move some sample by -82 dB or more (tests/resources/test_generator_check.py).
CHECK_TOLERANCE_STEPS = 4


@dataclass(frozen=True)
class ChannelDifference:
    peak: float              # the committed channel's peak magnitude
    largest: float           # largest absolute sample difference
    samples: int             # how many samples differ at all

    @property
    def steps_at_peak(self):
        return self.largest / float(np.spacing(np.float32(self.peak)))

    @property
    def db_below_peak(self):
        return 20.0 * np.log10(self.largest / self.peak) if self.largest > 0 else -np.inf

    @property
    def within_tolerance(self):
        return self.steps_at_peak <= CHECK_TOLERANCE_STEPS

    def describe(self):
        if self.samples == 0:
            return "identical"
        return (f"{self.samples} sample{'s differ' if self.samples != 1 else ' differs'}, the largest by "
                f"{self.steps_at_peak:.3g} float32 steps at the peak ({self.db_below_peak:.1f} dB re peak)")


def channel_difference(committed, regenerated):
    """How one regenerated float32 channel departs from the committed one."""
    difference = np.abs(committed.astype(np.float64) - regenerated.astype(np.float64))
    return ChannelDifference(peak=float(np.max(np.abs(committed))), largest=float(np.max(difference)),
                             samples=int(np.count_nonzero(difference)))


@dataclass(frozen=True)
class ImageComparison:
    problem: str             # why the images cannot be compared sample by sample, or ""
    channels: tuple          # ChannelDifference per channel

    @property
    def matches(self):
        return not self.problem and all(c.within_tolerance for c in self.channels)


def compare_images(committed, regenerated):
    """Headers (format, PEAK chunk, time stamps: integers and pinned values)
    must be equal to the byte; samples within CHECK_TOLERANCE_STEPS."""
    if len(committed) != len(regenerated):
        return ImageComparison(f"sizes {len(committed)} / {len(regenerated)}", ())
    if committed[:HEADER_BYTES] != regenerated[:HEADER_BYTES]:
        where = next(i for i in range(HEADER_BYTES) if committed[i] != regenerated[i])
        return ImageComparison(f"header differs at byte {where}", ())
    _, old = parse_wav(committed)
    _, new = parse_wav(regenerated)
    return ImageComparison("", tuple(channel_difference(old[:, ch], new[:, ch]) for ch in range(CHANNELS)))


def numpy_simd_paths():
    """The SIMD extensions numpy dispatches to here, for the check's report."""
    try:
        from numpy.core._multiarray_umath import __cpu_features__ as features
    except ImportError:
        return "unknown"
    return " ".join(name for name, present in features.items() if present)


def check_files(directory):
    images, _ = generate_all()
    status = 0
    worst = None
    for name, image in images.items():
        path = directory / name
        if not path.is_file():
            print(f"MISSING  {name}")
            status = 1
            continue
        comparison = compare_images(path.read_bytes(), image)
        if comparison.problem:
            print(f"DIFFERS  {name}: {comparison.problem}")
            status = 1
            continue
        for ch, difference in enumerate(comparison.channels):
            if worst is None or difference.steps_at_peak > worst[0].steps_at_peak:
                worst = (difference, name, ch + 1)
        if not comparison.matches:
            status = 1
        verdict = "OK      " if comparison.matches else "DIFFERS "
        print(f"{verdict} {name}: " + "; ".join(f"channel {ch + 1} {d.describe()}"
                                                for ch, d in enumerate(comparison.channels)))
    if worst is not None:
        difference, name, ch = worst
        print(f"largest difference: {difference.describe() if difference.samples else 'none'}"
              + (f" ({name}, channel {ch})" if difference.samples else "")
              + f"; tolerance {CHECK_TOLERANCE_STEPS} float32 steps at the peak")
    print(f"numpy {np.__version__}, SIMD paths: {numpy_simd_paths()}")
    return status


def report(directory):
    _, parameters = generate_all()
    print(f"{'file':<38}{'ch':>3}{'peak':>14}{'target':>14}{'frame':>7}{'tgt':>6}"
          f"{'sign':>6}{'energy dB':>11}{'target':>9}{'diff':>10}{'PEAK':>6}"
          f"{'disp.':>8}{'frac':>6}")
    status = 0
    for capture in CAPTURES:
        path = directory / capture.name
        if not path.is_file():
            print(f"{capture.name:<38} missing")
            status = 1
            continue
        fields, data = parse_wav(path.read_bytes())
        peak_chunk = fields.get("peak", (0,) * 7)
        expected_sign = "+" if capture.polarity > 0 else "-"
        for ch, target in enumerate(capture.targets):
            m = measure(data[:, ch])
            chunk_ok = (np.float32(peak_chunk[3 + 2 * ch]) == np.float32(m["peak"])
                        and peak_chunk[4 + 2 * ch] == m["frame"] and m["unique"])
            dispersion, fractional = parameters[capture.name][ch]
            print(f"{capture.name if ch == 0 else '':<38}{ch + 1:>3}"
                  f"{m['peak']:>14.9g}{float(target.peak32):>14.9g}"
                  f"{m['frame']:>7}{target.frame:>6}{m['sign'] + '/' + expected_sign:>6}"
                  f"{m['energy_db']:>11.4f}{target.energy_db:>9.2f}"
                  f"{m['energy_db'] - target.energy_db:>+10.5f}"
                  f"{'ok' if chunk_ok else 'BAD':>6}"
                  f"{dispersion:>8.3f}{fractional:>6.3f}")
            if not chunk_ok:
                status = 1
    print("PEAK = the PEAK chunk holds the measured peak and frame, and the peak is unique; "
          "disp. = solved dispersion (samples of group delay at 20 kHz); "
          "frac = sub-sample delay (samples)")
    return status


def plot(target_file):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    images, _ = generate_all()
    freqs = np.fft.rfftfreq(FRAMES, 1.0 / SAMPLE_RATE)
    # 1/24-octave power smoothing on a log grid: the measurement noise would
    # otherwise blur the curves into bands at the top end.
    grid = np.geomspace(20.0, 48000.0, 800)
    lo = np.searchsorted(freqs, grid * 2.0 ** (-1.0 / 48.0))
    hi = np.maximum(np.searchsorted(freqs, grid * 2.0 ** (1.0 / 48.0), side="right"), lo + 1)
    reference = int(np.argmin(np.abs(grid - 1000.0)))

    def smoothed_db(channel):
        power = np.abs(np.fft.rfft(channel.astype(np.float64))) ** 2
        cumulative = np.concatenate(([0.0], np.cumsum(power)))
        mean_power = (cumulative[hi] - cumulative[lo]) / (hi - lo)
        return 10.0 * np.log10(np.maximum(mean_power, 1e-24))

    fig, (top, bottom) = plt.subplots(2, 1, figsize=(11, 10), sharex=True)
    colours = plt.cm.viridis(np.linspace(0.0, 0.9, len(RESPONSES.per528)))
    curves = []
    for point, colour in zip(RESPONSES.per528, colours):
        curves.append((f"PER 528  {point.level_db:+.2f} dB", point.name, dict(color=colour, lw=1.4)))
    curves.append(("SPR 50 LHL", RESPONSES.spr50_capture,
                   dict(color="crimson", lw=2.0, ls="--")))
    for label, name, style in curves:
        _, data = parse_wav(images[name])
        db = smoothed_db(data[:, 0])
        top.semilogx(grid, db, label=label, **style)
        bottom.semilogx(grid, db - db[reference], label=label, **style)

    top.set_title("Embedded impulse responses, channel 1: absolute magnitude "
                  "(dB, unnormalised, 1/24-octave smoothed)")
    top.set_ylabel("magnitude (dB)")
    top.set_ylim(-75, 5)
    bottom.set_title("Same responses normalised to 0 dB at 1 kHz (shape of each setting)")
    bottom.set_ylabel("magnitude re 1 kHz (dB)")
    bottom.set_ylim(-30, 6)
    bottom.set_xlabel("frequency (Hz)")
    bottom.set_xlim(20, 48000)
    ticks = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 48000]
    bottom.set_xticks(ticks)
    bottom.set_xticklabels(["20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k", "48k"])
    for axis in (top, bottom):
        axis.grid(True, which="major", alpha=0.5)
        axis.grid(True, which="minor", alpha=0.15)
    top.legend(loc="lower left", fontsize=8, ncol=2, title="tape level")
    fig.tight_layout()
    target_file.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(target_file, dpi=110, metadata={"Software": None})
    print(f"wrote {target_file}")
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    modes = parser.add_mutually_exclusive_group()
    modes.add_argument("--out", type=Path, metavar="DIR", default=None,
                       help="write the twelve files to DIR "
                            "(default: resources/impulse_responses of the repository)")
    modes.add_argument("--check", type=Path, nargs="?", const=DEFAULT_OUT, metavar="DIR",
                       help="regenerate in memory and compare with DIR (headers exact, samples within "
                            f"{CHECK_TOLERANCE_STEPS} float32 steps at the peak)")
    modes.add_argument("--plot", type=Path, nargs="?", const=DEFAULT_PLOT, metavar="FILE",
                       help="write a PNG of the magnitude responses "
                            "(default: docs/impulse_responses.png)")
    modes.add_argument("--report", type=Path, nargs="?", const=DEFAULT_OUT, metavar="DIR",
                       help="measure the files in DIR against their targets")
    args = parser.parse_args(argv)
    if args.check is not None:
        return check_files(args.check)
    if args.plot is not None:
        return plot(args.plot)
    if args.report is not None:
        return report(args.report)
    return write_files(args.out if args.out is not None else DEFAULT_OUT)


if __name__ == "__main__":
    sys.exit(main())

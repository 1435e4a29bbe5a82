"""The generator's --check against the committed responses: it must let
through what another processor's rounding does to a regenerated file, and
catch any change of the model a person could hear or measure."""

import dataclasses
import sys
import unittest
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))

import generate_impulse_responses as generator  # noqa: E402

RESPONSES = REPO / "resources" / "impulse_responses"


def committed(capture):
    return (RESPONSES / capture.name).read_bytes()


def with_samples(image, channel, change):
    """The image with one channel's float32 samples passed through change."""
    _, data = generator.parse_wav(image)
    frames = np.array(data)
    frames[:, channel] = change(frames[:, channel].copy())
    return image[:generator.HEADER_BYTES] + frames.astype("<f4").tobytes()


def steps(samples, frames, count):
    """Moves the samples at frames by count float32 steps of their own value."""
    for frame in frames:
        for _ in range(abs(count)):
            samples[frame] = np.nextafter(samples[frame], np.float32(np.sign(count) * np.inf))
    return samples


def rebuilt(capture, model=lambda m: m, target=lambda t: t, seed=0):
    """The capture regenerated with each channel's model and target changed
    as given, and its seed moved by seed."""
    changed = dataclasses.replace(capture, seed=capture.seed + seed,
                                  models=tuple(map(model, capture.models)),
                                  targets=tuple(map(target, capture.targets)))
    left, right = (r.samples for r in generator.build_capture(changed))
    return generator.wav_image(changed, left, right)


def scaled(field, factor=1.0, offset=0.0):
    """A change of one field of a channel's model or target."""
    def change(item):
        value = getattr(item, field)
        return dataclasses.replace(item, **{field: type(value)(value * factor + offset)})
    return change


class LastBitDifferencesPass(unittest.TestCase):
    """What another processor does: a float32 step here and there, on any
    sample, however large or small."""

    capture = generator.CAPTURES[8]   # a PER 528 file whose tail differed between machines

    def test_single_steps_anywhere_are_within_tolerance(self):
        image = committed(self.capture)
        _, data = generator.parse_wav(image)
        magnitude = np.abs(data[:, 1])
        peak_frame = int(np.argmax(magnitude))
        second_largest = int(np.argsort(magnitude)[-2])
        smallest = int(np.argmin(magnitude))
        cases = [
            ("the largest sample but the peak, one step up", [second_largest], 1),
            ("the peak itself, one step down", [peak_frame], -1),
            ("three tail samples, two steps", [40000, 72938, 95999], 2),
            ("the smallest sample, three steps", [smallest], 3),
        ]
        for label, frames, count in cases:
            with self.subTest(label):
                comparison = generator.compare_images(
                    image, with_samples(image, 1, lambda x, f=frames, c=count: steps(x, f, c)))
                self.assertEqual(comparison.problem, "")
                self.assertGreater(comparison.channels[1].samples, 0, "the nudge must be seen")
                self.assertTrue(comparison.matches, comparison.channels[1].describe())

    def test_identical_images_report_no_difference(self):
        image = committed(self.capture)
        comparison = generator.compare_images(image, image)
        self.assertTrue(comparison.matches)
        self.assertEqual([c.samples for c in comparison.channels], [0, 0])


class ModelChangesFail(unittest.TestCase):
    """Each change regenerates one capture and must fail on its samples
    alone, in both channels: the header check must not be what catches it."""

    capture = generator.CAPTURES[3]

    def test_changes_a_person_could_hear_or_measure(self):
        image = committed(self.capture)
        cases = [
            ("corner frequency 0.1 % higher", dict(model=scaled("corner_hz", 1.001))),
            ("high-pass 0.1 % higher", dict(model=scaled("highpass_hz", 1.001))),
            ("head bump 0.01 dB higher", dict(model=scaled("bump_db", offset=0.01))),
            ("another noise seed", dict(seed=1)),
            ("energy 0.001 dB higher", dict(target=scaled("energy_db", offset=0.001))),
        ]
        for label, changes in cases:
            with self.subTest(label):
                comparison = generator.compare_images(image, rebuilt(self.capture, **changes))
                self.assertEqual(comparison.problem, "")
                for ch, difference in enumerate(comparison.channels):
                    self.assertFalse(difference.within_tolerance, f"channel {ch + 1}: {difference.describe()}")

    def test_a_peak_one_frame_later(self):
        # The PEAK chunk names the frame too; the samples must tell it on their own.
        later = rebuilt(self.capture, target=scaled("frame", offset=1))
        self.assertNotEqual(generator.compare_images(committed(self.capture), later).problem, "")
        _, old = generator.parse_wav(committed(self.capture))
        _, new = generator.parse_wav(later)
        for ch in range(generator.CHANNELS):
            difference = generator.channel_difference(old[:, ch], new[:, ch])
            self.assertFalse(difference.within_tolerance, f"channel {ch + 1}: {difference.describe()}")

    def test_a_changed_header_fails(self):
        image = committed(self.capture)
        stamp_offset = 60     # the PEAK chunk's time stamp
        changed = image[:stamp_offset] + bytes([image[stamp_offset] ^ 1]) + image[stamp_offset + 1:]
        comparison = generator.compare_images(image, changed)
        self.assertFalse(comparison.matches)
        self.assertIn(f"byte {stamp_offset}", comparison.problem)


if __name__ == "__main__":
    unittest.main()

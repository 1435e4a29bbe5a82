"""The kit's checks on outputs made to be wrong in the ways hosts get them
wrong: a check that passed them would pass a broken host too.

  python3 -m unittest hostkit.test_checks      (the test command: hostkit.checks_find_faults)
"""

import contextlib
import io
import os
import struct
import tempfile
import unittest

import numpy as np

from hostkit import compare, signals, state, wav
from hostkit.report import Report

RATE = signals.RATE


class Files:
    """WAV files in a scratch folder, by name."""

    def __init__(self, folder):
        self.folder = folder

    def __call__(self, name, samples):
        path = os.path.join(self.folder, name + ".wav")
        wav.write(path, samples, RATE)
        return path


def run(check, *args, **kwargs):
    """(whether it passed, the report's lines, whether the report failed)."""
    report = Report()
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        passed = check(report, *args, **kwargs)
    return passed, out.getvalue().splitlines(), report.failed


class CompareFindsFaults(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.file = Files(self.scratch.name)
        self.render = signals.test_signal(1.0, extra_frames=77)
        self.default = 0.5 * self.render

    def tearDown(self):
        self.scratch.cleanup()

    def compare(self, output, render=None, from_seconds=0.0, to_seconds=-1.0, **kwargs):
        render = self.render if render is None else render
        return run(compare.compare, "case", "the host", self.file("output", output), self.file("render", render),
                   from_seconds, to_seconds, -100.0, **kwargs)

    def test_outputs_that_fail(self):
        shifted = np.roll(self.render, 16, axis=0)
        late_start = self.render.copy()
        late_start[:RATE // 10] = 0
        swapped = self.render[:, ::-1]
        right_lost = self.render.copy()
        right_lost[:, 1] = 0
        cases = [
            # label, output, render (None: the test signal), compare's options, a fragment of the FAIL line
            ("a gain error of -60 dB", self.render * 1.001, None, {}, "differs from the renderer from 0 s by -60"),
            ("moved by 16 samples", shifted, None, {}, "best alignment: the output +16 samples"),
            ("wrong for its first 0.1 s", late_start, None, {}, "they agree from 0.1000 s on"),
            ("channels swapped", swapped, None, {}, "they do not come to agree"),
            ("the right channel lost", right_lost, None, {"per_channel": True}, "case, right: the host differs"),
            ("a non-finite sample", np.where(np.arange(len(self.render))[:, None] == 500, np.inf, self.render), None,
             {}, "non-finite"),
            ("one channel", self.render[:, :1], None, {}, "1 channel(s), expected two"),
            ("one frame short", self.render[:-1], None, {}, "the renderer (48077, 2)"),
            # The host and the renderer both ignored the settings.
            ("the defaults", self.default, self.default, {"default_wav": self.file("default", self.default)},
             "the settings were not applied"),
        ]
        for label, output, render, options, fragment in cases:
            with self.subTest(label):
                passed, lines, failed = self.compare(output, render, **options)
                self.assertFalse(passed)
                self.assertTrue(failed)
                self.assertTrue(any(line.startswith("FAIL: ") and fragment in line for line in lines), lines)

    def test_outputs_that_pass(self):
        late_start = self.render.copy()
        late_start[:RATE // 10] = 0
        noisy_right = self.render.copy()
        noisy_right[:, 1] += 0.1
        cases = [
            # label, output, render, compare's options, lines
            ("the render itself", self.render, None, {}, 1),
            ("the render, each channel", self.render, None, {"per_channel": True}, 2),
            ("wrong only before the range", late_start, None, {"from_seconds": 0.1}, 1),
            ("wrong only after the range", late_start[::-1], self.render[::-1], {"to_seconds": 0.9}, 1),
            # The plug-in is stereo: a mono render is its left output.
            ("a mono render, the right anything", noisy_right, self.render[:, :1], {}, 1),
            ("away from the defaults", self.render, None, {"default_wav": self.file("default", self.default)}, 2),
        ]
        for label, output, render, options, count in cases:
            with self.subTest(label):
                passed, lines, failed = self.compare(output, render, **options)
                self.assertTrue(passed, lines)
                self.assertFalse(failed)
                self.assertEqual(len(lines), count, lines)
                self.assertTrue(all(line.startswith("ok: ") for line in lines), lines)

    def test_a_silent_render_proves_nothing(self):
        silence = np.zeros_like(self.render)
        passed, lines, _ = self.compare(silence, silence)
        self.assertFalse(passed)
        self.assertIn("(nearly) silent", lines[0])

    def test_a_missing_file_is_a_failed_check(self):
        report = Report()
        with contextlib.redirect_stdout(io.StringIO()) as out:
            passed = compare.compare(report, "case", "the host", os.path.join(self.scratch.name, "none.wav"),
                                     self.file("render", self.render), 0.0, -1.0, -100.0)
        self.assertFalse(passed)
        self.assertTrue(out.getvalue().startswith("FAIL: case: cannot read "), out.getvalue())


class IdenticalFindsFaults(unittest.TestCase):
    def test_cases(self):
        render = signals.test_signal(0.5)
        one_sample_off = render.copy()
        one_sample_off[RATE // 4, 1] += 1e-6
        cases = [
            # label, second file, passes, a fragment of its line
            ("the same samples", render, True, "bit-identical"),
            ("one sample off", one_sample_off, False, "1 frames differ, the first at 0.2500 s"),
            ("one frame short", render[:-1], False, "(24000, 2) at 48000 Hz against (23999, 2)"),
            ("empty", render[:0], False, "a render is empty"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            file = Files(folder)
            for label, second, passes, fragment in cases:
                with self.subTest(label):
                    passed, lines, _ = run(compare.identical, "case", file("first", render), file("second", second))
                    self.assertEqual(passed, passes)
                    self.assertIn(fragment, lines[0])


class UnfinishedStreams(unittest.TestCase):
    def test_a_stream_whose_header_was_never_filled_in_reads_to_its_end(self):
        # As ALSA's file plug-in writes into a pipe: sizes as for no data.
        frames = (np.arange(2 * 1000) % 200 - 100).astype("<i2")
        header = (b"RIFF" + struct.pack("<I", 36) + b"WAVEfmt "
                  + struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16) + b"data" + struct.pack("<I", 0))
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "stream.wav")
            with open(path, "wb") as f:
                # Half a frame more: the writer is in the middle of one.
                f.write(header + frames.tobytes() + b"\x01\x02")
            samples, rate = wav.read(path, unfinished=True)
        self.assertEqual((samples.shape, rate), ((1000, 2), RATE))
        np.testing.assert_array_equal(samples.ravel(), frames / 32768.0)
        self.assertEqual(wav.stream_format(header), (2, RATE, 4))


class SettingsInRange(unittest.TestCase):
    def test_cases(self):
        # The table comes from the build (QS_PARAMETER_TABLE), as in every test.
        from hostkit import plugin
        table = plugin.parameters()
        defaults = {p.id: float(p.default) for p in table}
        first = table[0]
        cases = [
            ("the defaults", defaults, True),
            ("every parameter at its minimum", {p.id: float(p.minimum) for p in table}, True),
            ("one above its maximum", {**defaults, first.id: first.maximum + 1}, False),
            ("one not a number", {**defaults, first.id: float("nan")}, False),
            ("one missing", {p.id: float(p.default) for p in table[1:]}, False),
            ("one the plug-in lacks", {**defaults, "volume": 0.0}, False),
        ]
        for label, values, in_range in cases:
            with self.subTest(label):
                restored = state.params_from_state(state.state_from_params(values))
                self.assertEqual(state.all_in_range(restored), in_range)


if __name__ == "__main__":
    unittest.main()

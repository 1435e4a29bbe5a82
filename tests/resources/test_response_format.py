"""The Python scripts read the response format from the C++ header
(tools/response_format.py): the figures they read must be the ones the
files have, and a line the reader cannot follow must stop it, naming the
line, never be passed over.

Run by ctest (resources.format_reader_follows_the_header), or by hand:
/usr/bin/python3 tests/resources/test_response_format.py
"""

import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(REPO / "tools"))

import response_format  # noqa: E402


class ReadsTheHeader(unittest.TestCase):
    def test_the_figures_are_those_of_the_committed_files(self):
        files = sorted((REPO / "resources" / "impulse_responses").glob("*.wav"))
        self.assertTrue(files)
        form = response_format.FORMAT
        for path in files:
            image = path.read_bytes()
            with self.subTest(path.name):
                self.assertEqual(len(image), form.imageBytes)
                self.assertEqual(image[form.dataChunk:form.dataChunk + 4], b"data")
                rate = image[form.fmtChunk + 12:form.fmtChunk + 16]
                self.assertEqual(int.from_bytes(rate, "little"), form.sampleRate)

    def read(self, text):
        with tempfile.TemporaryDirectory() as folder:
            header = Path(folder) / "ResponseFormat.h"
            header.write_text(text, encoding="utf-8")
            return response_format.read_format(header)

    def test_expressions_are_worked_out_as_cpp_would(self):
        figures = self.read("inline constexpr int a = 2;\n"
                            "inline constexpr int b = 3;\n"
                            "inline constexpr int c = a + b * 4 + 1;  // 15\n")
        self.assertEqual((figures.a, figures.b, figures.c), (2, 3, 15))

    def test_comments_are_not_read(self):
        figures = self.read("/* inline constexpr auto x = 1.5;\n"
                            "   inline constexpr int y = z; */\n"
                            "// inline constexpr double w = 2.0;\n"
                            "inline constexpr int a = 7;\n")
        self.assertEqual(vars(figures), {"a": 7})

    def test_a_line_it_cannot_follow_stops_it_by_line(self):
        cases = (
            ("another type", "inline constexpr double a = 1.5;"),
            ("auto", "inline constexpr auto a = 1;"),
            ("a cast", "inline constexpr int a = (int) 1;"),
            ("a name not defined above", "inline constexpr int a = b + 1;"),
            ("a name defined below", "inline constexpr int a = b;\ninline constexpr int b = 1;"),
            ("no semicolon", "inline constexpr int a = 1"),
            ("another operator", "inline constexpr int a = 4 - 1;"),
        )
        for label, text in cases:
            with self.subTest(label), self.assertRaises(SystemExit) as stop:
                self.read("// the figures\n" + text + "\n")
            self.assertIn("ResponseFormat.h:2: ", str(stop.exception.code))

    def test_a_header_without_figures_stops_it(self):
        with self.assertRaises(SystemExit):
            self.read("namespace ResponseFormat {}\n")


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The end-to-end cases' reading of the progress bar, on photographs of the real window
(all but the bar blacked out): its white percentage stands on grey 85 where the bar is
empty and on grey 128 where it is filled, and must read at any fill."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import read_page  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


class BarReading(unittest.TestCase):
    def test_percentage_reads_at_any_fill(self):
        cases = [
            ("bar-28.png", 28),   # the label wholly on the empty part
            ("bar-48.png", 48),   # the fill's edge cuts the label
            ("bar-85.png", 85),   # the label wholly on the filled part
            ("bar-100.png", 100),
        ]
        for fixture, percent in cases:
            with self.subTest(fixture=fixture):
                self.assertEqual(read_page(os.path.join(FIXTURES, fixture)).percent, percent)


if __name__ == "__main__":
    unittest.main()

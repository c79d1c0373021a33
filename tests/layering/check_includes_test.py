#!/usr/bin/env python3
"""The include checker finds a planted wrong include, a detail/ include, a circle of areas and one of folders,
and passes a sound tree."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(text)


SOUND = {
    "low/CMakeLists.txt": "pm_area(low SOURCES low.cpp detail/inner.cpp LINKS fmt::fmt)\n",
    "low/low.h": "#pragma once\n",
    "low/low.cpp": '#include "low/low.h"\n#include "low/detail/inner.h"\n',
    "low/detail/inner.h": "#pragma once\n",
    "low/detail/inner.cpp": '#include "low/detail/inner.h"\n',
    "high/CMakeLists.txt": "pm_area(high\n  SOURCES high.cpp\n  LINKS pm_low)\n",
    "high/high.cpp": '#include "low/low.h"\n#include <vector>\n',
}


class CheckIncludes(unittest.TestCase):
    def faults(self, changes):
        files = dict(SOUND)
        files.update(changes)
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, files)
            return check_includes.check(root)

    def test_cases(self):
        cases = [
            ("a sound tree", {}, []),
            ("an area its links do not name",
             {"high/CMakeLists.txt": "pm_area(high SOURCES high.cpp LINKS fmt::fmt)\n"},
             ["high/high.cpp: includes low/low.h of area low, which high's LINKS do not name"]),
            ("another area's detail/",
             {"high/high.cpp": '#include "low/detail/inner.h"\n'},
             ["high/high.cpp: includes low/detail/inner.h, another area's detail/"]),
            ("a circle",
             {"low/CMakeLists.txt": "pm_area(low SOURCES low.cpp detail/inner.cpp LINKS pm_high)\n",
              "high/high.h": "#pragma once\n",
              "low/low.cpp": '#include "high/high.h"\n'},
             ["the areas' includes go round: high -> low -> high",
              "the folders' includes go round: high -> low -> high"]),
            # The areas go one way (high -> low_part, low -> high), their folders both ways.
            ("two folders that include each other",
             {"low/CMakeLists.txt": "pm_area(low SOURCES low.cpp detail/inner.cpp LINKS pm_high)\n",
              "low/part/CMakeLists.txt": "pm_area(low_part SOURCES part.cpp)\n",
              "low/part/part.h": "#pragma once\n",
              "low/part/part.cpp": '#include "low/part/part.h"\n',
              "low/low.cpp": '#include "high/high.h"\n',
              "high/high.h": "#pragma once\n",
              "high/CMakeLists.txt": "pm_area(high SOURCES high.cpp LINKS pm_low_part)\n",
              "high/high.cpp": '#include "low/part/part.h"\n'},
             ["the folders' includes go round: high -> low -> high"]),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.faults(changes), expected)


if __name__ == "__main__":
    unittest.main()

# SPDX-License-Identifier: MIT
"""The include check on small made-up trees: what it must find and what it
must let pass."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import check_includes  # noqa: E402

# (name, {path: the names it includes}, what the problems must mention, or
# nothing for a tree that passes)
CASES = [
    ("a header and its source file are one part",
     {"serial/Port.h": [], "serial/Port.cpp": ["Port.h"]}, []),
    ("a platform half includes the interface above it",
     {"serial/End.h": [], "serial/posix/End.cpp": ["End.h"], "serial/native/posix/Device.cpp": ["Device.h"],
      "serial/native/Device.h": []}, []),
    ("down a floor by an include root and by a folder",
     {"terminal/Window.cpp": ["Port.h", "text/View.h", "io/Streams.h"], "terminal/text/View.h": [],
      "serial/Port.h": ["native/dashkin.h"], "serial/io/Streams.h": [], "serial/native/dashkin.h": []}, []),
    ("a header from outside the tree",
     {"serial/Port.cpp": ["gtest/gtest.h", "Port.h"], "serial/Port.h": []}, []),
    ("two parts that include each other",
     {"terminal/text/View.h": [], "terminal/text/View.cpp": ["View.h", "Reader.h"],
      "terminal/text/Reader.h": [], "terminal/text/Reader.cpp": ["Reader.h", "View.h"]},
     ["terminal/text/Reader, terminal/text/View"]),
    ("a circle of three headers",
     {"serial/A.h": ["B.h"], "serial/B.h": ["C.h"], "serial/C.h": ["A.h"]},
     ["serial/A, serial/B, serial/C"]),
    ("the port class reaching up into the window",
     {"serial/Port.cpp": ["Window.h"], "terminal/Window.h": []},
     ["serial/Port.cpp includes terminal/Window.h"]),
    ("the text areas reaching up into the window folder",
     {"terminal/text/View.cpp": ["Keys.h"], "terminal/Keys.h": []},
     ["terminal/text/View.cpp includes terminal/Keys.h"]),
    ("the native library reaching up into the port class",
     {"serial/native/posix/Device.cpp": ["Console.h"], "serial/Console.h": []},
     ["serial/native/posix/Device.cpp includes serial/Console.h"]),
    ("a name two include roots answer",
     {"terminal/posix/Files.cpp": ["Settings.h"], "terminal/Settings.h": [], "serial/Settings.h": []},
     ['"Settings.h", which is terminal/Settings.h and serial/Settings.h']),
]


class IncludeCheck(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, includes in files.items():
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w") as f:
                        f.write("// made up\n" + "".join(f'#include "{include}"\n' for include in includes))
                problems = check_includes.check(root)
                self.assertEqual(len(problems), len(expected), problems)
                for wanted in expected:
                    self.assertTrue(any(wanted in problem for problem in problems), problems)


if __name__ == "__main__":
    unittest.main()

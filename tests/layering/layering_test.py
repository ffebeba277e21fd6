"""check_layering.py on small trees of its own: a clean one passes, and each
planted include that crosses a layer fails, named by file and line."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layering.py")

# A tree that keeps the rules: the core over the public headers, the
# platform and the stand-ins; front ends over the core and their own files.
CLEAN = {
    "include/qorpcx/driver.h": "",
    "include/qorpcx/image.h": "",
    "platform/win32.h": "",
    "codec/pcx_page.h": "",
    "driver/pcx_driver.h": "",
    "document/pcx_document.h": "",
    "io/io_funcs.h": "",
    "host/qortiffn/qortiffn.h": '#include "driver/host_core.h"\n',  # a stand-in sees the driver as the host does
    "host/core/page_copy.h": '#pragma once\n#include "qorpcx/driver.h"\n',
    "host/core/page_copy.cpp": (
        '#include "host/core/page_copy.h"\n\n#include <stdio.h>\n#include <io.h>\n\n'
        '#include "platform/win32.h"\n#include "host/qortiffn/qortiffn.h"\n#include "qorpcx/driver.h"\n'
    ),
    "host/app/cli.h": '#include "host/core/page_copy.h"\n',
    "host/app/main.cpp": '#include "cli.h"\n#include "host/app/cli.h"\n',
    "host/image/image_internal.h": '#include "qorpcx/image.h"\n',
    "host/image/open.cpp": '#include "image_internal.h"\n#include "host/core/page_copy.h"\n',
}

# Name, file, the include planted as its third line, what the check says.
PLANTED = [
    ("AppIncludesTheLibrary", "host/app/main.cpp", '"host/image/image_internal.h"', "another front end"),
    ("AppIncludesTheLibrarysPublicHeader", "host/app/main.cpp", '"qorpcx/image.h"', "another front end"),
    ("LibraryIncludesTheCommand", "host/image/open.cpp", '"host/app/cli.h"', "another front end"),
    ("LibraryReachesTheCommandRelatively", "host/image/open.cpp", '"../app/cli.h"', "another front end"),
    ("NewFrontEndIncludesTheCommand", "host/viewer/view.cpp", '"host/app/cli.h"', "another front end"),
    ("CoreIncludesTheCommand", "host/core/page_copy.cpp", '"host/app/cli.h"', "the core includes"),
    ("CoreHeaderIncludesTheLibrary", "host/core/page_copy.h", '"qorpcx/image.h"', "the core includes"),
    ("CoreIncludesTheCodec", "host/core/page_copy.cpp", '"codec/pcx_page.h"', "driver's insides"),
    ("AppIncludesTheDriver", "host/app/cli.h", '"driver/pcx_driver.h"', "driver's insides"),
    ("LibraryIncludesTheDocumentLayer", "host/image/open.cpp", '"document/pcx_document.h"', "driver's insides"),
    ("AngleIncludeOfTheIOLayer", "host/image/image_internal.h", "<io/io_funcs.h>", "driver's insides"),
    ("RelativeIncludeOfTheCodec", "host/core/page_copy.cpp", '"../../codec/pcx_page.h"', "driver's insides"),
    ("DriverHeaderNotInTheTree", "host/core/page_copy.cpp", '"driver/pcx_errors.h"', "driver's insides"),
    ("SpacedDirective", "host/app/main.cpp", '"codec/pcx_page.h"', "driver's insides"),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def run(root):
    return subprocess.run([sys.executable, CHECK, root], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True)


class LayeringCheck(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, CLEAN)
            r = run(root)
            self.assertEqual(0, r.returncode, r.stdout + r.stderr)
            self.assertEqual("", r.stdout)

    def test_planted_include_fails_naming_file_and_line(self):
        for name, path, include, words in PLANTED:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                files = dict(CLEAN)
                directive = "#  include " if name == "SpacedDirective" else "#include "
                files[path] = "// first line\n\n" + directive + include + "\n" + files.get(path, "")
                write_tree(root, files)
                r = run(root)
                self.assertEqual(1, r.returncode, r.stdout + r.stderr)
                lines = r.stdout.splitlines()
                self.assertEqual(1, len(lines), r.stdout)
                self.assertTrue(lines[0].startswith(path + ":3: " + include.strip('"<>') + ": "), lines[0])
                self.assertIn(words, lines[0])

    def test_every_crossing_is_reported(self):
        with tempfile.TemporaryDirectory() as root:
            files = dict(CLEAN)
            files["host/app/main.cpp"] += '#include "host/image/image_internal.h"\n#include "io/io_funcs.h"\n'
            files["host/core/page_copy.h"] += '#include "host/app/cli.h"\n'
            write_tree(root, files)
            r = run(root)
            self.assertEqual(1, r.returncode)
            self.assertEqual(["host/core/page_copy.h:3:", "host/app/main.cpp:3:", "host/app/main.cpp:4:"],
                             [line.split(" ")[0] for line in r.stdout.splitlines()])
            self.assertIn("3 include(s)", r.stderr)

    def test_not_a_tree(self):
        with tempfile.TemporaryDirectory() as root:
            r = run(root)
            self.assertEqual(2, r.returncode)
            self.assertIn("has no host/core", r.stderr)


if __name__ == "__main__":
    unittest.main()

"""The package against the C library it loads: the cffi declarations of
qorpcx/_library.py against include/qorpcx/image.h (functions, records,
callback types, constants), and qorpcx.__version__ against the project's
version. A declaration added or changed on one side only fails here.

The header is read as a C compiler reads it (cpp, without the system's
headers: the size_t of <stddef.h> is declared ahead) and parsed with
pycparser, the parser cffi itself uses."""

import copy
import os
import re
import subprocess
import tomllib
import unittest

from pycparser import c_ast, c_generator, c_parser

import qorpcx
from qorpcx import _library

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
HEADER = os.path.join(TOP, "include", "qorpcx", "image.h")
PRELUDE = "typedef unsigned long size_t;\n"

_generate = c_generator.CGenerator()


def header_text() -> str:
    with open(HEADER) as f:
        text = f.read()
    text = re.sub(r"^#include <stddef.h>$", "", text, flags=re.M)
    # -undef: no __GNUC__, so the export attribute is empty, and C, not C++.
    found = subprocess.run(["cpp", "-P", "-undef", "-nostdinc", "-"], input=text, capture_output=True, text=True)
    if found.returncode != 0:
        raise AssertionError(f"cpp could not read {HEADER}: {found.stderr}")
    return found.stdout


def _value(node) -> int:
    """A constant expression of the header (sizes, enumerators) as a number."""
    return int(eval(_generate.visit(node), {"__builtins__": {}}))  # our own header: numbers and operators


def _spelled(node) -> str:
    """A type as C spells it, without names, array sizes worked out."""
    node = copy.deepcopy(node)
    stack = [node]
    while stack:
        n = stack.pop()
        if isinstance(n, c_ast.TypeDecl):
            n.declname = None
        if isinstance(n, c_ast.ArrayDecl) and n.dim is not None:
            n.dim = c_ast.Constant("int", str(_value(n.dim)))
        if isinstance(n, c_ast.FuncDecl):
            continue  # a pointer to a function: spelled by _signature
        stack.extend(child for _, child in n.children())
    if isinstance(node, c_ast.PtrDecl) and isinstance(node.type, c_ast.FuncDecl):
        result, params = _signature(node.type)
        return f"{result} (*)({', '.join(params)})"
    return _generate.visit(c_ast.Typename(None, [], None, node))


def _signature(func: c_ast.FuncDecl):
    params = []
    for p in func.args.params if func.args else []:
        spelled = _spelled(p.type)
        if spelled != "void":
            params.append(spelled)
    return _spelled(func.type), params


def declarations(text: str) -> dict:
    """What C source `text` declares: functions (result and parameter types),
    records (field names and types; None when opaque), callback types and
    enumerators."""
    found = {"functions": {}, "records": {}, "callbacks": {}, "constants": {}}
    for node in c_parser.CParser().parse(PRELUDE + text).ext:
        kind = node.type
        if isinstance(node, c_ast.Decl) and isinstance(kind, c_ast.FuncDecl):
            found["functions"][node.name] = _signature(kind)
        elif isinstance(node, c_ast.Decl) and isinstance(kind, c_ast.Enum):
            for e in kind.values.enumerators:
                found["constants"][e.name] = _value(e.value)
        elif isinstance(node, c_ast.Typedef) and node.name != "size_t":
            if isinstance(kind, c_ast.PtrDecl) and isinstance(kind.type, c_ast.FuncDecl):
                found["callbacks"][node.name] = _signature(kind.type)
            elif isinstance(kind, c_ast.TypeDecl) and isinstance(kind.type, c_ast.Struct):
                fields = kind.type.decls
                found["records"][node.name] = None if fields is None else [(f.name, _spelled(f.type)) for f in fields]
            else:
                found["records"][node.name] = _spelled(kind)
    return found


class Declarations(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.header = declarations(header_text())
        cls.module = declarations(_library.CDEF)

    def test_functions_records_and_callbacks_are_the_headers(self):
        for what in ("functions", "records", "callbacks"):
            with self.subTest(what):
                header, module = self.header[what], self.module[what]
                self.assertEqual(sorted(set(header) - set(module)), [], f"{what} of image.h not in _library.CDEF")
                self.assertEqual(sorted(set(module) - set(header)), [], f"{what} of _library.CDEF not in image.h")
                for name in header:
                    self.assertEqual(module[name], header[name], name)
        # What the comparison sees: a function counts its parameters and
        # their constness, a record its fields in their order and sizes.
        self.assertEqual(self.header["functions"]["qorpcx_page_count"], ("int", ["const qorpcx_doc *"]))
        self.assertIn(("palette", "unsigned char [768]"), self.header["records"]["qorpcx_page_info"])
        self.assertEqual(self.header["callbacks"]["qorpcx_read_fn"], ("long long", ["void *", "void *", "size_t"]))

    def test_a_change_on_one_side_is_seen(self):
        changed = _library.CDEF.replace("int qorpcx_page_count(const qorpcx_doc* doc);",
                                        "int qorpcx_page_count(qorpcx_doc* doc);")
        changed = changed.replace("int qorpcx_page_finish(qorpcx_page_writer* writer);\n", "")
        changed = changed.replace("  int y_dpi;\n  int palette_entries;\n  const", "  int palette_entries;\n  const")
        self.assertNotEqual(changed, _library.CDEF)
        module = declarations(changed)
        differ = {name for name, sig in self.header["functions"].items() if module["functions"].get(name) != sig}
        self.assertEqual(differ, {"qorpcx_page_count", "qorpcx_page_finish"})
        self.assertNotEqual(module["records"]["qorpcx_page_layout"], self.header["records"]["qorpcx_page_layout"])

    def test_constants_are_the_headers(self):
        constants = self.header["constants"]
        # Status codes: QORPCX_E_X is qorpcx.E_X, every one of them.
        codes = {name[len("QORPCX_"):]: v for name, v in constants.items() if name.startswith("QORPCX_E_")}
        ours = {name: getattr(qorpcx, name) for name in dir(qorpcx) if re.fullmatch(r"E_[A-Z_]+", name)}
        self.assertEqual(ours, codes)
        # The package's words for the library's other constants.
        tables = [
            ("QORPCX_FORMAT_", {k.upper(): v for k, v in qorpcx._FORMATS.items()}),
            ("QORPCX_KIND_", {v.upper(): k for k, v in qorpcx._KINDS.items()}),
            ("QORPCX_ROWS_", {k.upper(): v for k, v in qorpcx._ROWS.items()}),
            ("QORPCX_STORE_", {"BINARY": qorpcx._STORES["binary"], "GRAY4": qorpcx._STORES["gray4"],
                               "GRAY8": qorpcx._STORES["gray"], "PALETTE8": qorpcx._STORES["palette"],
                               "RGB24": qorpcx._STORES["rgb"], "BINARY_PACKED": qorpcx._BINARY_PACKED}),
        ]
        for prefix, table in tables:
            with self.subTest(prefix):
                header = {name[len(prefix):]: v for name, v in constants.items() if name.startswith(prefix)}
                self.assertEqual(table, header)
        self.assertEqual(len(qorpcx._STORES) + 1, len([n for n in constants if n.startswith("QORPCX_STORE_")]))


class Version(unittest.TestCase):
    def test_version_is_the_projects(self):
        with open(os.path.join(TOP, "CMakeLists.txt")) as f:
            project = re.search(r"^project\(\w+ VERSION ([0-9.]+)", f.read(), re.M).group(1)
        self.assertEqual(qorpcx.__version__, project)
        self.assertEqual(qorpcx.__version__, qorpcx.version())
        major, minor = (self.header_number(f"QORPCX_IMAGE_VERSION_{part}") for part in ("MAJOR", "MINOR"))
        self.assertEqual(project.split(".")[:2], [str(major), str(minor)])
        # A package built with pip states its version in pyproject.toml,
        # unless it takes it from elsewhere (dynamic).
        with open(os.path.join(TOP, "python", "pyproject.toml"), "rb") as f:
            meta = tomllib.load(f)["project"]
        if "version" in meta:
            self.assertEqual(meta["version"], project)

    def header_number(self, name: str) -> int:
        with open(HEADER) as f:
            return int(re.search(rf"^#define {name} (\d+)$", f.read(), re.M).group(1))


if __name__ == "__main__":
    unittest.main()

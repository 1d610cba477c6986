#!/usr/bin/env python3
"""tools/include-graph.py on small trees made for it: which includes make an
edge between folders, which do not, and what --cycles, --order and --unnamed
report."""
import importlib.machinery
import os
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The tool's file name has a hyphen, so it is loaded by path, not imported.
LOADER = importlib.machinery.SourceFileLoader(
    "include_graph", os.path.join(HERE, "..", "..", "tools", "include-graph.py"))
graph = types.ModuleType(LOADER.name)
LOADER.exec_module(graph)

# name, files of the tree, the edges expected
EDGE_CASES = [
    ("a project header by its path from the top",
     {"a/x.cpp": '#include "b/y.h"\n', "b/y.h": ""}, {"a": {"b"}, "b": set()}),
    ("a neighbour named without its folder adds nothing",
     {"a/x.cpp": '#include "x.h"\n#include "y.h"\n', "a/x.h": ""}, {"a": set()}),
    ("its own folder by path adds nothing",
     {"a/x.cpp": '#include "a/x.h"\n', "a/x.h": ""}, {"a": set()}),
    ("system and library headers add nothing; Qt counts as Qt",
     {"a/x.cpp": "#include <vector>\n#include <gtest/gtest.h>\n#include <QWidget>\n"
                 "#include <avr/io.h>\n"},
     {"a": {"Qt"}}),
    ("spaces and a deeper source folder",
     {"a/sub/x.c": '  #  include "b/y.h"  // why\n', "b/y.h": ""}, {"a": {"b"}, "b": set()}),
    ("a header of a folder that is not in the tree adds nothing",
     {"a/x.cpp": '#include "nowhere/y.h"\n'}, {"a": set()}),
    ("files that are not sources and build trees are not read",
     {"a/notes.txt": '#include "b/y.h"\n', "a/x.cpp": "", "b/y.h": "",
      "build/test/z.cpp": '#include "a/x.h"\n', ".git/q.c": '#include "a/x.h"\n'},
     {"a": set(), "b": set()}),
]


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class IncludeGraphTest(unittest.TestCase):
    def test_edges(self):
        for name, files, expected in EDGE_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as top:
                make_tree(top, files)
                self.assertEqual(graph.edges_of(top), expected)

    def test_cycles(self):
        for edges, cycle in [
            ({"a": {"b"}, "b": {"c"}, "c": set()}, None),
            ({"a": {"b"}, "b": {"a"}}, ["a", "b", "a"]),
            ({"a": {"b"}, "b": {"c"}, "c": {"a"}}, ["a", "b", "c", "a"]),
            ({"a": {"Qt"}, "z": {"y"}, "y": {"z"}}, ["y", "z", "y"]),
        ]:
            with self.subTest(edges=edges):
                self.assertEqual(graph.find_cycle(edges), cycle)

    def test_order(self):
        edges = {"ui": {"Qt", "device"}, "device": {"serial"}, "serial": set()}
        self.assertEqual(graph.order_problems(edges, ["ui", "device", "serial"]), [])
        self.assertEqual(graph.order_problems(edges, ["device", "ui", "serial"]),
                         ["ui includes device, which comes before it in the order"])
        self.assertEqual(graph.order_problems(edges, ["ui", "serial"]),
                         ["device includes serial, but device has no place in the order",
                          "ui includes device, but device has no place in the order"])

    def test_unnamed(self):
        files = {
            "cli/x.cpp": "// a CH341A programmer\nint x;\n",
            "cli/CMakeLists.txt": "add_library(eep25_cli x.cpp)\ntarget_link_libraries(eep25_cli eep25_spidev)\n",
            "cli/build/old.cpp": "ch341a\n",
            "device/y.h": "struct Bus;  // any bus\n",
            "usb/z.cpp": "ch341a spidev\n",
        }
        with tempfile.TemporaryDirectory() as top:
            make_tree(top, files)
            self.assertEqual(
                graph.naming_problems(top, ["cli", "device"], ["ch341a", "spidev"]),
                [os.path.join("cli", "CMakeLists.txt") + ":2 names spidev",
                 os.path.join("cli", "x.cpp") + ":1 names ch341a"])
            self.assertEqual(graph.naming_problems(top, ["device"], ["ch341a", "spidev"]), [])


if __name__ == "__main__":
    unittest.main()

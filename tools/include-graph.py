#!/usr/bin/env python3
"""Which folder of eep25 includes which: the dependencies between the parts,
read from the #include lines themselves rather than from what anyone believes.

  tools/include-graph.py            one line per folder: the folders it includes
  tools/include-graph.py --all      the same with tests/, bench/ and fuzz/
  tools/include-graph.py --cycles   nothing, and exit status 1 if two folders
                                    include each other (directly or round about)
  tools/include-graph.py --order "ui cli messages ..."
                                    nothing, and exit status 1 if a folder
                                    includes one that comes before it in the
                                    list, or one that the list leaves out
  tools/include-graph.py --unnamed "ch341a spidev" --in "cli device"
                                    nothing, and exit status 1 if a file in
                                    one of those folders names one of those
                                    words (in any case: "Ch341aBus" names
                                    ch341a), each place printed; for the
                                    parts that must not know a backend

Project headers are included by their path from the top of the tree
("device/link.h"); a header named without a folder ("modal_driver.h") is a
neighbour in the same folder and adds no edge. Qt headers (<Q...>) count as
the folder "Qt", so the one part that may see Qt shows in the graph too.
The first folder of a path names the part: tests/ui/... is "tests".
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
# Folders that test, measure or fuzz the program; listed only with --all.
NOT_PROGRAM = {"tests", "bench", "fuzz"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def parts_of(top):
    """Top-level folders that hold sources, skipping build trees and dot folders."""
    names = []
    for name in sorted(os.listdir(top)):
        path = os.path.join(top, name)
        if name.startswith(".") or name == "build" or not os.path.isdir(path):
            continue
        names.append(name)
    return names


def edges_of(top):
    """{folder: set of folders it includes}, for every folder with sources."""
    parts = set(parts_of(top))
    edges = {}
    for part in sorted(parts):
        for root, dirs, files in os.walk(os.path.join(top, part)):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "build")
            for file in sorted(files):
                if not file.endswith(SOURCE_SUFFIXES):
                    continue
                targets = edges.setdefault(part, set())
                with open(os.path.join(root, file), encoding="utf-8", errors="replace") as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        bracket, header = m.groups()
                        if bracket == "<" and re.match(r"Q[A-Za-z]", header):
                            targets.add("Qt")
                        elif bracket == '"' and "/" in header:
                            first = header.split("/", 1)[0]
                            if first in parts and first != part:
                                targets.add(first)
    return edges


def find_cycle(edges):
    """One cycle as a list of folders, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path + [nxt])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


def order_problems(edges, order):
    """What breaks `order` (folders, the includers first): an include of a
    folder that comes earlier, or of or by a folder the order leaves out."""
    rank = {name: i for i, name in enumerate(order)}
    problems = []
    for part in sorted(edges):
        for target in sorted(edges[part]):
            if target == "Qt":
                continue
            if part not in rank or target not in rank:
                missing = part if part not in rank else target
                problems.append(f"{part} includes {target}, but {missing} has no place in the order")
            elif rank[target] <= rank[part]:
                problems.append(f"{part} includes {target}, which comes before it in the order")
    return problems


def naming_problems(top, folders, words):
    """Each place where a file under one of `folders` names one of `words`,
    compared in any case, as "folder/file:line names word"."""
    lowered = [w.lower() for w in words]
    problems = []
    for folder in folders:
        for root, dirs, files in os.walk(os.path.join(top, folder)):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "build")
            for file in sorted(files):
                path = os.path.join(root, file)
                shown = os.path.relpath(path, top)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        text = line.lower()
                        for word in lowered:
                            if word in text:
                                problems.append(f"{shown}:{number} names {word}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--all", action="store_true", help="include tests/, bench/ and fuzz/")
    parser.add_argument("--cycles", action="store_true", help="fail if folders include each other")
    parser.add_argument("--order", help="the folders in their order, includers first")
    parser.add_argument("--unnamed", help="words that no file of the folders of --in may name")
    parser.add_argument("--in", dest="folders", help="the folders that --unnamed holds to")
    parser.add_argument("--top", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()

    if (args.unnamed is None) != (args.folders is None):
        parser.error("--unnamed and --in go together")
    if args.unnamed is not None:
        problems = naming_problems(os.path.abspath(args.top), args.folders.split(), args.unnamed.split())
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0
    edges = edges_of(os.path.abspath(args.top))
    if not args.all:
        edges = {p: t - NOT_PROGRAM for p, t in edges.items() if p not in NOT_PROGRAM}
    if args.order is not None:
        problems = order_problems(edges, args.order.split())
        for p in problems:
            print(p, file=sys.stderr)
        return 1 if problems else 0
    if args.cycles:
        cycle = find_cycle(edges)
        if cycle:
            print("folders include each other: " + " -> ".join(cycle), file=sys.stderr)
            return 1
        return 0
    for part in sorted(edges):
        print(f"{part} -> {' '.join(sorted(edges[part])) if edges[part] else '(nothing)'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

# SPDX-License-Identifier: MIT
"""Checks that the program's includes run one way down its floors.

A file includes only from its own floor or from one below it, and no two
parts (a header with its source file) include each other, also not by way
of others. Each folder of the list below is a floor, from the top down; a
folder not in it (posix/, win32/, the native library's remote/) belongs to
the floor of the folder it is in. Quoted includes are found as the compiler
finds them: beside the including file first, then from the include roots,
where a name must be found once.

Exits 1 with one line per include that runs up, per ambiguous name and per
circle."""

import argparse
import os
import re
import sys

# Top down. The terminal and the virtual device are programs over the rest.
FLOORS = [["terminal", "tools"], ["terminal/text"], ["serial"], ["serial/io"], ["serial/native"]]
# Where the build lets a quoted include be found, besides the file's own folder.
INCLUDE_ROOTS = ["terminal", "serial", "serial/native"]
SOURCES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def floor_of(path):
    """The number of the floor that holds `path`, counted from the top: the
    floor of the deepest listed folder it is in."""
    folder = os.path.dirname(path)
    deepest = ("", None)
    for number, floor in enumerate(FLOORS):
        for listed in floor:
            if (folder == listed or folder.startswith(listed + "/")) and len(listed) > len(deepest[0]):
                deepest = (listed, number)
    return deepest[1]


def source_files(root):
    found = []
    for top in sorted({listed.split("/")[0] for floor in FLOORS for listed in floor}):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCES):
                    found.append(os.path.relpath(os.path.join(folder, name), root))
    return found


def resolve(root, including, name):
    """The tree's files that `#include "name"` in `including` may read: the
    one beside it, else those of the include roots (more than one only if
    the name is ambiguous); none for a header from outside the tree."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if os.path.isfile(os.path.join(root, beside)):
        return [beside]
    found = [os.path.normpath(os.path.join(folder, name)) for folder in INCLUDE_ROOTS]
    return [path for path in found if os.path.isfile(os.path.join(root, path))]


def part_of(path):
    return os.path.splitext(path)[0]


def circles(edges):
    """The groups of parts that reach each other (Tarjan's components of
    more than one part), each sorted."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    found = []
    counter = [0]

    def visit(part):
        index[part] = low[part] = counter[0]
        counter[0] += 1
        stack.append(part)
        on_stack.add(part)
        for other in sorted(edges.get(part, ())):
            if other not in index:
                visit(other)
                low[part] = min(low[part], low[other])
            elif other in on_stack:
                low[part] = min(low[part], index[other])
        if low[part] == index[part]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == part:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for part in sorted(edges):
        if part not in index:
            visit(part)
    return sorted(found)


def check(root):
    """The problems found, one line each."""
    problems = []
    edges = {}
    for path in source_files(root):
        with open(os.path.join(root, path), encoding="utf-8") as source:
            text = source.read()
        for name in INCLUDE.findall(text):
            targets = resolve(root, path, name)
            if len(targets) > 1:
                problems.append(f"{path} includes \"{name}\", which is " + " and ".join(targets))
                continue
            if not targets:
                continue
            target = targets[0]
            if floor_of(target) < floor_of(path):
                problems.append(f"{path} includes {target} from the floor above it")
            if part_of(target) != part_of(path):
                edges.setdefault(part_of(path), set()).add(part_of(target))
    for group in circles(edges):
        problems.append("these include each other: " + ", ".join(group))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    problems = check(args.source_dir)
    for problem in problems:
        print(problem, flush=True)
    if problems:
        return 1
    print(f"includes: {len(source_files(args.source_dir))} files, all running down", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

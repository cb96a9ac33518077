# SPDX-License-Identifier: MIT
"""The licence as the source tree states it: the LICENSE file, the
SPDX-License-Identifier line at the top of every source, script and build
file, and the package's copyright file in Debian's machine-readable format.

Which files need the line is decided by kind. Program text needs it: C and
C++ sources and headers, Python, shell and any other file that starts with
#!, CMake files, makefiles and sanitizer suppression lists. Documentation
and data do not: Markdown, manual pages, the desktop entry, the
software-centre metadata, images, fuzz corpora, the copyright file, the
change log, LICENSE and .gitignore; the copyright file covers them. A file of
any other kind fails the check until it is added to one of the two lists, so
that a new kind of file is decided on, not silently skipped."""

import argparse
import os
import re
import subprocess
import sys

LINE = "SPDX-License-Identifier: MIT"
HOLDER = "Copyright (c) 2026 The Vellmar developers"
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"

# Comment leader of each kind of program text.
CODE_SUFFIXES = {".c": "//", ".cpp": "//", ".h": "//", ".hpp": "//",
                 ".py": "#", ".sh": "#", ".cmake": "#", ".supp": "#"}
CODE_NAMES = {"CMakeLists.txt": "#", "Makefile": "#"}
DATA_SUFFIXES = {".md", ".png", ".svg", ".desktop", ".xml", ".json"}
DATA_NAMES = {"LICENSE", ".gitignore"}
DATA_PATHS = {"packaging/copyright", "packaging/changelog"}
DATA_FOLDERS = ("tests/fuzz/corpus/",)
MANUAL_PAGE = re.compile(r"\.[1-9]$")


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def source_files(root):
    """The tree's files relative to root: what git tracks, or, outside a git
    checkout, everything but build folders."""
    try:
        result = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True)
    except FileNotFoundError:
        result = None
    if result is not None and result.returncode == 0:
        names = [name for name in result.stdout.decode().split("\0") if name]
        return [name for name in names if os.path.isfile(os.path.join(root, name))]
    files = []
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = [name for name in subfolders
                         if name not in (".git", "__pycache__")
                         and not os.path.exists(os.path.join(folder, name, "CMakeCache.txt"))]
        files += [os.path.relpath(os.path.join(folder, name), root) for name in names]
    return files


UNKNOWN = object()


def comment_leader(path, first_line):
    """The comment leader the file's SPDX line takes, None for a file that
    needs none, UNKNOWN for a file of no known kind."""
    name = os.path.basename(path)
    suffix = os.path.splitext(name)[1]
    if name in CODE_NAMES:
        return CODE_NAMES[name]
    if suffix in CODE_SUFFIXES:
        return CODE_SUFFIXES[suffix]
    if first_line.startswith(b"#!"):
        return "#"
    if (suffix in DATA_SUFFIXES or name in DATA_NAMES or path in DATA_PATHS
            or path.startswith(DATA_FOLDERS) or MANUAL_PAGE.search(name)):
        return None
    return UNKNOWN


def check_spdx_lines(root):
    files = sorted(source_files(root))
    if "CMakeLists.txt" not in files:
        fail(f"{root}: found no source tree there ({len(files)} files)")
    missing, unknown = [], []
    for path in files:
        with open(os.path.join(root, path), "rb") as file:
            lines = file.read().split(b"\n", 2)
        leader = comment_leader(path, lines[0])
        if leader is UNKNOWN:
            unknown.append(path)
        if leader in (None, UNKNOWN):
            continue
        # After a #! line, which has to stay the first.
        at = 1 if lines[0].startswith(b"#!") else 0
        wanted = f"{leader} {LINE}".encode()
        if len(lines) <= at or lines[at].rstrip(b"\r") != wanted:
            missing.append(f"{path} (line {at + 1} should be '{wanted.decode()}')")
    problems = []
    if missing:
        problems.append("files without their licence line:\n  " + "\n  ".join(missing))
    if unknown:
        problems.append(f"files of no known kind (tell {os.path.basename(__file__)} whether "
                        f"each is program text or documentation and data):\n  "
                        + "\n  ".join(unknown))
    if problems:
        fail("\n".join(problems))


def paragraphs(text):
    """DEP-5 paragraphs as lists of (field, value) with continuation lines
    joined by newlines, in the file's order."""
    result = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields = []
        for line in block.split("\n"):
            if line[:1] in (" ", "\t"):
                if not fields:
                    fail(f"copyright file: continuation line with no field: {line!r}")
                name, value = fields[-1]
                fields[-1] = (name, value + "\n" + line[1:])
            else:
                name, colon, value = line.partition(":")
                if not colon or not name or " " in name:
                    fail(f"copyright file: not a field: {line!r}")
                fields.append((name, value.strip()))
        result.append(fields)
    return result


def words(text):
    return " ".join(text.split())


def check_copyright_file(path, licence_text):
    with open(path, encoding="utf-8") as file:
        header, *rest = paragraphs(file.read())
    header = dict(header)
    if header.get("Format") != DEP5_FORMAT:
        fail(f"{path}: Format is {header.get('Format')!r}, not {DEP5_FORMAT}")
    files, licences = [], {}
    for paragraph in rest:
        fields = dict(paragraph)
        if "Files" in fields:
            if not fields.get("Copyright") or not fields.get("License"):
                fail(f"{path}: Files {fields['Files']!r} lacks Copyright or License")
            files.append(fields)
        elif "License" in fields:
            name, _, body = fields["License"].partition("\n")
            licences[name.strip()] = body
        else:
            fail(f"{path}: a paragraph with neither Files nor License: {paragraph}")
    if not files or files[0]["Files"] != "*":
        fail(f"{path}: the first Files paragraph must be 'Files: *'")
    for fields in files:
        name, _, body = fields["License"].partition("\n")
        if not body.strip() and not licences.get(name.strip(), "").strip():
            fail(f"{path}: licence {name!r} of {fields['Files']!r} has no text")
    main_licence = files[0]["License"].split("\n")[0]
    if main_licence != "Expat":
        fail(f"{path}: Files: * is under {main_licence!r}, not Expat (the MIT licence)")
    if HOLDER.replace("Copyright (c) ", "") not in words(files[0]["Copyright"]):
        fail(f"{path}: Files: * has Copyright {files[0]['Copyright']!r}")
    # The same words as LICENSE, paragraph marks (" .") aside.
    stated = words(re.sub(r"^\.$", "", licences.get("Expat", ""), flags=re.MULTILINE))
    licence_terms = licence_text[licence_text.index("Permission is hereby granted"):]
    if stated != words(licence_terms):
        fail(f"{path}: the Expat text differs from LICENSE")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()

    licence_path = os.path.join(args.source_dir, "LICENSE")
    if not os.path.isfile(licence_path):
        fail("no LICENSE file at the top of the tree")
    with open(licence_path, encoding="utf-8") as file:
        licence_text = file.read()
    lines = licence_text.splitlines()
    if lines[:1] != ["MIT License"] or HOLDER not in lines or \
            "Permission is hereby granted, free of charge" not in licence_text:
        fail(f"LICENSE is not the MIT licence of {HOLDER!r}: {lines[:3]}")

    check_spdx_lines(args.source_dir)
    check_copyright_file(os.path.join(args.source_dir, "packaging", "copyright"), licence_text)
    print("LICENSE, licence lines and copyright file in order", flush=True)


if __name__ == "__main__":
    main()

# SPDX-License-Identifier: MIT
"""The desktop entry, the icon, the software-centre metadata and the manual
pages, as the tools that read them see them; the Markdown documents' links."""

import argparse
import configparser
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

PORT_CLASS_LINES = [
    "###ERROR:  You can't get input stream because serial port wasn't opened",
    "###ERROR:  Couldn't open requested port ",
]

# Console lines each page must show exactly as the program prints them: a
# page that lets roff turn an apostrophe or a minus into typographic marks,
# or fold the double blanks, misleads whoever searches for a line.
def settings_lines(port):
    return [
        f"###ERROR:  DASHKIN_COM{port}_SETTINGS=\"<value>\" is not a speed and framing such as 115200,8N1",
        f"###ERROR:  DASHKIN_COM{port}_SETTINGS=\"<value>\" is not for a tcp:// port: a raw TCP bridge keeps "
        "its own settings",
    ]


CONSOLE_LINES = {
    "vellmar": [
        "preferences file 'Vellmar.pref' not found / didn't open or there was a problem "
        "opening serial port.  Searching for serial port",
        "Opening serial port Comm<N>",
        "Couldn't open any serial ports",
        "Requsted serial port couldn't be opened -- reverting",
        "Couldn't restore previous serial port.  You're hosed",
        "Port Comm<N> lost, waiting for it to return",
        "Port Comm<N> is back",
        "Couldn't show the window: no display available",
        "vellmar: cannot load the native serial library <library>: <reason>",
    ] + PORT_CLASS_LINES + settings_lines("<N>"),
    "dashkin-echo": [
        "\\n\\r\\n\\rType in a few letters input\\n\\r",
        "\\n\\rThank you.  Type in some more intput\\n\\r",
        "You typed in a letter with ASCII value:  '<value>\"",
        "You typed in:  \"<bytes>\"",
        "#### Thread interrupted -- could be big trouble",
        "dashkin-echo: cannot load the native serial library <library>: <reason>",
    ] + PORT_CLASS_LINES + settings_lines(2),
}


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def png_size(path):
    """(width, height) from a PNG file's header; fails for anything else."""
    with open(path, "rb") as file:
        head = file.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        fail(f"{path} is not a PNG image")
    return struct.unpack(">II", head[16:24])


def desktop_fields(entry):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry, encoding="utf-8")
    return parser["Desktop Entry"]


def check_desktop(entry, icon):
    result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    # It reports errors, warnings and hints alike on its output.
    if result.returncode != 0 or result.stdout or result.stderr:
        fail(f"desktop-file-validate:\n{result.stdout}{result.stderr}")
    fields = desktop_fields(entry)
    if fields.get("Icon") != os.path.splitext(os.path.basename(icon))[0]:
        fail(f"Icon={fields.get('Icon')} does not name {os.path.basename(icon)}")
    if fields.get("Exec", "").split()[:1] != ["vellmar"] or fields.get("Terminal") != "false":
        fail(f"Exec={fields.get('Exec')} Terminal={fields.get('Terminal')}: not the window program")

    root = ElementTree.parse(icon).getroot()
    if root.tag != "{http://www.w3.org/2000/svg}svg":
        fail(f"{icon}: root element {root.tag}, not svg")
    view_box = root.get("viewBox", "").split()
    if len(view_box) != 4 or view_box[2] != view_box[3]:
        fail(f"{icon}: viewBox {root.get('viewBox')!r} is not square")


def check_metainfo(metainfo, entry, screenshot, version):
    # It exits non-zero on warnings as well as errors.
    result = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"appstreamcli validate --no-net:\n{result.stdout}{result.stderr}")

    root = ElementTree.parse(metainfo).getroot()
    app_id = root.findtext("id")
    if os.path.basename(metainfo) != f"{app_id}.metainfo.xml":
        fail(f"{metainfo} holds the id {app_id!r}; the file must be named after it")
    launchable = root.findtext("launchable[@type='desktop-id']")
    if launchable != f"{app_id}.desktop" or os.path.basename(entry) != launchable:
        fail(f"launchable {launchable!r}, desktop entry {os.path.basename(entry)!r}: "
             f"both must be {app_id}.desktop")
    licences = (root.findtext("metadata_license"), root.findtext("project_license"))
    if licences != ("CC0-1.0", "MIT"):
        fail(f"metadata and project licences are {licences}, not CC0-1.0 and MIT")
    if root.find("content_rating") is None:
        fail("no content rating")
    releases = [release.get("version") for release in root.iterfind("releases/release")]
    if releases[:1] != [version]:
        fail(f"the newest release entry is {releases[:1]}, the project is at {version}")

    fields = desktop_fields(entry)
    categories = {category.text for category in root.iterfind("categories/category")}
    if root.findtext("name") != fields.get("Name") or \
            categories != set(filter(None, fields.get("Categories", "").split(";"))):
        fail(f"name {root.findtext('name')!r} and categories {sorted(categories)} differ "
             f"from the desktop entry's {fields.get('Name')!r}, {fields.get('Categories')!r}")
    image = root.find("screenshots/screenshot[@type='default']/image")
    if image is None:
        fail("no default screenshot")
    stated = (int(image.get("width", 0)), int(image.get("height", 0)))
    if stated != png_size(screenshot):
        fail(f"screenshot stated as {stated}, {screenshot} is {png_size(screenshot)}")


PLACEHOLDERS = ("<prefix>", "<multiarch>")


def installed_paths(page):
    """The paths of an installed tree that the page's FILES section names:
    the file names in italics written with <prefix> or <multiarch> (other
    than those two words themselves), as written."""
    with open(page, encoding="utf-8") as file:
        lines = file.read().splitlines()
    start = lines.index(".SH FILES") + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith(".SH ")), len(lines))
    names = []
    for line in lines[start:end]:
        macro, _, arguments = line.partition(" ")
        # .I sets its whole line in italics, .IR and .IB their first word.
        if macro == ".I":
            names.append(arguments)
        elif macro in (".IR", ".IB"):
            names.append(arguments.split()[0])
    names = [name.replace("\\-", "-").replace("\\&", "") for name in names]
    return [name for name in names
            if name not in PLACEHOLDERS and any(word in name for word in PLACEHOLDERS)]


def check_man(page):
    name = os.path.splitext(os.path.basename(page))[0]
    env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
    result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                            capture_output=True, text=True, env=env)
    if result.returncode != 0 or result.stderr:
        fail(f"{page}: man --warnings:\n{result.stderr}")
    rendered = {line.strip() for line in result.stdout.splitlines()}
    missing = [line for line in CONSOLE_LINES[name] if line.rstrip() not in rendered]
    if missing:
        fail(f"{page}: these lines do not appear as printed: {missing}")

    # lexgrog reads the NAME section the way mandb and apropos will.
    result = subprocess.run(["lexgrog", page], capture_output=True, text=True)
    if result.returncode != 0 or f'"{name} - ' not in result.stdout:
        fail(f"{page}: lexgrog finds no NAME line for {name}: {result.stdout}{result.stderr}")


def heading_anchors(markdown):
    """The anchors a Markdown page's headings get on the forge: lower case,
    blanks as hyphens, other punctuation dropped."""
    anchors = set()
    in_code = False
    for line in markdown.splitlines():
        if line.startswith("```"):
            in_code = not in_code
        elif not in_code and line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            anchors.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return anchors


def check_links(page):
    """Every link of a Markdown page to a file of the tree names one that is
    there, and a heading that is there: documents that move keep their
    readers."""
    with open(page, encoding="utf-8") as file:
        text = file.read()
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        where = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(where):
            fail(f"{page} links to {target}; there is no {where}")
        if anchor:
            with open(where, encoding="utf-8") as file:
                if anchor not in heading_anchors(file.read()):
                    fail(f"{page} links to {target}; {where} has no heading for #{anchor}")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    desktop = sub.add_parser("desktop")
    desktop.add_argument("entry")
    desktop.add_argument("icon")
    metainfo = sub.add_parser("metainfo")
    metainfo.add_argument("metainfo")
    metainfo.add_argument("--desktop-entry", required=True)
    metainfo.add_argument("--screenshot", required=True)
    metainfo.add_argument("--version", required=True)
    man = sub.add_parser("man")
    man.add_argument("pages", nargs="+")
    links = sub.add_parser("links")
    links.add_argument("pages", nargs="+")
    args = parser.parse_args()
    if args.what == "desktop":
        check_desktop(args.entry, args.icon)
    elif args.what == "metainfo":
        check_metainfo(args.metainfo, args.desktop_entry, args.screenshot, args.version)
    elif args.what == "links":
        for page in args.pages:
            check_links(page)
    else:
        for page in args.pages:
            check_man(page)
    print("ok", flush=True)


if __name__ == "__main__":
    main()

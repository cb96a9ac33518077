# SPDX-License-Identifier: MIT
"""The desktop entry, the icon and the manual pages, as the tools that read
them see them."""

import argparse
import configparser
import os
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
CONSOLE_LINES = {
    "vellmar": [
        "preferences file 'Vellmar.pref' not found / didn't open or there was a problem "
        "opening serial port.  Searching for serial port",
        "Opening serial port Comm<N>",
        "Couldn't open any serial ports",
        "Requsted serial port couldn't be opened -- reverting",
        "Couldn't restore previous serial port.  You're hosed",
    ] + PORT_CLASS_LINES,
    "dashkin-echo": [
        "\\n\\r\\n\\rType in a few letters input\\n\\r",
        "\\n\\rThank you.  Type in some more intput\\n\\r",
        "You typed in a letter with ASCII value:  '<value>\"",
        "You typed in:  \"<bytes>\"",
        "#### Thread interrupted -- could be big trouble",
    ] + PORT_CLASS_LINES,
}


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def check_desktop(entry, icon):
    result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    # It reports errors, warnings and hints alike on its output.
    if result.returncode != 0 or result.stdout or result.stderr:
        fail(f"desktop-file-validate:\n{result.stdout}{result.stderr}")
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entry, encoding="utf-8")
    fields = parser["Desktop Entry"]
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


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    desktop = sub.add_parser("desktop")
    desktop.add_argument("entry")
    desktop.add_argument("icon")
    man = sub.add_parser("man")
    man.add_argument("pages", nargs="+")
    args = parser.parse_args()
    if args.what == "desktop":
        check_desktop(args.entry, args.icon)
    else:
        for page in args.pages:
            check_man(page)
    print("ok", flush=True)


if __name__ == "__main__":
    main()

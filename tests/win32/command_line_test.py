#!/usr/bin/env python3
"""Command lines at Wine's limit: Windows takes a command line of at most
32766 UTF-16 units; tools/devhost refuses a longer one before starting Wine.

Usage: command_line_test.py BUILD_DIR
"""
import os
import sys

import devhost_test as dt

LIMIT = 32766
REFUSED = "devhost: the command line is {} characters long, and Windows takes at most 32766; " \
          "put long calls in a calls file: --calls FILE\n"


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(argv[1])
    os.chdir(dt.ROOT)
    dll = os.path.relpath(build) + "/timefuncs.dll"
    exe = os.path.join(build, "devhost", "devhost.exe")
    # "Z:\...\devhost.exe" DLL ARG: the program's path is quoted, then each
    # argument follows a space.
    head = len('"Z:' + exe + '"') + 1 + len(dll) + 1

    def padded_call(units):
        # Quoted for its spaces: two units more than its length.
        call = "FormatasTime(1)"
        return call + " " * (units - head - 2 - len(call))

    def letters(letter, width, units):
        return letter * ((units - head) // width)

    cases = []
    for units in (LIMIT, LIMIT + 1):
        call = padded_call(units)
        refused = units > LIMIT
        cases.append((f"a call padded to {units}", [dll, call], 2 if refused else 0,
                      "" if refused else f'{call} = "0:00:01"\n', REFUSED.format(units) if refused else ""))
    # Not calls, so devhost.exe itself refuses one that Wine passes on. Each
    # letter is one or two UTF-16 units; a quote takes a backslash before it.
    # devhost.exe echoes text in the ANSI code page, so only ASCII is passed.
    for letter, width in (("é", 1), ("日", 1), ("😀", 2), ('"', 2)):
        fitting = LIMIT - (LIMIT - head) % width
        for units in (fitting, fitting + width) if letter.isascii() else (fitting + width,):
            text = letters(letter, width, units)
            refused = units > LIMIT
            cases.append((f"{letter!r} x {len(text)}, {units} units", [dll, text], 2, "",
                          REFUSED.format(units) if refused else
                          f'devhost: "{text}" is not a call: write Name(argument, ...)\n'))
    check = dt.Checker()
    check.expect_all(cases)
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

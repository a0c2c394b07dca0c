#!/usr/bin/env python3
"""Refuses a command line that Wine cannot pass to a Windows program.

Usage: check_command_line.py WINDOWS_EXE_PATH ARG...

Builds the Windows command line as Wine's launcher does and counts it in
UTF-16 units. Exits 0 when it fits; otherwise prints one line and exits 2.
"""
import sys

LIMIT = 32766  # the longest command line, without its terminating NUL


def quoted(arg, always=False):
    """arg as it stands in a Windows command line."""
    quote = always or arg == "" or " " in arg or "\t" in arg
    out, backslashes = [], 0
    for c in arg:
        if c == "\\":
            backslashes += 1
            continue
        if c == '"':
            out.append("\\" * (2 * backslashes + 1) + '"')
        else:
            out.append("\\" * backslashes + c)
        backslashes = 0
    out.append("\\" * (2 * backslashes if quote else backslashes))
    text = "".join(out)
    return f'"{text}"' if quote else text


def utf16_units(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def main(argv):
    exe, args = argv[1], argv[2:]
    length = utf16_units(" ".join([quoted(exe, always=True)] + [quoted(a) for a in args]))
    if length > LIMIT:
        sys.stderr.write(f"devhost: the command line is {length} characters long, and Windows takes at most "
                         f"{LIMIT}; put long calls in a calls file: --calls FILE\n")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

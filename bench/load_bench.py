#!/usr/bin/env python3
"""What loading timefuncs.dll costs a host under Wine: LoadLibrary, OnInit and
FreeLibrary, against the floor (an extension built the same way whose OnInit
registers nothing) and beside the same sources built with MinGW's C run-time,
all in one load_bench.exe run against devhost's stand-in. Prints every figure
and the ratio with its target; exits 1 when the target is missed.

usage: load_bench.py BUILD_DIR"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MOST = 1.2  # timefuncs.dll / floor
LINE = re.compile(r"^(.*): (\d+\.\d+) us per load, (\d+\.\d+) x the floor, (\d+) registrations per load$")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main(build):
    # (what it is, its file, the functions its OnInit registers)
    dlls = [("floor", f"{build}/bench/load_floor.dll", 0),
            ("timefuncs.dll", f"{build}/timefuncs.dll", 2),
            ("with MinGW's C run-time", f"{build}/bench/timefuncs_crt.dll", 2)]
    command = [f"{build}/bench/load_bench.exe", f"{build}/devhost/stdcall/HOSTKIT.dll"] + [path for _, path, _ in dlls]
    run = subprocess.run(["bash", "-c", f'root="$1"; shift; . "$root/tools/wine-env"; exec wine "$@"', "wine", ROOT,
                          command[0]] + [windows_path(path) for path in command[1:]],
                         capture_output=True, text=True)
    figures = [LINE.match(line) for line in run.stdout.splitlines()]
    if run.returncode != 0 or len(figures) != len(dlls) or None in figures:
        sys.exit(f"load_bench.exe failed with status {run.returncode}: {run.stderr.strip()}")
    print("LoadLibrary + OnInit + FreeLibrary under Wine, one run, batches of loads in rounds:")
    for (what, path, registrations), figure in zip(dlls, figures):
        if int(figure.group(4)) != registrations:
            sys.exit(f"{path}: OnInit registered {figure.group(4)} functions, not {registrations}")
        print(f"  {what:28} {float(figure.group(2)):8.1f} us per load  {float(figure.group(3)):6.3f} x the floor")
    ratio = float(figures[1].group(3))
    met = ratio <= MOST
    print(f"  {f'timefuncs.dll / floor (at most {MOST})':72} {ratio:6.3f}  {'met' if met else 'MISSED'}")
    return 0 if met else 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))

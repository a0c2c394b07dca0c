#!/usr/bin/env python3
"""What loading timefuncs.dll costs a host under Wine: LoadLibrary, OnInit and
FreeLibrary, against the floor (an extension built the same way whose OnInit
registers nothing) and beside the same sources built with MinGW's C run-time,
in one load_bench.exe run against devhost's stand-in. Prints every figure and
the ratio with its target; exits 1 when a target is missed.

usage: load_bench.py WIN32_BUILD_DIR [BUILD_DIR...]

WIN32_BUILD_DIR, the win32 preset's, gives load_bench.exe, the stand-in and
the DLL with the C run-time, and its timefuncs.dll is measured first. The
timefuncs.dll of each further BUILD_DIR (another toolchain's) is measured
against the floor of the same build, in a run of its own."""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MOST = 1.2  # timefuncs.dll / floor
LINE = re.compile(r"^(.*): (\d+\.\d+) us per load, (\d+\.\d+) x the floor, (\d+) registrations per load$")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def measure(win32, build):
    """One load_bench.exe run for the DLL of `build`; True when its target is met."""
    # (what it is, its file, the functions its OnInit registers)
    dlls = [("floor", f"{build}/bench/load_floor.dll", 0),
            ("timefuncs.dll", f"{build}/timefuncs.dll", 2),
            ("with MinGW's C run-time", f"{win32}/bench/timefuncs_crt.dll", 2)]
    arguments = [f"{win32}/devhost/stdcall/HOSTKIT.dll"] + [path for _, path, _ in dlls]
    run = subprocess.run(["bash", "-c", 'root="$1"; shift; . "$root/tools/wine-env"; exec wine "$@"', "wine", ROOT,
                          f"{win32}/bench/load_bench.exe"] + [windows_path(path) for path in arguments],
                         capture_output=True, text=True)
    figures = [LINE.match(line) for line in run.stdout.splitlines()]
    if run.returncode != 0 or len(figures) != len(dlls) or None in figures:
        sys.exit(f"load_bench.exe failed with status {run.returncode}: {run.stderr.strip()}")
    print(f"LoadLibrary + OnInit + FreeLibrary of {build}/timefuncs.dll under Wine, one run, in rounds:")
    for (what, path, registrations), figure in zip(dlls, figures):
        if int(figure.group(4)) != registrations:
            sys.exit(f"{path}: OnInit registered {figure.group(4)} functions, not {registrations}")
        print(f"  {what:28} {float(figure.group(2)):8.1f} us per load  {float(figure.group(3)):6.3f} x the floor")
    ratio = float(figures[1].group(3))
    met = ratio <= MOST
    print(f"  {f'timefuncs.dll / floor (at most {MOST})':72} {ratio:6.3f}  {'met' if met else 'MISSED'}")
    return met


def main(win32, others):
    met = [measure(win32, build) for build in [win32, *others]]
    return 0 if all(met) else 1


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))

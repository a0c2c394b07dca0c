#!/usr/bin/env python3
"""devhost's zip as a Windows user gets it: unpacked into a folder whose name
has spaces and non-ASCII letters, and run from there under Wine.

Usage: package_test.py ZIP DLL
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CONTENTS = {"devhost.exe", "stdcall/HOSTKIT.dll", "cdecl/HOSTKIT.dll", "GUIDE.md", "LICENSE"}
FOLDER = "dev host tools ÄÖ 日本"


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    archive, dll = argv[1], argv[2]
    failures = 0
    with zipfile.ZipFile(archive) as packed:
        names = set(packed.namelist())
        if names != CONTENTS:
            failures += 1
            print(f"FAIL {archive} holds {sorted(names)}, not {sorted(CONTENTS)}")
        with tempfile.TemporaryDirectory(dir=os.path.dirname(archive)) as scratch:
            folder = os.path.join(scratch, FOLDER)
            packed.extractall(folder)
            shutil.copy(dll, folder)
            for convention in ("stdcall", "cdecl"):
                run = subprocess.run(
                    ["bash", "-c", '. "$1/tools/wine-env" && cd "$2" && wine devhost.exe timefuncs.dll '
                     '--convention "$3" "FormatasTime(3725)"', "run", ROOT, folder, convention],
                    capture_output=True, text=True, stdin=subprocess.DEVNULL)
                got = (run.returncode, run.stdout, run.stderr)
                if got != (0, 'FormatasTime(3725) = "1:02:05"\n', ""):
                    failures += 1
                    print(f"FAIL devhost.exe from {FOLDER!r}, {convention}: got {got!r}")
    passed = 3 - failures
    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""devhost's zip as a Windows user gets it, unpacked into a folder whose name
has spaces and non-ASCII letters:
  - devhost.exe runs timefuncs.dll from there under Wine, against both
    stand-ins;
  - its SDK's example builds there from the zip's files alone, with each
    toolchain exactly as sdk/example/README.md says, needs no DLL but
    HOSTKIT.dll, and passes its calls file in the zip's devhost.exe under
    both conventions on a stack aligned only to 4 bytes.
Wine runs in the checkout's own prefix, which is checked too.

Usage: package_test.py ZIP DLL OBJDUMP
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import zipfile

import devhost_test as dt

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE = ["sdk/example/example.c", "sdk/example/example.calls", "sdk/example/README.md"]
CONTENTS = {"devhost.exe", "stdcall/HOSTKIT.dll", "cdecl/HOSTKIT.dll", "GUIDE.md", "LICENSE",
            "sdk/include/hostkit.h", "sdk/lib/mingw/libhostkit.a", "sdk/lib/msvc/hostkit.lib", *EXAMPLE}
FOLDER = "dev host tools ÄÖ 日本"

# Each build block of the example's README, known by its first program, and
# what it must hold: strict warnings, the SDK's library for its ABI, and no
# C run-time.
BUILDS = {
    "i686-w64-mingw32-gcc": ("MinGW GCC", {"-std=c99", "-Wall", "-Wextra", "-Werror", "-nostdlib",
                                           "../lib/mingw/libhostkit.a"}),
    "clang-cl": ("clang-cl and lld-link", {"/W4", "/WX", "/GS-", "/Zl", "/noentry", "/nodefaultlib",
                                           "../lib/msvc/hostkit.lib"}),
}
# The programs the README names, and Debian's names for them.
PROGRAMS = {"i686-w64-mingw32-gcc": ["i686-w64-mingw32-gcc"],
            "clang-cl": ["clang-cl", "clang-cl-14"], "lld-link": ["lld-link", "lld-link-14"]}


def wine(folder, *args):
    """`wine devhost.exe ARGS...` run from FOLDER: (status, stdout, stderr)."""
    return dt.captured(["bash", "-c", '. "$1/tools/wine-env" && cd "$2" && shift 2 && wine devhost.exe "$@"',
                        "run", ROOT, folder, *args])


def wine_prefix(check):
    """tools/wine-env's prefix is the checkout's own, whoever sources it."""
    env = {name: value for name, value in os.environ.items() if name not in ("root", "WINEPREFIX")}
    got = subprocess.run(["bash", "-c", '. "$1/tools/wine-env" && printf %s "$WINEPREFIX"', "prefix", ROOT],
                         env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout
    expected = os.path.join(ROOT, "build", "wineprefix")
    if got == expected:
        check.passed += 1
    else:
        check.failures += 1
        print(f"FAIL tools/wine-env's prefix is {got!r}, not the checkout's {expected!r}")


def build_blocks(readme):
    """The ```sh blocks of the example's README, each as its argument lists."""
    blocks = re.findall(r"^```sh\n(.*?)^```$", readme, re.M | re.S)
    return [[shlex.split(line) for line in block.splitlines() if line.strip()] for block in blocks]


def program(name):
    for candidate in PROGRAMS.get(name, []):
        found = shutil.which(candidate)
        if found:
            return found
    return None


def build(check, example, block):
    """Runs one build block in the example's folder; True when it made
    example.dll without a word of output."""
    for name in ("example.dll", "example.obj"):
        if os.path.exists(os.path.join(example, name)):
            os.remove(os.path.join(example, name))
    for line in block:
        found = program(line[0])
        if found is None:
            check.failures += 1
            print(f"FAIL the example's build line names {line[0]}, which is not installed")
            return False
        run = subprocess.run([found, *line[1:]], cwd=example, capture_output=True, text=True,
                             stdin=subprocess.DEVNULL)
        if run.returncode != 0 or run.stdout or run.stderr:
            check.failures += 1
            print(f"FAIL {shlex.join(line)} in {example}: status {run.returncode}\n{run.stdout}{run.stderr}")
            return False
    if not os.path.exists(os.path.join(example, "example.dll")):
        check.failures += 1
        print(f"FAIL {shlex.join(block[-1])} made no example.dll")
        return False
    return True


def example_builds(check, folder, objdump):
    example = os.path.join(folder, "sdk", "example")
    with open(os.path.join(example, "README.md"), encoding="utf-8") as f:
        blocks = build_blocks(f.read())
    firsts = [block[0][0] if block and block[0] else "" for block in blocks]
    if sorted(firsts) != sorted(BUILDS):
        check.failures += 1
        print(f"FAIL sdk/example/README.md's build blocks start with {firsts}, not one each of {sorted(BUILDS)}")
        return
    with open(os.path.join(example, "example.calls"), encoding="utf-8") as f:
        results = "".join(line + "\n" for line in dt.calls_in(f.read()))
    for block in blocks:
        toolchain, required = BUILDS[block[0][0]]
        missing = required - {arg for line in block for arg in line}
        if missing:
            check.failures += 1
            print(f"FAIL the example's {toolchain} build lacks {sorted(missing)}")
            continue
        if not build(check, example, block):
            continue
        dump = subprocess.run([objdump, "-p", os.path.join(example, "example.dll")],
                              capture_output=True, text=True, check=True, stdin=subprocess.DEVNULL).stdout
        dlls = re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)
        if dlls == ["HOSTKIT.dll"]:
            check.passed += 1
        else:
            check.failures += 1
            print(f"FAIL the example built by {toolchain} imports from {dlls}, not HOSTKIT.dll alone")
        for convention in ("stdcall", "cdecl"):
            got = wine(folder, r"sdk\example\example.dll", "--calls", r"sdk\example\example.calls",
                       "--convention", convention, "--stack-align", "4")
            if got == (0, results, ""):
                check.passed += 1
            else:
                check.failures += 1
                print(f"FAIL the example built by {toolchain}, {convention}, 4-byte stack: got {got!r}")


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    archive, dll, objdump = argv[1], argv[2], argv[3]
    check = dt.Checker()
    wine_prefix(check)
    with zipfile.ZipFile(archive) as packed:
        names = set(packed.namelist())
        if names == CONTENTS:
            check.passed += 1
        else:
            check.failures += 1
            print(f"FAIL {archive} holds {sorted(names)}, not {sorted(CONTENTS)}")
        with tempfile.TemporaryDirectory(dir=os.path.dirname(archive)) as scratch:
            folder = os.path.join(scratch, FOLDER)
            packed.extractall(folder)
            shutil.copy(dll, folder)
            for convention in ("stdcall", "cdecl"):
                got = wine(folder, "timefuncs.dll", "--convention", convention, "FormatasTime(3725)")
                if got == (0, 'FormatasTime(3725) = "1:02:05"\n', ""):
                    check.passed += 1
                else:
                    check.failures += 1
                    print(f"FAIL devhost.exe from {FOLDER!r}, {convention}: got {got!r}")
            example_builds(check, folder, objdump)
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""devhost's zip as a Windows user gets it, unpacked into a folder whose name
has spaces and non-ASCII letters:
  - devhost.exe runs timefuncs.dll from there under Wine, against both
    stand-ins;
  - its SDK's examples, in C and in C++, build there from the zip's files
    alone, with each toolchain exactly as their README.md says (GCC, clang
    with GNU ld, clang with lld, clang-cl with lld-link), need no DLL but
    HOSTKIT.dll, and pass their calls files in the zip's devhost.exe under
    both conventions on a stack aligned only to 4 bytes, in threads, loaded
    again, and under every floating-point state, and --explore;
  - the SDK's CMakeLists.txt builds both examples for each ABI, with the
    cmake lines of GUIDE.md, and they pass as above;
  - the SDK's MSVC helpers build with an extension that calls each of them,
    which clang-cl and lld-link then link without a run-time, and its
    results are Python's;
  - on Linux its wrapper, the checkout's tools/devhost byte for byte, runs
    it from there, also through a symlink, in a Wine prefix of the zip's
    own: calls from a pipe, devhost's exit statuses kept, a SIGTERM that ends
    the run and devhost.exe, and no Wine said in one line with status 2.
Plain Wine runs in the checkout's own prefix, which is checked too.

Usage: package_test.py ZIP DLL OBJDUMP CRASHES_DLL
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import zipfile

import crash_test as ct
import devhost_test as dt

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = {"sdk/example": ["example.c", "example.calls", "README.md"],
            "sdk/example_cpp": ["example.cpp", "example.calls", "README.md"]}
# The Wine wrapper and what it sources and runs, each as tools/ has it.
WRAPPER = ["devhost", "wine-env", "check_command_line.py"]
CONTENTS = {"devhost.exe", "stdcall/HOSTKIT.dll", "cdecl/HOSTKIT.dll", *WRAPPER, "GUIDE.md", "LICENSE",
            "sdk/include/hostkit.h", "sdk/lib/mingw/libhostkit.a", "sdk/lib/msvc/hostkit.lib",
            "sdk/runtime/msvc_helpers.c", "sdk/CMakeLists.txt",
            *(f"{folder}/{name}" for folder, names in EXAMPLES.items() for name in names)}
FOLDER = "dev host tools ÄÖ 日本"

# Each build block of an example's README, known by the programs it runs,
# and what it must hold: strict warnings, SSE2 arithmetic, the SDK's library
# for its ABI, and no run-time or entry point.
GNU = {"-Wall", "-Wextra", "-Werror", "-msse2", "-mfpmath=sse"}
GNU_DLL = {"-nostdlib", "-Wl,--entry,0", "../lib/mingw/libhostkit.a"}
LLD = {"--Xlink=-noentry", "../lib/mingw/libhostkit.a"}
MSVC = {"/W4", "/WX", "/GS-", "/Zl", "/arch:SSE2", "/noentry", "/nodefaultlib", "../lib/msvc/hostkit.lib"}
CPP = {"-fno-exceptions", "-fno-rtti"}
BUILDS = {
    "sdk/example": {
        ("i686-w64-mingw32-gcc",): ("MinGW GCC", GNU | GNU_DLL | {"-std=c99"}),
        ("clang",): ("clang with GNU ld", GNU | GNU_DLL | {"-std=c99", "--target=i686-w64-mingw32"}),
        ("clang", "ld.lld"): ("clang with lld", GNU | LLD | {"-std=c99", "--target=i686-w64-mingw32"}),
        ("clang-cl", "lld-link"): ("clang-cl and lld-link", MSVC),
    },
    "sdk/example_cpp": {
        ("i686-w64-mingw32-g++",): ("MinGW G++", GNU | GNU_DLL | CPP),
        ("clang++",): ("clang++ with GNU ld", GNU | GNU_DLL | CPP | {"--target=i686-w64-mingw32"}),
        ("clang++", "ld.lld"): ("clang++ with lld", GNU | LLD | CPP | {"--target=i686-w64-mingw32"}),
        ("clang-cl", "lld-link"): ("clang-cl and lld-link", MSVC | {"/GR-"}),
    },
}
# The programs the READMEs name, and Debian's names for them.
PROGRAMS = {"i686-w64-mingw32-gcc": ["i686-w64-mingw32-gcc"], "i686-w64-mingw32-g++": ["i686-w64-mingw32-g++"],
            "clang": ["clang", "clang-14"], "clang++": ["clang++", "clang++-14"], "ld.lld": ["ld.lld", "ld.lld-14"],
            "clang-cl": ["clang-cl", "clang-cl-14"], "lld-link": ["lld-link", "lld-link-14"]}
# The runs each example must pass: each line prints the results, and the
# runs after them one line each.
RUNS = [
    (["--convention", "stdcall", "--stack-align", "4"], []),
    (["--convention", "cdecl", "--stack-align", "4"], []),
    *((["--fpu", fpu, "--threads", "4", "--reload", "20"],
      [r"4 threads x 10000 rounds of every call: every result as in one thread",
       r"20 loads: handles \d+ -> \d+, private memory \d+ KiB -> \d+ KiB"])
      for fpu in ("default", "delphi", "direct3d")),
]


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


def build(check, example, block, outputs):
    """Runs one build block in `example`; True when it made example.dll
    without a word of output."""
    for name in outputs:
        if os.path.exists(os.path.join(example, name)):
            os.remove(os.path.join(example, name))
    for line in block:
        found = program(line[0])
        if found is None:
            check.failures += 1
            print(f"FAIL the build line names {line[0]}, which is not installed")
            return False
        run = subprocess.run([found, *line[1:]], cwd=example, capture_output=True, text=True,
                             stdin=subprocess.DEVNULL)
        if run.returncode != 0 or run.stdout or run.stderr:
            check.failures += 1
            print(f"FAIL {shlex.join(line)} in {example}: status {run.returncode}\n{run.stdout}{run.stderr}")
            return False
    if not os.path.exists(os.path.join(example, outputs[0])):
        check.failures += 1
        print(f"FAIL {shlex.join(block[-1])} made no {outputs[0]}")
        return False
    return True


def imports_hostkit_alone(check, objdump, dll, what):
    dump = subprocess.run([objdump, "-p", dll], capture_output=True, text=True, check=True,
                          stdin=subprocess.DEVNULL).stdout
    dlls = re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)
    if dlls == ["HOSTKIT.dll"]:
        check.passed += 1
    else:
        check.failures += 1
        print(f"FAIL {what} imports from {dlls}, not HOSTKIT.dll alone")


def passes(check, folder, dll, calls, what):
    """DLL, a Windows path from FOLDER, gives its calls file's results in every run of RUNS."""
    with open(os.path.join(folder, *calls.split("\\")), encoding="utf-8") as f:
        results = "".join(line + "\n" for line in dt.calls_in(f.read()))
    for options, after in RUNS:
        status, out, err = wine(folder, dll, "--calls", calls, *options)
        tail = out[len(results):].splitlines() if out.startswith(results) else None
        passed = dt.all_passed(len(results.splitlines()))
        if (status, err) == (0, passed) and tail is not None and len(tail) == len(after) and all(
                re.fullmatch(pattern, line) for pattern, line in zip(after, tail)):
            check.passed += 1
        else:
            check.failures += 1
            print(f"FAIL {what}, {shlex.join(options)}: got {(status, out, err)!r}")
    # Explored, every function's edges and random calls, it fails none.
    status, out, err = wine(folder, dll, "--explore", "1000")
    summary = re.escape(dll) + r": explored \d+ functions with [\d,]+ calls, each evaluated twice, from --seed 1: " \
                               r"none failed\n"
    check.holds(f"{what} explored", (status, out) == (0, "") and re.fullmatch(summary, err) is not None,
                f"got {(status, out, err)!r}")


def example_builds(check, folder, objdump):
    for name, builds in BUILDS.items():
        example = os.path.join(folder, *name.split("/"))
        with open(os.path.join(example, "README.md"), encoding="utf-8") as f:
            blocks = build_blocks(f.read())
        keys = [tuple(line[0] for line in block) for block in blocks]
        if sorted(keys) != sorted(builds):
            check.failures += 1
            print(f"FAIL {name}/README.md's build blocks run {keys}, not one each of {sorted(builds)}")
            continue
        windows = name.replace("/", "\\")
        for block, key in zip(blocks, keys):
            toolchain, required = builds[key]
            what = f"{name} built by {toolchain}"
            missing = required - {arg for line in block for arg in line}
            if missing:
                check.failures += 1
                print(f"FAIL the {toolchain} build of {name} lacks {sorted(missing)}")
                continue
            if not build(check, example, block, ["example.dll", "example.obj", "example.o"]):
                continue
            imports_hostkit_alone(check, objdump, os.path.join(example, "example.dll"), what)
            passes(check, folder, windows + "\\example.dll", windows + "\\example.calls", what)


def cmake_builds(check, folder, objdump):
    """The SDK's CMakeLists.txt, configured for each ABI as GUIDE.md's lines
    say, builds both examples, which pass their calls files."""
    with open(os.path.join(folder, "GUIDE.md"), encoding="utf-8") as f:
        lines = [shlex.split(line) for block in re.findall(r"^```sh\n(.*?)^```$", f.read(), re.M | re.S)
                 for line in block.splitlines() if line.startswith("cmake -S sdk")]
    abis = {"i686-w64-mingw32-gcc": "MinGW GCC", "clang-cl": "clang-cl"}
    configured = [abi for line in lines for abi in abis if f"-DCMAKE_C_COMPILER={abi}" in line]
    if sorted(configured) != sorted(abis):
        check.failures += 1
        print(f"FAIL GUIDE.md's cmake lines configure {configured}, not one each of {sorted(abis)}")
        return
    for line, abi in zip(lines, configured):
        # Each compiler and linker by the name Debian installs it under.
        configure = [re.sub(r"^(-DCMAKE_\w+_(?:COMPILER|LINKER)=)(.*)$",
                            lambda m: m.group(1) + (program(m.group(2)) or m.group(2)), arg) for arg in line]
        build_folder = configure[configure.index("-B") + 1]
        what = f"the SDK's CMakeLists.txt with {abis[abi]}"
        run = subprocess.run(configure, cwd=folder, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if run.returncode == 0:
            run = subprocess.run(["cmake", "--build", build_folder], cwd=folder, capture_output=True, text=True,
                                 stdin=subprocess.DEVNULL)
        if run.returncode != 0:
            check.failures += 1
            print(f"FAIL {what}: status {run.returncode}\n{run.stdout}{run.stderr}")
            continue
        for name, example in (("example", "sdk\\example"), ("example_cpp", "sdk\\example_cpp")):
            imports_hostkit_alone(check, objdump, os.path.join(folder, build_folder, name + ".dll"), what)
            passes(check, folder, f"{build_folder}\\{name}.dll", example + "\\example.calls", f"{what}, {name}")


def helpers(check, folder, objdump):
    """The SDK's MSVC helpers, linked into an extension that calls each of
    them, and only with them: every result as Python computes it."""
    scratch = os.path.join(folder, "helpers")
    os.makedirs(scratch)
    shutil.copy(os.path.join(ROOT, "tests", "win32", "msvc_helpers_use.c"), scratch)
    block = [
        ["clang-cl", "--target=i686-pc-windows-msvc", "/nologo", "/c", "/O2", "/W4", "/WX", "/GS-", "/Zl",
         "/arch:SSE2", "/I../sdk/include", "msvc_helpers_use.c", "../sdk/runtime/msvc_helpers.c"],
        ["lld-link", "/nologo", "/dll", "/noentry", "/nodefaultlib", "/machine:x86", "/out:helpers.dll",
         "msvc_helpers_use.obj", "msvc_helpers.obj", "../sdk/lib/msvc/hostkit.lib"],
    ]
    if not build(check, scratch, block, ["helpers.dll"]):
        return
    imports_hostkit_alone(check, objdump, os.path.join(scratch, "helpers.dll"), "the helpers' extension")

    def truncated(a, b):
        quotient = abs(a) // abs(b)
        return quotient if (a < 0) == (b < 0) else -quotient

    lines = []
    for a, b in [(7, 2), (-7, 2), (7, -2), (-7, -3), (2147483647, 3), (-2147483648, 1), (-2147483648, -5),
                 (5, 2147483647), (1, -1), (0, 9)]:
        # The extension widens both to 64 bits: A * 1000000007 and B * 1000000008.
        wide_a, wide_b = a * 1000000007, b * 1000000008
        unsigned_a, unsigned_b = wide_a % 2**64, wide_b % 2**64
        lines += [f"Divide({a}, {b}) = {float(truncated(wide_a, wide_b))!r}",
                  f"Remainder({a}, {b}) = {float(wide_a - wide_b * truncated(wide_a, wide_b))!r}",
                  f"UnsignedDivide({a}, {b}) = {float(unsigned_a // unsigned_b)!r}",
                  f"UnsignedRemainder({a}, {b}) = {float(unsigned_a % unsigned_b)!r}"]
    for at in (0, 5, 255, 300):
        for length in (0, 6, 255, 256):
            lines.append(f"Buffer({at}, {length}) = {2 * (length % 256) - (at % 256 < length % 256)}")
    with open(os.path.join(scratch, "helpers.calls"), "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))
    # devhost checks each line's expectation, and prints 3 where Python wrote 3.0.
    got = wine(folder, r"helpers\helpers.dll", "--calls", r"helpers\helpers.calls")
    if got[0] == 0 and got[2] == dt.all_passed(len(lines)) and len(got[1].splitlines()) == len(lines):
        check.passed += 1
    else:
        check.failures += 1
        print(f"FAIL the helpers' extension: got {got!r}")
    # A division by zero is the processor's divide error, as the run-time's is.
    for call in ("Divide(1, 0)", "UnsignedRemainder(5, 0)"):
        got = wine(folder, r"helpers\helpers.dll", call)
        if got[0] == 1 and f"{call} crashed with exception 0xc0000094 (integer division by zero)" in got[2]:
            check.passed += 1
        else:
            check.failures += 1
            print(f"FAIL the helpers' extension, {call}: got {got!r}")


def unpacked(packed, folder):
    """Extracts the zip as unzip does, with each entry's mode."""
    for entry in packed.infolist():
        os.chmod(packed.extract(entry, folder), entry.external_attr >> 16 & 0o777)


def on_linux(check, folder, crashes):
    """The zip's wrapper, run from the zip's folder with the environment a
    user has: no DEVHOST_EXE, which names a checkout's build."""
    for name in WRAPPER:
        with open(os.path.join(folder, name), "rb") as zipped, open(os.path.join(ROOT, "tools", name), "rb") as f:
            check.holds(f"the zip's {name} is tools/{name}", zipped.read() == f.read(), "they differ")
    env = {name: value for name, value in os.environ.items() if name != "DEVHOST_EXE"}
    folder = os.path.abspath(folder)
    wrapper = os.path.join(folder, "devhost")
    linked = os.path.join(os.path.dirname(folder), "bin", "devhost")
    os.makedirs(os.path.dirname(linked))
    os.symlink(wrapper, linked)
    with open(dt.CALLS_FILE, encoding="utf-8") as f:
        calls = f.read()
    results = "".join(line + "\n" for line in dt.calls_in(calls))
    runs = [("calls from a pipe", [wrapper, "timefuncs.dll", "--calls", "/dev/stdin"], calls.encode(),
             (0, results, dt.all_passed(len(results.splitlines())))),
            ("through a symlink", [linked, "timefuncs.dll", "FormatasTime(3725)"], None,
             (0, 'FormatasTime(3725) = "1:02:05"\n', "")),
            ("a misuse", [wrapper, "timefuncs.dll", "Missing()"], None,
             (2, "", "devhost: unknown function Missing; timefuncs.dll registers FormatasTime, DateDiff\n")),
            ("a violation", [wrapper, crashes, "NoOp()", "WritesNull()"], None,
             (1, "NoOp() = 0\n", "contract violation: WritesNull() crashed with exception 0xc0000005 (access "
                                 f"violation) at fixture_crashes.dll+{ct.export_offsets(crashes)['WritesNull']:#x}, "
                                 "writing address 0x00000000, in WritesNull\n  fixture_crashes.dll "
                                 f"{dt.NO_DEBUG_INFORMATION}\n"))]
    for what, args, stdin, expected in runs:
        got = dt.captured(args, cwd=folder, env=env, **({"input": stdin} if stdin else {}))
        check.holds(f"the zip's wrapper: {what}", got == expected, f"got {got!r}")
    check.holds("the zip's wrapper: its own Wine prefix", os.path.isdir(os.path.join(folder, "wineprefix", "drive_c")),
                f"no prefix in {folder}")
    token = ["--timeout", "3500", "NoOp()", "LoopsForever()"]
    for result in ct.in_a_call(crashes, token, "the zip's wrapper: SIGTERM", lambda run, _: run.terminate(),
                               (2, "NoOp() = 0\n", "devhost: interrupted\n"), wrapper=wrapper, cwd=folder, env=env):
        check.holds(*result)
    no_wine = os.path.join(os.path.dirname(folder), "no wine")
    os.makedirs(no_wine)
    for name in ("bash", "dirname", "readlink"):
        os.symlink(shutil.which(name), os.path.join(no_wine, name))
    got = dt.captured([wrapper, "timefuncs.dll", "--list"], cwd=folder, env=dict(env, PATH=no_wine))
    expected = (2, "", "devhost: Wine is not installed; install it with its 32-bit part (Debian: wine and wine32:i386)\n")
    check.holds("the zip's wrapper without Wine", got == expected, f"got {got!r}")
    # The prefix's Wine server, ended before its folder goes.
    subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=os.path.join(folder, "wineprefix")), check=False,
                   stdin=subprocess.DEVNULL, timeout=120)


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    archive, dll, objdump, crashes = argv[1], argv[2], argv[3], os.path.abspath(argv[4])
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
            unpacked(packed, folder)
            shutil.copy(dll, folder)
            for convention in ("stdcall", "cdecl"):
                got = wine(folder, "timefuncs.dll", "--convention", convention, "FormatasTime(3725)")
                if got == (0, 'FormatasTime(3725) = "1:02:05"\n', ""):
                    check.passed += 1
                else:
                    check.failures += 1
                    print(f"FAIL devhost.exe from {FOLDER!r}, {convention}: got {got!r}")
            example_builds(check, folder, objdump)
            cmake_builds(check, folder, objdump)
            helpers(check, folder, objdump)
            on_linux(check, folder, crashes)
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""End-to-end tests of timefuncs.dll and devhost under Wine.

Usage: devhost_test.py GROUP BUILD_DIR [OPTIONS...]

Runs tools/devhost (the wrapper users type) and compares its whole output
and exit status with what is expected. GROUP is one of:
  edge-cases OPTIONS  both functions' edge cases, in one run, with OPTIONS
                      (for example --convention cdecl --stack-align 4, or
                      --threads 8: every case in 8 threads at once)
  reload              load, initialise, evaluate and free 1,000 times: the
                      process's handles and private memory do not grow
  registrations       what OnInit registers, once and twice
  refusals            bad use: each refused with its one line and status 2
  violations          the broken fixtures: each violation with its line and status 1
"""
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEVHOST = os.path.join(ROOT, "tools", "devhost")

FORMAT_CASES = [
    (0, "0:00:00"), (59, "0:00:59"), (60, "0:01:00"), (3599, "0:59:59"), (3600, "1:00:00"),
    (3725, "1:02:05"), (86399, "23:59:59"), (86400, "24:00:00"), (360000, "100:00:00"),
    (-1, "-0:00:01"), (-3661, "-1:01:01"), (2147483647, "596523:14:07"),
    (-2147483648, "-596523:14:08"),
]

DATE_DIFF_CASES = [
    ("date(1,1000), date(1,87400)", "1"),
    ("date(1,0), date(1,43200)", "0.5"),
    ("date(1,0), date(1,1)", "1.1574074074074073e-05"),
    ("date(5,7), date(9,7)", "0"),
    ("date(0,0), date(1,86400)", "0"),
    ("date(1,0), date(0,86400)", "0"),
    ("date(1,86400), date(1,0)", "-1"),
    ("date(1,1), date(1,0)", "-1.1574074074074073e-05"),
    ("date(1,0), date(1,4294967295)", "49710.26961805556"),
    ("date(1,4294967295), date(1,0)", "-49710.26961805556"),
    ("2026-01-01, 2026-01-02T12:00:00", "1.5"),
    ("2026-01-02T12:00:00, 2026-01-01", "-1.5"),
    ("null, 2026-01-01", "0"),
]


def devhost(*args):
    # Output goes through files, not pipes: a wineserver that a run starts
    # inherits them, and a pipe would stay open for as long as it lives.
    with tempfile.TemporaryFile("w+") as stdout, tempfile.TemporaryFile("w+") as stderr:
        status = subprocess.run([DEVHOST, *args], stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL).returncode
        stdout.seek(0)
        stderr.seek(0)
        return status, stdout.read(), stderr.read()


class Checker:
    def __init__(self):
        self.failures = 0
        self.passed = 0

    def expect(self, what, args, status, stdout="", stderr=""):
        self.expect_all([(what, args, status, stdout, stderr)])

    def expect_all(self, cases):
        """Runs (what, args, status, stdout, stderr) cases side by side."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = [(case, pool.submit(devhost, *case[1])) for case in cases]
        for (what, args, status, stdout, stderr), run in runs:
            got = run.result()
            if got == (status, stdout, stderr):
                self.passed += 1
                continue
            self.failures += 1
            print(f"FAIL {what}: devhost {' '.join(args)}")
            print(f"  expected status {status}, stdout {stdout!r}, stderr {stderr!r}")
            print(f"  got      status {got[0]}, stdout {got[1]!r}, stderr {got[2]!r}")


EDGE_CALLS = [f"FormatasTime({v})" for v, _ in FORMAT_CASES] + [f"DateDiff({a})" for a, _ in DATE_DIFF_CASES]


def edge_cases(check, build, options):
    expected = [f'FormatasTime({v}) = "{t}"' for v, t in FORMAT_CASES]
    expected += [f"DateDiff({a}) = {r}" for a, r in DATE_DIFF_CASES]
    if "--threads" in options:
        threads = options[options.index("--threads") + 1]
        expected.append(f"{threads} threads x 10000 rounds of every call: every result as in one thread")
    check.expect("edge cases " + " ".join(options), [f"{build}/timefuncs.dll", *options, *EDGE_CALLS], 0,
                 "".join(line + "\n" for line in expected))


def registrations(check, build):
    listing = ('"String FormatasTime(Numeric V)" -> export FormatasTime (ordinal 2)\n'
               '"Numeric DateDiff(Date V1, Date V2)" -> export DateDiff (ordinal 1)\n')
    dll = f"{build}/timefuncs.dll"
    check.expect_all([
        ("list", [dll, "--list"], 0, listing, ""),
        ("OnInit twice", [dll, "--init", "2", "--list"], 0, listing * 2, ""),
        ("evaluating after OnInit twice", [dll, "--init", "2", "FormatasTime(-1)"], 0,
         'FormatasTime(-1) = "-0:00:01"\n', ""),
    ])


def refusals(check, build, scratch):
    dll = f"{build}/timefuncs.dll"
    # A 64-bit DLL: the same file with its machine field set to x86-64.
    wide = os.path.join(scratch, "wide.dll")
    shutil.copy(dll, wide)
    with open(wide, "r+b") as f:
        f.seek(0x3C)
        pe = struct.unpack("<I", f.read(4))[0]
        f.seek(pe + 4)
        f.write(struct.pack("<H", 0x8664))
    text = os.path.join(scratch, "notes.dll")
    with open(text, "w") as f:
        f.write("not a DLL\n")
    standin = f"{build}/devhost/stdcall/HOSTKIT.dll"
    usage = ("usage: devhost EXT.dll (--list | CALL...) [--convention stdcall|cdecl] [--bench N] "
             "[--stack-align 4|16] [--init N] [--threads N] [--reload N]")

    def refused(what, args, line):
        return (what, args, 2, "", f"devhost: {line}\n")

    check.expect_all([
        refused("missing file", [f"{scratch}/missing.dll", "--list"],
                f"cannot open {scratch}/missing.dll: No such file or directory"),
        refused("not a PE file", [text, "--list"], f"{text} is not a Windows DLL"),
        refused("64-bit DLL", [wide, "--list"], f"{wide} is a 64-bit DLL; the host loads 32-bit DLLs"),
        refused("a program", [f"{build}/devhost/devhost.exe", "--list"],
                f"{build}/devhost/devhost.exe is a program, not a DLL"),
        refused("no OnInit", [standin, "--list"], f"{standin} has no OnInit export"),
        refused("unknown function", [dll, "Foo(1)"], f"unknown function Foo; {dll} registers FormatasTime, DateDiff"),
        refused("too many arguments", [dll, "FormatasTime(1, 2)"],
                "FormatasTime(1, 2): FormatasTime takes 1 argument, given 2 (String FormatasTime(Numeric V))"),
        refused("too few arguments", [dll, "DateDiff(null)"],
                "DateDiff(null): DateDiff takes 2 arguments, given 1 (Numeric DateDiff(Date V1, Date V2))"),
        refused("fraction", [dll, "FormatasTime(3.5)"],
                'FormatasTime(3.5): argument 1: Numeric "3.5" is not a whole number'),
        refused("beyond int32", [dll, "FormatasTime(2147483648)"],
                'FormatasTime(2147483648): argument 1: Numeric "2147483648" is outside -2147483648 to 2147483647'),
        refused("impossible date", [dll, "DateDiff(2026-01-01, 2026-02-30)"],
                'DateDiff(2026-01-01, 2026-02-30): argument 2: Date "2026-02-30" does not exist'),
        refused("date past the second word", [dll, "DateDiff(2106-02-07T06:28:16, null)"],
                'DateDiff(2106-02-07T06:28:16, null): argument 1: Date "2106-02-07T06:28:16" is outside '
                "1970-01-01T00:00:00 to 2106-02-07T06:28:15"),
        refused("not a date", [dll, "DateDiff(3725, null)"],
                'DateDiff(3725, null): argument 1: Date "3725" is not a date: '
                "write YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS, null or date(F,S)"),
        refused("bad raw words", [dll, "DateDiff(date(1,-2), null)"],
                'DateDiff(date(1,-2), null): argument 1: Date "date(1,-2)": '
                "date(F,S) takes two whole numbers from 0 to 4294967295"),
        refused("not a call", [dll, "FormatasTime"], '"FormatasTime" is not a call: write Name(argument, ...)'),
        refused("nothing to do", [dll], usage),
        refused("unknown option", [dll, "--frob"], "unknown option --frob; " + usage),
        refused("unknown convention", [dll, "--convention", "pascal", "--list"],
                '--convention is stdcall or cdecl, not "pascal"'),
    ])


def violations(check, build):
    calls = f"{build}/devhost/fixtures/fixture_calls.dll"
    regs = f"{build}/devhost/fixtures/fixture_registrations.dll"

    def violated(what, args, *lines):
        return (what, args, 1, "", "".join(f"contract violation: {line}\n" for line in lines))

    check.expect_all([
        ("the no-op floor behaves", [calls, "NoOp()"], 0, "NoOp() = 0\n", ""),
        ("the fixed-text floor behaves", [calls, "FixedText(5)"], 0, 'FixedText(5) = "0:00:00"\n', ""),
        violated("Numeric fetched for a Date", [calls, "WrongArgType(2026-01-01)"],
                 "WrongArgType fetched argument 1 (Date V) with GetNumericArg; a Date is fetched with GetDateArg"),
        violated("two results", [calls, "TwoResults(1)"],
                 "TwoResults made a second result call (SetNumericResult); it makes exactly one"),
        violated("no result", [calls, "NoResult(1)"],
                 "NoResult returned without a result call; it ends with one call of SetNumericResult"),
        violated("result of the wrong type", [calls, "WrongResultType(1)"],
                 "WrongResultType set its result with SetNumericResult, but it is declared String; "
                 "a String result is set with SetStringResult"),
        violated("fetch after the result", [calls, "FetchAfterResult(1)"],
                 "FetchAfterResult set its result after fetching 0 of its 1 argument",
                 "FetchAfterResult called GetNumericArg after its result call"),
        violated("too few fetched", [calls, "TooFewArgs(1, 2)"],
                 "TooFewArgs set its result after fetching 1 of its 2 arguments"),
        violated("too many fetched", [calls, "TooManyArgs(1)"],
                 "TooManyArgs fetched argument 2 with GetNumericArg, but it declares 1 argument"),
        violated("null pointer", [calls, "NullPointer(1)"], "NullPointer passed a null pointer to GetNumericArg"),
        violated("crash", [calls, "Crashes()"], "Crashes crashed with exception 0xc0000005 (access violation)"),
        violated("stack left moved", [calls, "UnbalancedStack()"],
                 "UnbalancedStack moved the stack pointer by +4 bytes across its call"),
        violated("stack left moved, cdecl", [calls, "--convention", "cdecl", "UnbalancedStack()"],
                 "UnbalancedStack moved the stack pointer by +4 bytes across its call"),
        violated("faulty registrations", [regs, "--list"],
                 'registration 1 declares "Numeric  DateDiff(Date V1,Date V2)", which is malformed: '
                 'expected a single space after the result type at column 9, found " "',
                 f'registration 2 declares "Numeric Hidden()", but Hidden is not an export of {regs}',
                 'registration 3 declares "Numeric NoOp()" with the entry point of export Other, not export NoOp',
                 'registration 4 declares "Text NoOp()", which is malformed: unknown type "Text" at column 1; '
                 "the types are String, Numeric and Date",
                 'registration 5 declares "Date NoOp()": no result operation sets a Date'),
    ])


def reload(check, build):
    status, stdout, stderr = devhost(f"{build}/timefuncs.dll", "--reload", "1000", *EDGE_CALLS)
    figures = re.search(r"^1000 loads: handles (\d+) -> (\d+), private memory (\d+) KiB -> (\d+) KiB$", stdout, re.M)
    print(figures.group(0) if figures else stdout + stderr)
    if status == 0 and figures and figures.group(1) == figures.group(2) and figures.group(3) == figures.group(4):
        check.passed += 1
    else:
        check.failures += 1
        print(f"FAIL reload: status {status}, handles or private memory grew, or no figures")


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    group, build, options = argv[1], os.path.abspath(argv[2]), argv[3:]
    # Paths are given relative to the repository, as a user types them.
    os.chdir(ROOT)
    build = os.path.relpath(build)
    check = Checker()
    if group == "edge-cases":
        edge_cases(check, build, options)
    elif group == "registrations":
        registrations(check, build)
    elif group == "refusals":
        with tempfile.TemporaryDirectory(dir=build) as scratch:
            refusals(check, build, os.path.relpath(scratch))
    elif group == "violations":
        violations(check, build)
    elif group == "reload":
        reload(check, build)
    else:
        sys.exit(f"unknown group {group}")
    print(f"{check.passed} passed, {check.failures} failed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""End-to-end tests of timefuncs.dll and devhost under Wine.

Usage: devhost_test.py GROUP BUILD_DIR [OPTIONS...]

Runs tools/devhost (the wrapper users type) and compares its whole output
and exit status with what is expected. GROUP is one of:
  edge-cases OPTIONS  both functions' edge cases (tests/win32/timefuncs.calls), with OPTIONS
                      (for example --convention cdecl --stack-align 4, or
                      --threads 8: every case in 8 threads at once)
  reload              load, initialise, evaluate and free 1,000 times: the
                      process's handles and private memory do not grow
  readme              the README's tables of both functions, executed
  paths               extensions at non-ASCII and long paths
  calls-files         calls files: expectations, standard input, long lines; --trace
  streaming           a calls file of ten million lines takes no more memory than one of ten thousand;
                      /dev/zero, whose line never ends, refused in one line
  registrations       what OnInit registers, once and twice
  refusals            bad use: each refused with its one line and status 2
  violations          the broken fixtures: each violation with its line and status 1
  environment         a C locale, a TMPDIR that is not there, a prefix Wine would update: no notice
"""
import concurrent.futures
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

import check_dll

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEVHOST = os.path.join(ROOT, "tools", "devhost")

CALLS_FILE = os.path.join(ROOT, "tests", "win32", "timefuncs.calls")
# What follows a module's name on the line after a report that names a place
# in it, when it was built without debug information.
NO_DEBUG_INFORMATION = ("has no debug information: build it with -gdwarf-4 (MinGW GCC), -g -gcodeview -fuse-ld=lld "
                        "-Wl,--pdb= (clang) or /Z7 and /debug (clang-cl) for functions, files and lines")


def calls_in(text):
    """The call lines of a calls file's text, as devhost prints them."""
    return [line.strip() for line in text.splitlines() if line.strip() and not line.lstrip().startswith("#")]


def readme_calls():
    """The README's FormatasTime and DateDiff tables as calls-file lines."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    lines = []
    for row in re.findall(r"^\| (-?\d+) \| `([^`]*)`[^|]*\|$", readme, re.M):
        lines.append(f'FormatasTime({row[0]}) = "{row[1]}"')

    def literal(date):
        return "null" if date == "missing" else date.replace(" ", "T")

    for v1, v2, result in re.findall(r"^\| ([-\d: ]+|missing) \| ([-\d: ]+|missing) \| (\S+) \|$", readme, re.M):
        lines.append(f"DateDiff({literal(v1)}, {literal(v2)}) = {result}")
    return lines


def captured(command, **run):
    """(status, stdout, stderr) of one run of `command`; `run` goes to
    subprocess.run (cwd, env, input, pass_fds, timeout), and standard input
    is empty unless `input` is given."""
    # Output goes through files, not pipes: a wineserver that a run starts
    # inherits them, and a pipe would stay open for as long as it lives.
    if "input" not in run:
        run["stdin"] = subprocess.DEVNULL
    with tempfile.TemporaryFile("w+") as stdout, tempfile.TemporaryFile("w+") as stderr:
        status = subprocess.run(command, stdout=stdout, stderr=stderr, **run).returncode
        stdout.seek(0)
        stderr.seek(0)
        return status, stdout.read(), stderr.read()


def devhost(*args, **run):
    return captured([DEVHOST, *args], **run)


def all_passed(calls):
    """The tally a calls file's run ends with on stderr when all its calls passed."""
    return f"{calls} call{'' if calls == 1 else 's'}: {calls} passed\n"


def until(condition, seconds):
    """Whether `condition` came to hold within `seconds`, looked at as it goes."""
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.1)
    return condition()


class Checker:
    def __init__(self):
        self.failures = 0
        self.passed = 0

    def report(self):
        """Prints the closing count; returns the exit status."""
        print(f"{self.passed} passed, {self.failures} failed")
        return 1 if self.failures else 0

    def holds(self, what, holds, detail):
        if holds:
            self.passed += 1
            return
        self.failures += 1
        print(f"FAIL {what}: {detail}")

    def expect(self, what, args, status, stdout="", stderr=""):
        self.expect_all([(what, args, status, stdout, stderr)])

    def expect_all(self, cases):
        """Runs (what, args, status, stdout, stderr) cases side by side; a
        compiled stderr is a pattern the whole of it must match."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = [(case, pool.submit(devhost, *case[1])) for case in cases]
        for (what, args, status, stdout, stderr), run in runs:
            got = run.result()
            if (got[:2] == (status, stdout) and
                    (stderr.fullmatch(got[2]) if isinstance(stderr, re.Pattern) else got[2] == stderr)):
                self.passed += 1
                continue
            self.failures += 1
            print(f"FAIL {what}: devhost {' '.join(args)}")
            print(f"  expected status {status}, stdout {stdout!r}, stderr {stderr!r}")
            print(f"  got      status {got[0]}, stdout {got[1]!r}, stderr {got[2]!r}")


def edge_cases(check, build, options):
    with open(CALLS_FILE, encoding="utf-8") as f:
        expected = calls_in(f.read())
    if "--threads" in options:
        threads = options[options.index("--threads") + 1]
        expected.append(f"{threads} threads x 10000 rounds of every call: every result as in one thread")
    calls = len(expected) - (1 if "--threads" in options else 0)
    check.expect("edge cases " + " ".join(options),
                 [f"{build}/timefuncs.dll", *options, "--calls", os.path.relpath(CALLS_FILE)], 0,
                 "".join(line + "\n" for line in expected), all_passed(calls))


def readme(check, build, scratch):
    """The README's tables, executed: each row a checked line of a calls file."""
    lines = readme_calls()
    if len(lines) != 15:
        check.failures += 1
        print(f"FAIL readme: found {len(lines)} table rows in README.md, not 15")
    calls = os.path.join(scratch, "readme.calls")
    with open(calls, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    check.expect("README tables", [f"{build}/timefuncs.dll", "--calls", calls], 0,
                 "".join(line + "\n" for line in lines), all_passed(len(lines)))


def registrations(check, build):
    fixtures = f"{build}/devhost/fixtures/fixture_calls.dll"
    two = f"{build}/devhost/fixtures/fixture_two_declarations.dll"
    listing = ('"String FormatasTime(Numeric V)" -> export FormatasTime (ordinal 2)\n'
               '"Numeric DateDiff(Date V1, Date V2)" -> export DateDiff (ordinal 1)\n')
    dll = f"{build}/timefuncs.dll"
    check.expect_all([
        ("list", [dll, "--list"], 0, listing, ""),
        ("OnInit twice", [dll, "--init", "2", "--list"], 0, listing * 2, ""),
        ("evaluating after OnInit twice", [dll, "--init", "2", "FormatasTime(-1)"], 0,
         'FormatasTime(-1) = "-0:00:01"\n', ""),
        ("calls into a second extension", [dll, "--also", fixtures, "FixedText(5)", "FormatasTime(5)"], 0,
         'FixedText(5) = "0:00:00"\nFormatasTime(5) = "0:00:05"\n', ""),
        ("one name in two extensions", [fixtures, "--also", fixtures, "--list"], 2, "",
         f"devhost: NoOp is registered by {fixtures} and again by {fixtures}; a name may be registered once\n"),
        ("one name under two declarations", [two, "--list"], 2, "",
         f'devhost: NoOp is registered twice by {two}, as "Numeric NoOp()" and as "String NoOp(Numeric V)"\n'),
    ])


def bench(check, build):
    # The tab is echoed escaped, as in every other line devhost prints.
    calls = ["FixedText(5)", "NoOp(\t)", "FormatasTime(5)"]
    shown = ["FixedText(5)", "NoOp(\\x09)", "FormatasTime(5)"]
    status, stdout, stderr = devhost(f"{build}/timefuncs.dll", "--also", f"{build}/devhost/fixtures/fixture_calls.dll",
                                     "--bench", "2000", *calls)
    print(stdout + stderr, end="")
    empty = re.findall(r"^an empty call: (\d+\.\d\d) ns/call$", stdout, re.M)
    figures = re.findall(r"^(.*): (\d+\.\d\d) ns/call, (\d+\.\d\d\d) x the first call; "
                         r"own cost (-?\d+\.\d\d) ns, (-?\d+\.\d\d\d) x the first call's$", stdout, re.M)
    ratios = {call: float(ratio) for call, _, ratio, _, _ in figures}
    own = {call: float(ns) for call, _, _, ns, _ in figures}
    # The first call is its own measure, and a single host call costs less
    # than FixedText's two and its copy of the text, alone and over the
    # empty call alike.
    if (status == 0 and stderr == "" and len(empty) == 1 and [call for call, *_ in figures] == shown
            and ratios[shown[0]] == 1.0 and ratios[shown[1]] < 1 < ratios[shown[2]]
            and own[shown[1]] < own[shown[0]] < own[shown[2]]):
        check.passed += 1
    else:
        check.failures += 1
        print(f"FAIL bench: status {status}, or not one line per call in order with the expected ratios")


def refusals(check, build, scratch):
    dll = f"{build}/timefuncs.dll"
    # A 64-bit DLL: the same file with its machine field set to x86-64.
    wide = os.path.join(scratch, "wide.dll")
    shutil.copy(dll, wide)
    with open(dll, "rb") as f:
        image = check_dll.Image(f.read())
    with open(wide, "r+b") as f:
        f.seek(image.pe_header + 4)
        f.write(struct.pack("<H", 0x8664))
    text = os.path.join(scratch, "notes.dll")
    with open(text, "w") as f:
        f.write("not a DLL\n")
    standin = f"{build}/devhost/stdcall/HOSTKIT.dll"
    decorated = f"{build}/devhost/fixtures/fixture_decorated_on_init.dll"
    usage = "usage: devhost EXT.dll (--list | --calls FILE | CALL...) [OPTION...]; --help lists the options"
    bad_calls = os.path.join(scratch, "bad.calls")
    with open(bad_calls, "w") as f:
        f.write("FormatasTime(1) = \"0:00:01\"\n\nFormatasTime(x)\n")
    empty_result = os.path.join(scratch, "empty.calls")
    with open(empty_result, "w") as f:
        f.write("# nothing after the =\nFormatasTime(1) =\n")
    double_equals = os.path.join(scratch, "double_equals.calls")
    with open(double_equals, "w") as f:
        f.write("DateDiff(null, null) == 10\n")
    unterminated = os.path.join(scratch, "unterminated.calls")
    with open(unterminated, "w") as f:
        f.write('FormatasTime(1) = "0:00:01"\nFormatasTime(1) = "0:00:01\n')

    def refused(what, args, line, stdout=""):
        return (what, args, 2, stdout, f"devhost: {line}\n")

    check.expect_all([
        refused("missing file", [f"{scratch}/missing.dll", "--list"],
                f"cannot open {scratch}/missing.dll: No such file or directory"),
        refused("not a PE file", [text, "--list"], f"{text} is not a Windows DLL"),
        refused("64-bit DLL", [wide, "--list"], f"{wide} is a 64-bit DLL; the host loads 32-bit DLLs"),
        refused("a program", [f"{build}/devhost/devhost.exe", "--list"],
                f"{build}/devhost/devhost.exe is a program, not a DLL"),
        refused("no OnInit", [standin, "--list"], f"{standin} has no OnInit export"),
        refused("OnInit decorated, mangled and in another case", [decorated, "--list"],
                f"{decorated} has no OnInit export; it exports OnInit@0 (decorated), "
                '_Z6OnIniti (C++-mangled: declare it extern "C"), oninit (in another case): '
                "the host looks OnInit up by exactly that name"),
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
        refused("date before a shifted epoch",
                [dll, "--date-epoch", "1899-12-30", "DateDiff(1899-12-29T23:59:59, null)"],
                'DateDiff(1899-12-29T23:59:59, null): argument 1: Date "1899-12-29T23:59:59" is outside '
                "1899-12-30T00:00:00 to 2036-02-05T06:28:15"),
        refused("date past a shifted epoch's second word",
                [dll, "--date-epoch", "1899-12-30", "DateDiff(null, 2036-02-05T06:28:16)"],
                'DateDiff(null, 2036-02-05T06:28:16): argument 2: Date "2036-02-05T06:28:16" is outside '
                "1899-12-30T00:00:00 to 2036-02-05T06:28:15"),
        refused("epoch not a date", [dll, "--date-epoch", "1899-12-30 00:00", "--list"],
                '--date-epoch takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, not "1899-12-30 00:00"'),
        refused("not a date", [dll, "DateDiff(3725, null)"],
                'DateDiff(3725, null): argument 1: Date "3725" is not a date: '
                "write YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS, null or date(F,S)"),
        refused("bad raw words", [dll, "DateDiff(date(1,-2), null)"],
                'DateDiff(date(1,-2), null): argument 1: Date "date(1,-2)": '
                "date(F,S) takes two whole numbers from 0 to 4294967295"),
        refused("not a call", [dll, "FormatasTime"], '"FormatasTime" is not a call: write Name(argument, ...)'),
        refused("nothing to do", [dll], usage),
        refused("unknown option", [dll, "--frob"], "unknown option --frob; --help lists the options"),
        refused("unknown convention", [dll, "--convention", "pascal", "--list"],
                '--convention is stdcall or cdecl, not "pascal"'),
        refused("full-width digit", [dll, "FormatasTime(５)"],
                '"FormatasTime(５)" has a character that is not ASCII at column 14; calls are written in ASCII'),
        refused("full-width parenthesis", [dll, "FormatasTime（5)"],
                '"FormatasTime（5)" has a character that is not ASCII at column 13; calls are written in ASCII'),
        refused("non-ASCII name", [dll, "FörmatasTime(5)"],
                '"FörmatasTime(5)" has a character that is not ASCII at column 2; calls are written in ASCII'),
        refused("newline in a call", [dll, "FormatasTime(5)\nFormatasTime(6)"],
                '"FormatasTime(5)\\x0aFormatasTime(6)" is not a call: write Name(argument, ...)'),
        refused("escape in a literal", [dll, "FormatasTime(\x1b[31m5)"],
                'FormatasTime(\\x1b[31m5): argument 1: Numeric "\\x1b[31m5" is not a whole number'),
        refused("carriage return in a path", [f"{scratch}/x\r.dll", "--list"],
                f"cannot open {scratch}/x\\x0d.dll: No such file or directory"),
        refused("a path that is not UTF-8", [os.fsdecode(f"{scratch}/x".encode() + b"\xff.dll"), "--list"],
                f"$'{scratch}/x\\377.dll' is not UTF-8, and Windows cannot spell it; rename it or link to it"),
        refused("missing calls file", [dll, "--calls", f"{scratch}/none.calls"],
                f"cannot open {scratch}/none.calls: No such file or directory"),
        refused("a folder as the calls file", [dll, "--calls", scratch],
                f"cannot read {scratch}: it is a folder, not a file"),
        refused("a folder as the extension", [f"{scratch}/", "--list"],
                f"cannot read {scratch}/: it is a folder, not a file"),
        refused("bad call in a calls file, after the lines before it ran", [dll, "--calls", bad_calls],
                f'{bad_calls}:3: FormatasTime(x): argument 1: Numeric "x" is not a whole number',
                stdout='FormatasTime(1) = "0:00:01"\n'),
        refused("no result after =", [dll, "--calls", empty_result],
                f'{empty_result}:2: no result after "="; write CALL = EXPECTED'),
        refused("an expectation after ==", [dll, "--calls", double_equals],
                f'{double_equals}:1: expected result "= 10" is neither a number nor a text in double quotes'),
        refused("an unterminated text", [dll, "--calls", unterminated],
                f'{unterminated}:2: expected result ""0:00:01": text in double quotes has no closing quote',
                stdout='FormatasTime(1) = "0:00:01"\n'),
    ])

    # --version prints the project's version; --help the usage and each
    # option the guide lists, at the start of its line.
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(timefuncs VERSION (\S+)", f.read()).group(1)
    check.expect("version", ["--version"], 0, f"devhost {version}\n")
    with open(os.path.join(ROOT, "devhost", "GUIDE.md"), encoding="utf-8") as f:
        guide = f.read()
    table = guide[guide.index("## Options"):]
    table = table[:table.index("\n## ")]
    listed = [option.replace("\\|", "|") for option in re.findall(r"^\| `([^`]+)` \|", table, re.M)]
    status, out, err = devhost("--help")
    check.holds("help", status == 0 and err == "" and out.startswith("usage: devhost EXT.dll "),
                f"status {status}, stdout {out!r}, stderr {err!r}")
    for option in listed:
        check.holds(f"help lists {option}", f"\n  {option} " in out, f"{option} is not a line of {out!r}")


def paths(check, build, scratch):
    """A DLL in a folder with a non-ASCII name, and at a path past 260 characters."""
    named = os.path.join(scratch, "日本 Ä")
    deep = os.path.join(scratch, *(["a_rather_long_folder_name_" + str(i) for i in range(12)]))
    for folder in (named, deep):
        os.makedirs(folder)
        shutil.copy(f"{build}/timefuncs.dll", folder)
    shutil.copy(f"{build}/devhost/fixtures/fixture_calls.dll", deep)
    deep_dll = os.path.join(deep, "timefuncs.dll")
    if len(os.path.abspath(deep_dll)) <= 300:
        check.failures += 1
        print(f"FAIL the deep path is only {len(os.path.abspath(deep_dll))} characters")
    # Names Windows cannot spell, or spells as a device, for the DLL and the calls.
    odd = os.path.join(scratch, "odd")
    os.makedirs(odd)
    calls = 'FormatasTime(3725) = "1:02:05"\n'
    cases = []
    for name in ["com1.dll", "nul.dll", "a?b*.dll", 'q"<>|.dll', "x.dll.", "trailing .dll"]:
        shutil.copy(f"{build}/timefuncs.dll", os.path.join(odd, name))
        cases.append((f"a DLL named {name!r}", [os.path.join(odd, name), "FormatasTime(3725)"], 0, calls, ""))
    for name in ["aux", "nul.calls", "com1", "a?b.calls", "c.calls.", "lpt1.txt"]:
        with open(os.path.join(odd, name), "w") as f:
            f.write(calls)
        cases.append((f"calls named {name!r}", [f"{build}/timefuncs.dll", "--calls", os.path.join(odd, name)], 0,
                      calls, all_passed(1)))
    # The same names written as Windows paths, through Wine's drive Z:.
    for name, args in [("com1.dll", [os.path.join(odd, "com1.dll"), "FormatasTime(3725)"]),
                       ("nul.calls", [f"{build}/timefuncs.dll", "--calls", os.path.join(odd, "nul.calls")])]:
        windows = ["Z:" + os.path.abspath(arg).replace("/", "\\") if os.path.exists(arg) else arg for arg in args]
        cases.append((f"{name} as a Windows path", windows, 0, calls, all_passed(1) if "--calls" in args else ""))
    cases.append(("a device for a DLL", ["/dev/zero", "--list"], 2, "",
                  "devhost: cannot read /dev/zero: it is a device, not a file\n"))
    bare = os.path.join(scratch, "bare")
    os.makedirs(bare)
    shutil.copy(f"{build}/timefuncs.dll", os.path.join(bare, "aux"))
    cases.append(("a DLL named without an extension", [os.path.join(bare, "aux"), "--list"], 2, "",
                  f"devhost: cannot load the extension {bare}/aux: Windows loads a DLL named without an extension as "
                  "aux.dll; name the file with its extension\n"))
    # An OnInit that changes the working directory moves no path given relative to it.
    moves = f"{build}/devhost/fixtures/fixture_oninit_moves.dll"
    cases.append(("relative paths after OnInit moves", [moves, "--also", f"{build}/timefuncs.dll", "FormatasTime(5)"],
                  0, 'FormatasTime(5) = "0:00:05"\n', ""))
    check.expect_all([
        ("non-ASCII folder", [os.path.join(named, "timefuncs.dll"), "FormatasTime(3725)"], 0,
         'FormatasTime(3725) = "1:02:05"\n', ""),
        ("long path", [deep_dll, "FormatasTime(3725)"], 0, 'FormatasTime(3725) = "1:02:05"\n', ""),
        # A crash names the module it is in by its file's name, whatever the path's length.
        ("a crash at a long path", [os.path.join(deep, "fixture_calls.dll"), "Crashes()"], 1, "",
         re.compile(r"contract violation: Crashes\(\) crashed with exception 0xc0000005 \(access violation\) "
                    r"at fixture_calls\.dll\+0x[0-9a-f]+, writing address 0x00000000, in Crashes\n" +
                    re.escape(f"  fixture_calls.dll {NO_DEBUG_INFORMATION}\n"))),
        *cases,
    ])
    status, stdout, stderr = devhost(moves, "--reload", "3", "--list")
    if status == 0 and stderr == "" and stdout.startswith("OnInit registered no functions\n"):
        check.passed += 1
    else:
        check.failures += 1
        print(f"FAIL --reload after OnInit moves: got {(status, stdout, stderr)!r}")
    # Relative paths from a working directory Wine cannot enter, and one
    # that is not UTF-8.
    unenterable = os.path.abspath(os.path.join(scratch, "a?b"))
    undecodable = os.path.abspath(scratch).encode() + b"/w\xffd"
    os.makedirs(unenterable)
    os.makedirs(undecodable)
    shutil.copy(f"{build}/timefuncs.dll", unenterable)
    for what, cwd, expected in [
            ("a working directory Wine cannot enter", unenterable, (0, calls, "")),
            ("a working directory that is not UTF-8", undecodable,
             (2, "", f"devhost: the working directory $'{os.path.abspath(scratch)}/w\\377d' is not UTF-8, and "
                     "Windows cannot spell it; run devhost from another\n"))]:
        got = devhost("timefuncs.dll", "FormatasTime(3725)", cwd=cwd)
        check.holds(f"relative paths from {what}", got == expected, f"got {got!r}")
    # Absolute paths from a working directory on another Wine drive than Z:.
    drive_c = os.path.join(ROOT, "build", "wineprefix", "drive_c")
    got = devhost(os.path.abspath(f"{build}/timefuncs.dll"), "FormatasTime(3725)", cwd=drive_c)
    check.holds("an absolute path from drive C", got == (0, calls, ""), f"got {got!r}")


def calls_files(check, build, scratch):
    """Expectations checked line by line, standard input, and the trace."""
    dll = f"{build}/timefuncs.dll"
    wrong = os.path.join(scratch, "wrong.calls")
    with open(wrong, "w", encoding="utf-8") as f:
        f.write('# three right, two wrong\r\nFormatasTime(1) = "0:00:01"\r\nFormatasTime(2) = "0:00:03"\r\n'
                'DateDiff(null, null) = 0\r\nDateDiff(date(1,0), date(1,43200)) = 0.25\r\n'
                "DateDiff(date(1,0), date(1,129600)) = 1.50\r\n")
    long_call = os.path.join(scratch, "long.calls")
    with open(long_call, "w") as f:
        f.write("FormatasTime(" + " " * 40000 + "7) = \"0:00:07\"\n")
    check.expect_all([
        ("mismatches", [dll, "--calls", wrong], 1,
         'FormatasTime(1) = "0:00:01"\nFormatasTime(2) = "0:00:02"\nDateDiff(null, null) = 0\n'
         "DateDiff(date(1,0), date(1,43200)) = 0.5\nDateDiff(date(1,0), date(1,129600)) = 1.5\n",
         f'{wrong}:3: FormatasTime(2) gave "0:00:02", expected "0:00:03"\n'
         f"{wrong}:5: DateDiff(date(1,0), date(1,43200)) gave 0.5, expected 0.25\n"
         "5 calls: 3 passed, 2 failed\n"),
        ("a line of 40,000 characters", [dll, "--calls", long_call], 0,
         "FormatasTime(" + " " * 40000 + '7) = "0:00:07"\n', all_passed(1)),
        ("trace", [dll, "--trace", "FormatasTime(3725)", "DateDiff(date(1,0), 1970-01-02T12:00:00)"], 0,
         '  GetNumericArg -> 3725\n  SetStringResult("1:02:05")\nFormatasTime(3725) = "1:02:05"\n'
         "  GetDateArg -> date(1,0) (1970-01-01T00:00:00)\n"
         "  GetDateArg -> date(1,129600) (1970-01-02T12:00:00)\n  SetNumericResult(1.5)\n"
         "DateDiff(date(1,0), 1970-01-02T12:00:00) = 1.5\n", ""),
        # Under a shifted epoch the literals at both ends of the second word
        # reach the DLL as 0 and 4294967295, and are traced back so.
        ("trace on a shifted epoch",
         [dll, "--date-epoch", "1601-01-01", "--trace", "DateDiff(1601-01-01, 1737-02-07T06:28:15)"], 0,
         "  GetDateArg -> date(1,0) (1601-01-01T00:00:00)\n"
         "  GetDateArg -> date(1,4294967295) (1737-02-07T06:28:15)\n  SetNumericResult(49710.26961805556)\n"
         "DateDiff(1601-01-01, 1737-02-07T06:28:15) = 49710.26961805556\n", ""),
    ])
    got = devhost(dll, "--calls", "-", input=b'FormatasTime(-1) = "-0:00:01"\n')
    check.holds("calls from standard input", got == (0, 'FormatasTime(-1) = "-0:00:01"\n', all_passed(1)),
                f"got {got!r}")
    endless_line(check, dll)

    # Calls from names that are not files: a pipe as /dev/fd/N, standard
    # input as /dev/stdin, and a FIFO; each streamed to devhost.exe.
    fifo = os.path.join(scratch, "calls.fifo")
    os.mkfifo(fifo)
    calls = b'FormatasTime(-1) = "-0:00:01"\n'

    def fill_fifo():
        with open(fifo, "wb") as f:
            f.write(calls)

    read_end, write_end = os.pipe()
    os.write(write_end, calls)
    os.close(write_end)
    feeder = threading.Thread(target=fill_fifo)
    feeder.start()
    for what, calls_name, stdin, fds in [(f"a pipe as /dev/fd/{read_end}", f"/dev/fd/{read_end}", None, (read_end,)),
                                         ("standard input as /dev/stdin", "/dev/stdin", calls, ()),
                                         ("a FIFO", fifo, None, ())]:
        got = devhost(dll, "--calls", calls_name, input=stdin, pass_fds=fds, timeout=120)
        check.holds(f"calls from {what}", got == (0, 'FormatasTime(-1) = "-0:00:01"\n', all_passed(1)),
                    f"got {got!r}")
    feeder.join()
    os.close(read_end)


TOO_LONG = "devhost: -:1: the line goes on past 1048576 bytes, the longest a line of a calls file may be\n"


def endless_line(check, dll):
    """A line that never ends, on standard input: refused in one line once
    it outgrows the longest a calls file may have, status 2."""
    with tempfile.TemporaryFile("w+") as stdout, tempfile.TemporaryFile("w+") as stderr:
        process = subprocess.Popen([DEVHOST, dll, "--calls", "-"], stdin=subprocess.PIPE, stdout=stdout,
                                   stderr=stderr)

        def feed():
            chunk = b"x" * (1 << 20)
            try:
                while process.poll() is None:
                    process.stdin.write(chunk)
            except (BrokenPipeError, ValueError):
                pass

        # A daemon: a wineserver started by the run may hold the pipe open
        # after devhost has ended, and the last write would wait for it.
        threading.Thread(target=feed, daemon=True).start()
        status = process.wait(timeout=120)
        stdout.seek(0)
        stderr.seek(0)
        got = (status, stdout.read(), stderr.read())
    if got == (2, "", TOO_LONG):
        check.passed += 1
    else:
        check.failures += 1
        print(f"FAIL a line that never ends: got {got!r}")


def peak_memory_kib(args, stdout_path, scratch):
    """Runs devhost, its results to a file; returns its status, its stderr
    and the peak resident memory of the largest process in its family
    (tools/devhost, Wine and devhost.exe) in KiB, as GNU time reads it. Not
    this script's own wait4: the child it forks counts this script's memory
    until it execs."""
    figure = os.path.join(scratch, "peak.txt")
    with open(stdout_path, "w") as stdout, tempfile.TemporaryFile("w+") as stderr:
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", figure, DEVHOST, *args], stdout=stdout,
                                stderr=stderr, stdin=subprocess.DEVNULL).returncode
        stderr.seek(0)
        with open(figure) as f:
            return status, stderr.read(), int(f.read().split()[-1])


def streaming(check, build, scratch):
    """A calls file is read and evaluated line by line: ten million lines
    take no more memory than ten thousand, and a device whose line never
    ends is refused in one line."""
    dll = f"{build}/timefuncs.dll"
    try:
        got = devhost(dll, "--calls", "/dev/zero", timeout=120)
    except subprocess.TimeoutExpired:
        got = "still reading after 120 s"
    check.holds("calls from /dev/zero", got == (2, "", TOO_LONG), f"got {got!r}")
    # One call a hundred lines, the rest comments and blank lines.
    block = "DateDiff(null, null) = 0\n" + "# a comment\n\n" * 49 + "#\n"
    sizes = {"small": 100, "large": 100000}
    files = {}
    for name, blocks in sizes.items():
        files[name] = os.path.join(scratch, f"{name}.calls")
        with open(files[name], "w") as f:
            for _ in range(blocks):
                f.write(block)
    result = os.path.join(scratch, "results.txt")
    peaks = {}
    # The small file first and last, so that a peak set by Wine's own start
    # is not counted against the large one.
    for name in ("small", "large", "small"):
        status, stderr, peak = peak_memory_kib([dll, "--calls", files[name]], result, scratch)
        with open(result) as f:
            ran = f.read() == "DateDiff(null, null) = 0\n" * sizes[name]
        if status != 0 or stderr != all_passed(sizes[name]) or not ran:
            check.failures += 1
            print(f"FAIL {name} calls file: status {status}, stderr {stderr!r}, every result printed: {ran}")
            return
        peaks[name] = max(peaks.get(name, 0), peak)
    print(f"peak memory: {sizes['small'] * 100} lines {peaks['small']} KiB, "
          f"{sizes['large'] * 100} lines {peaks['large']} KiB")
    # Kept lines or results would take tens of megabytes here; a few hundred
    # KiB is what the same run varies by.
    if peaks["large"] <= peaks["small"] + 1024:
        check.passed += 1
    else:
        check.failures += 1
        print("FAIL the longer calls file took more memory")


def violations(check, build, scratch):
    calls = f"{build}/devhost/fixtures/fixture_calls.dll"
    regs = f"{build}/devhost/fixtures/fixture_registrations.dll"
    foreign = f"{build}/devhost/fixtures/fixture_foreign_imports.dll"
    crashes = f"{build}/devhost/fixtures/fixture_crashes.dll"
    unsuffixed = f"{build}/devhost/fixtures/fixture_unsuffixed_imports.dll"
    delayed = f"{build}/devhost/fixtures/fixture_delay_loaded.dll"
    constructor = {f: f"{build}/devhost/fixtures/fixture_constructor_{f}.dll" for f in ("noentry", "msvc", "runtime")}

    def violated(what, args, *lines, stdout="", tally=""):
        return (what, args, 1, stdout, "".join(f"contract violation: {line}\n" for line in lines) + tally)

    def placed(what, args, *lines, stdout="", tally=""):
        """Lines of fixture_calls.dll, which has no debug information: a
        line (TEXT, EXPORT) about a host call ends with the nearest export
        before its call site, EXPORT, and its offset, and is followed by the
        hint on how to get more."""
        pattern = ""
        for line in lines:
            text, export = line if isinstance(line, tuple) else (line, None)
            pattern += re.escape(f"contract violation: {text}")
            if export is not None:
                pattern += f", at {export}\\+0x[0-9a-f]+\n" + re.escape(f"  fixture_calls.dll {NO_DEBUG_INFORMATION}")
            pattern += "\n"
        return (what, args, 1, stdout, re.compile(pattern + re.escape(tally)))

    # Every way of breaking a call, in one calls file: each is reported with
    # its line and call, and the run goes on to the calls after it. A breach
    # by a host call is at that call, in the function's own code.
    breaking = [
        ("WrongArgType(2026-01-01)",
         [("fetched argument 1 (Date V) with GetNumericArg; a Date is fetched with GetDateArg", True)]),
        ("TwoResults(1)", [("made a second result call (SetNumericResult); it makes exactly one", True)]),
        ("NoResult(1)", [("returned without a result call; it ends with one call of SetNumericResult", False)]),
        ("WrongResultType(1)", [("set its result with SetNumericResult, but it is declared String; "
                                 "a String result is set with SetStringResult", True)]),
        ("FetchAfterResult(1)", [("set its result after fetching 0 of its 1 argument", True),
                                 ("called GetNumericArg after its result call", True)]),
        ("TooFewArgs(1, 2)", [("set its result after fetching 1 of its 2 arguments", True)]),
        ("TooManyArgs(1)", [("fetched argument 2 with GetNumericArg, but it declares 1 argument", True)]),
        ("NullPointer(1)", [("passed a null pointer to GetNumericArg", True)]),
        ("UnbalancedStack()", [("moved the stack pointer by +4 bytes across its call", False)]),
    ]
    changes = os.path.join(scratch, "changes.calls")
    with open(changes, "w") as f:
        f.write("# a result that changes after the first call\nChangesLater() = 0\n")
    every = os.path.join(scratch, "every.calls")
    with open(every, "w") as f:
        f.write("# every way of breaking a call\nNoOp() = 0\n")
        f.write("".join(call + "\n" for call, _ in breaking))
        f.write('FixedText(5) = "0:00:00"\n')
    located = [(f"{every}:{number}: {call} {line}", call.split("(")[0] if at_call else None)
               for number, (call, lines) in enumerate(breaking, 3) for line, at_call in lines]

    check.expect_all([
        ("the no-op floor behaves", [calls, "NoOp()"], 0, "NoOp() = 0\n", ""),
        ("the fixed-text floor behaves", [calls, "FixedText(5)"], 0, 'FixedText(5) = "0:00:00"\n', ""),
        placed("every way of breaking a call, each where it is written", [calls, "--calls", every], *located,
               stdout='NoOp() = 0\nFixedText(5) = "0:00:00"\n',
               tally=f"{len(breaking) + 2} calls: 2 passed, {len(breaking)} broke the contract\n"),
        placed("the command line's calls go on after a violation",
               [calls, "NullPointer(1)", "NoOp()", "TooManyArgs(1)"],
               ("NullPointer(1) passed a null pointer to GetNumericArg", "NullPointer"),
               ("TooManyArgs(1) fetched argument 2 with GetNumericArg, but it declares 1 argument", "TooManyArgs"),
               stdout="NoOp() = 0\n"),
        placed("the trace of a call that broke the contract, before its violation",
               [calls, "--trace", "TooManyArgs(7)", "NoOp()"],
               ("TooManyArgs(7) fetched argument 2 with GetNumericArg, but it declares 1 argument", "TooManyArgs"),
               stdout="  GetNumericArg -> 7\n  GetNumericArg -> nothing: no argument is left\n"
                      "  SetNumericResult(7)\n  SetNumericResult(0)\nNoOp() = 0\n"),
        placed("no threads after a call that broke the contract",
               [calls, "--threads", "2", "NullPointer(1)", "NoOp()"],
               ("NullPointer(1) passed a null pointer to GetNumericArg", "NullPointer"), stdout="NoOp() = 0\n"),
        # devhost's own limit, not the extension's fault: status 2, one line.
        ("a call whose host calls outgrow devhost's memory", [crashes, "NoOp()", "OutgrowsTheRecord()"], 2,
         "NoOp() = 0\n", "devhost: out of memory while recording a host call\n"),
        ("a crash ends the run", [calls, "NoOp()", "Crashes()", "NoOp()"], 1, "NoOp() = 0\n",
         re.compile(r"contract violation: Crashes\(\) crashed with exception 0xc0000005 \(access violation\) "
                    r"at fixture_calls\.dll\+0x[0-9a-f]+, writing address 0x00000000, in Crashes(\+0x[0-9a-f]+)?\n" +
                    re.escape(f"  fixture_calls.dll {NO_DEBUG_INFORMATION}\n"))),
        violated("stack left moved, cdecl", [calls, "--convention", "cdecl", "UnbalancedStack()"],
                 "UnbalancedStack() moved the stack pointer by +4 bytes across its call"),
        violated("faulty registrations", [regs, "--list"],
                 'registration 1 declares "Numeric  DateDiff(Date V1,Date V2)", which is malformed: '
                 'expected a single space after the result type at column 9, found " "',
                 f'registration 2 declares "Numeric Hidden()", but Hidden is not an export of {regs}',
                 'registration 3 declares "Numeric NoOp()" with the entry point of export Other, not export NoOp',
                 'registration 4 declares "Text NoOp()", which is malformed: unknown type "Text" at column 1; '
                 "the types are String, Numeric and Date",
                 'registration 5 declares "String Other(String S)": no host operation fetches argument 1 '
                 "(String S)",
                 'registration 6 declares "Date NoOp()": no result operation sets a Date'),
        violated("imports that are none of the operations", [foreign, "--list"],
                 f"{foreign} imports ImportedByName from HOSTKIT.dll by name; the service library's operations "
                 "are imported by ordinal",
                 f"{foreign} imports ordinal 240 from HOSTKIT.dll, which is none of its operations "
                 "(205, 215, 219, 228, 235)"),
        violated("the same imports from HOSTKIT without .dll", [unsuffixed, "--list"],
                 f"{unsuffixed} imports ImportedByName from HOSTKIT by name; the service library's operations "
                 "are imported by ordinal",
                 f"{unsuffixed} imports ordinal 240 from HOSTKIT, which is none of its operations "
                 "(205, 215, 219, 228, 235)"),
        violated("the same imports, delay-loaded", [delayed, "--list"],
                 f"{delayed} delay-loads ImportedByName@0 from HOSTKIT.dll by name; the service library's "
                 "operations are imported by ordinal",
                 f"{delayed} delay-loads ordinal 240 from HOSTKIT.dll, which is none of its operations "
                 "(205, 215, 219, 228, 235)"),
        *(violated(f"a static constructor without an entry point, {f}", [constructor[f], "Square(7)"],
                   f"{constructor[f]} has 1 C++ static constructor but no entry point to run it, so the objects "
                   "stay zero: make them constexpr, or link a run-time and its entry point")
          for f in ("noentry", "msvc")),
        ("a static constructor the C++ run-time runs", [constructor["runtime"], "Square(7)"], 0, "Square(7) = 49\n",
         ""),
        violated("a result that changes when benchmarked", [calls, "--bench", "10", "ChangesLater()"],
                 "ChangesLater() gave 1 when benchmarked, not 0", stdout="ChangesLater() = 0\n"),
        # The tally comes after the calls, before the runs that repeat them.
        ("a result that changes when benchmarked, from a calls file", [calls, "--bench", "10", "--calls", changes],
         1, "ChangesLater() = 0\n",
         all_passed(1) + f"contract violation: {changes}:2: ChangesLater() gave 1 when benchmarked, not 0\n"),
        violated("a result that changes in a thread", [calls, "--threads", "1", "ChangesLater()"],
                 "in thread 1 of 1: ChangesLater() gave 1, not 0", stdout="ChangesLater() = 0\n"),
        ("a text longer than 65,535 characters, whole", [calls, "LongText()"], 0,
         'LongText() = "' + "".join(chr(97 + i % 26) for i in range(100000)) + '"\n', ""),
    ])
    # What a call does to the standard handles or the C run-time's streams is
    # its breach, and costs no result or line: devhost writes through its own
    # copies of the handles.
    process = f"{build}/devhost/fixtures/fixture_process_faults.dll"
    tail = "; the standard handles are the host's"
    streams = [
        ("ClosesStandardOutput", "closed the process's standard output handle"),
        ("ClosesStandardError", "closed the process's standard error handle"),
        ("RedirectsStandardOutput", "redirected the process's standard output handle"),
        ("ReopensStdout", "redirected the C run-time's stdout"),
        ("ClosesStderr", "closed the C run-time's stderr"),
    ]
    check.expect_all([
        violated(f"{function} is a breach, and the results go on", [process, "NoOp()", f"{function}()", "NoOp()"],
                 f"{function}() {act}{tail}", stdout="NoOp() = 0\nNoOp() = 0\n")
        for function, act in streams
    ] + [
        # The stand-in's code and records are gone: the run ends there.
        violated("freeing the service library ends the run, naming the call",
                 [process, "NoOp()", "FreesHostkit()", "NoOp()"],
                 "FreesHostkit() freed HOSTKIT.dll, the service library, which the host keeps loaded while it runs",
                 stdout="NoOp() = 0\n"),
        ("a crash after closing standard error is reported there",
         [process, "NoOp()", "ClosesStandardErrorAndCrashes()"], 1, "NoOp() = 0\n",
         re.compile(r"contract violation: ClosesStandardErrorAndCrashes\(\) crashed with exception 0xc0000005 "
                    r"\(access violation\) at fixture_process_faults\.dll\+0x[0-9a-f]+, writing address "
                    r"0x00000000, in ClosesStandardErrorAndCrashes\+0x[0-9a-f]+\n" +
                    re.escape(f"  fixture_process_faults.dll {NO_DEBUG_INFORMATION}\n"))),
    ])

    # Fifteen registrations an OnInit, six times over: no fixed total.
    status, stdout, stderr = devhost(calls, "--init", "6", "--list")
    if status == 0 and stderr == "" and len(stdout.splitlines()) == 90:
        check.passed += 1
    else:
        check.failures += 1
        print(f"FAIL 90 registrations: status {status}, {len(stdout.splitlines())} lines, stderr {stderr!r}")


def reload(check, build):
    status, stdout, stderr = devhost(f"{build}/timefuncs.dll", "--reload", "1000", "--calls", CALLS_FILE)
    figures = re.search(r"^1000 loads: handles (\d+) -> (\d+), private memory (\d+) KiB -> (\d+) KiB$", stdout, re.M)
    print(figures.group(0) if figures else stdout + stderr)
    if status == 0 and figures and figures.group(1) == figures.group(2) and figures.group(3) == figures.group(4):
        check.passed += 1
    else:
        check.failures += 1
        print(f"FAIL reload: status {status}, handles or private memory grew, or no figures")


def environment(check, build, scratch):
    """What the environment may hold does not reach the results or stderr."""
    named = os.path.join(scratch, "日本 Ä")
    os.makedirs(named)
    shutil.copy(f"{build}/timefuncs.dll", named)
    stamp = os.path.join(ROOT, "build", "wineprefix", ".update-timestamp")

    def stale_stamp():
        # The stamp of a prefix made by another Wine: the next run that
        # starts the prefix's Wine server updates it. The server is ended,
        # not waited for: in a new prefix its services keep it up for over a
        # minute after the last run.
        with open(stamp, "w") as f:
            f.write("1\n")
        prefix = dict(os.environ, WINEPREFIX=os.path.dirname(stamp))
        subprocess.run(["wineserver", "-k"], env=prefix, check=False, timeout=120, stdin=subprocess.DEVNULL)

    result = 'FormatasTime(3725) = "1:02:05"\n'
    bare = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
    for what, env, prepare in [
            ("the C locale", dict(bare, LC_ALL="C"), None),
            ("the POSIX locale", dict(bare, LANG="POSIX"), None),
            ("a TMPDIR that is not there", dict(os.environ, TMPDIR=os.path.join(scratch, "gone")), None),
            ("a prefix Wine would update", dict(os.environ), stale_stamp)]:
        if prepare:
            prepare()
        got = devhost(os.path.join(named, "timefuncs.dll"), "FormatasTime(3725)", env=env)
        check.holds(f"under {what}", got == (0, result, ""), f"got {got!r}")
    # The update goes on after the run that started it; the tests after this
    # one find the prefix as the first Wine test left it: the update done
    # (Wine writes the stamp anew at its end), its server ended, and a new
    # one's services started, as tests/win32/warm_wine.sh starts them.
    def stamp_written():
        with open(stamp) as f:
            return f.read() != "1\n"

    check.holds("the prefix updated", until(stamp_written, 300), "the stamp stayed stale")
    prefix = dict(os.environ, WINEPREFIX=os.path.dirname(stamp))
    for ending in ("-k", "-w"):
        subprocess.run(["wineserver", ending], env=prefix, check=False, timeout=120, stdin=subprocess.DEVNULL)
    subprocess.run([os.path.join(ROOT, "tests", "win32", "warm_wine.sh")], check=False, timeout=300,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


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
    elif group in ("readme", "paths", "calls-files", "streaming", "environment"):
        with tempfile.TemporaryDirectory(dir=build) as scratch:
            {"readme": readme, "paths": paths, "calls-files": calls_files, "streaming": streaming,
             "environment": environment}[group](check, build, os.path.relpath(scratch))
    elif group == "violations":
        with tempfile.TemporaryDirectory(dir=build) as scratch:
            violations(check, build, os.path.relpath(scratch))
    elif group == "reload":
        reload(check, build)
    elif group == "bench":
        bench(check, build)
    else:
        sys.exit(f"unknown group {group}")
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

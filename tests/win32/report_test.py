#!/usr/bin/env python3
"""devhost's reports for CI, the tally, --strict and --complete, under Wine.

Usage: report_test.py BUILD_DIR JUNIT_PYTHON

  - --report junit of a calls file with a passing, a failing, a breaching
    and a crashing line, read back case by case by junitparser (Debian's
    python3-junitparser, run by JUNIT_PYTHON, the interpreter it is
    installed for); TAP by prove; JSON by python3 -m json.tool;
  - the tally on stderr, and --strict failing a line without an expectation;
  - --complete on a prototype: the completed file passes, completing it again
    changes no byte, comments, CRLF and a byte order mark survive, a breaching
    or crashing line is left unexpected under its comment.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

import devhost_test as dt

BREACH = ("contract violation: t.calls:5: TwoResults(1) made a second result call (SetNumericResult); "
          "it makes exactly one")
CRASH = re.compile(r"contract violation: t\.calls:6: Crashes\(\) crashed with exception 0xc0000005 "
                   r"\(access violation\) at fixture_calls\.dll\+0x[0-9a-f]+, writing address 0x00000000")
# A passing, a failing, a breaching and a crashing line; the last never runs.
MIXED = '# each way a call ends\nNoOp() = 0\nNoOp() = 1\n\nTwoResults(1) = 1\nCrashes()\nFixedText(1) = "x"\n'
# The same without the crash, and a call on the command line.
NO_CRASH = '# each way a call ends\nNoOp() = 0.0\nNoOp() = 1\nFixedText(2)\nTwoResults(1)\n'


def in_scratch(scratch, name, text, newline=""):
    with open(os.path.join(scratch, name), "w", encoding="utf-8", newline=newline) as f:
        f.write(text)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def junit(check, dll, scratch, junit_python):
    in_scratch(scratch, "t.calls", MIXED)
    status, out, err = dt.devhost(dll, "--calls", "t.calls", "--report", "junit=t.xml", cwd=scratch)
    # The results still go to standard output, the lines to standard error.
    check.holds("--report junit=FILE keeps the results on stdout", status == 1 and out == "NoOp() = 0\nNoOp() = 0\n"
                and CRASH.search(err) is not None, f"status {status}, stdout {out!r}, stderr {err!r}")
    # Read back by a JUnit consumer: each case, its kind and its message.
    reader = ("import sys, junitparser\n"
              "xml = junitparser.JUnitXml.fromfile(sys.argv[1])\n"
              "print(xml.tests, xml.failures, xml.errors)\n"
              "for suite in xml:\n"
              "    print('suite', suite.name, suite.tests, suite.failures, suite.errors)\n"
              "    for case in suite:\n"
              "        kinds = [(type(r).__name__, r.message, r.text) for r in case.result]\n"
              "        print(repr((case.name, case.classname, case.time >= 0, kinds)))\n")
    read = subprocess.run([junit_python, "-c", reader, os.path.join(scratch, "t.xml")], capture_output=True,
                          text=True)
    lines = read.stdout.splitlines()
    expected_head = ["4 1 2", "suite t.calls 4 1 2",
                     repr(("t.calls:2: NoOp()", "t.calls", True, [])),
                     repr(("t.calls:3: NoOp()", "t.calls", True,
                           [("Failure", "t.calls:3: NoOp() gave 0, expected 1",
                             "t.calls:3: NoOp() gave 0, expected 1")])),
                     repr(("t.calls:5: TwoResults(1)", "t.calls", True, [("Error", BREACH, BREACH)]))]
    crashed = lines[5] if len(lines) == 6 else ""
    check.holds("junitparser reads every case of a run that crashed", read.returncode == 0
                and lines[:5] == expected_head and crashed.startswith("('t.calls:6: Crashes()', 't.calls', True, "
                                                                      "[('Error', 'contract violation: t.calls:6:")
                and CRASH.search(crashed) is not None,
                f"status {read.returncode}, read {lines!r}, stderr {read.stderr!r}")

    # To standard output, instead of the results, with a command line's call.
    in_scratch(scratch, "u.calls", NO_CRASH)
    status, out, err = dt.devhost(dll, "NoOp()", "--calls", "u.calls", "--report", "junit", cwd=scratch)
    in_scratch(scratch, "u.xml", out)
    read = subprocess.run([junit_python, "-c", reader, os.path.join(scratch, "u.xml")], capture_output=True,
                          text=True)
    breach = BREACH.replace("t.calls:5", "u.calls:5")
    expected = ["5 1 1", "suite command line 1 0 0", repr(("NoOp()", "command line", True, [])),
                "suite u.calls 4 1 1", repr(("u.calls:2: NoOp()", "u.calls", True, [])),
                repr(("u.calls:3: NoOp()", "u.calls", True, [("Failure", "u.calls:3: NoOp() gave 0, expected 1",
                                                                "u.calls:3: NoOp() gave 0, expected 1")])),
                repr(("u.calls:4: FixedText(2)", "u.calls", True, [])),
                repr(("u.calls:5: TwoResults(1)", "u.calls", True, [("Error", breach, breach)]))]
    check.holds("--report junit on stdout: a suite for the command line and one for the calls file",
                status == 1 and read.returncode == 0 and read.stdout.splitlines() == expected
                and re.fullmatch(re.escape(f"u.calls:3: NoOp() gave 0, expected 1\n{breach}, at TwoResults+") +
                                 "0x[0-9a-f]+\n" + re.escape(f"  fixture_calls.dll {dt.NO_DEBUG_INFORMATION}\n"
                                                             "5 calls: 1 passed, 1 failed, 1 broke the contract, "
                                                             "2 unchecked\n"), err) is not None,
                f"status {status}, read {read.stdout!r} {read.stderr!r}, stderr {err!r}")


def tap_and_json(check, dll, scratch):
    in_scratch(scratch, "t.calls", MIXED)
    status, out, err = dt.devhost(dll, "--calls", "t.calls", "--report", "tap", cwd=scratch)
    in_scratch(scratch, "t.tap", out)
    proved = subprocess.run(["prove", "--verbose", "--exec", "cat", "t.tap"], cwd=scratch, capture_output=True,
                            text=True)
    check.holds("prove reads the TAP of a run that crashed: tests 2 to 4 failed of 4",
                status == 1 and proved.returncode != 0
                and re.search(r"^Failed 3/4 subtests", proved.stdout, re.M) is not None
                and re.search(r"^\s*Failed tests:\s+2-4$", proved.stdout, re.M) is not None,
                f"status {status}, stdout {out!r}, prove {proved.stdout!r} {proved.stderr!r}")
    in_scratch(scratch, "p.calls", "NoOp() = 0\n# a comment\nFixedText(1)\n")
    status, out, err = dt.devhost(dll, "--calls", "p.calls", "--report", "tap=p.tap", cwd=scratch)
    proved = subprocess.run(["prove", "--exec", "cat", "p.tap"], cwd=scratch, capture_output=True, text=True)
    check.holds("prove passes the TAP of a run that passed", status == 0 and proved.returncode == 0
                and "Result: PASS" in proved.stdout, f"status {status}, prove {proved.stdout!r} {proved.stderr!r}")

    status, out, err = dt.devhost(dll, "--calls", "t.calls", "--report", "json=t.json", cwd=scratch)
    tool = subprocess.run([sys.executable, "-m", "json.tool", "t.json"], cwd=scratch, capture_output=True, text=True)
    try:
        report = json.loads(tool.stdout)
        # A crash's report may read more of it, a line each.
        outcomes = [(case["line"], case["call"], case["outcome"], case["got"], case["expected"],
                     min(len(case["messages"]), 1)) for case in report["cases"]]
        summary = report["summary"]
    except (ValueError, KeyError, TypeError) as error:
        outcomes, summary = repr(error), None
    check.holds("python3 -m json.tool reads the JSON of a run that crashed",
                status == 1 and tool.returncode == 0 and outcomes == [
                    (2, "NoOp()", "passed", "0", "0", 0), (3, "NoOp()", "failed", "0", "1", 1),
                    (5, "TwoResults(1)", "breached", None, "1", 1), (6, "Crashes()", "crashed", None, None, 1)]
                and summary == {"calls": 4, "passed": 1, "unchecked": 0, "failed": 1, "breached": 1, "crashed": 1},
                f"status {status}, json.tool {tool.returncode} {tool.stderr!r}, read {outcomes!r} {summary!r}")


def tally_and_strict(check, dll, scratch):
    in_scratch(scratch, "s.calls", "NoOp() = 0\nFixedText(1)\n\nNoOp()\n")
    unchecked = (f'{scratch}/s.calls:2: FixedText(1) gave "0:00:00" and expects nothing, which --strict does not '
                 f"allow\n{scratch}/s.calls:4: NoOp() gave 0 and expects nothing, which --strict does not allow\n")
    results = 'NoOp() = 0\nFixedText(1) = "0:00:00"\nNoOp() = 0\n'
    check.expect_all([
        ("the tally of a calls file's calls", [dll, "--calls", f"{scratch}/s.calls"], 0, results,
         "3 calls: 1 passed, 2 unchecked\n"),
        ("--strict fails each line without an expectation", [dll, "--calls", f"{scratch}/s.calls", "--strict"], 1,
         results, unchecked + "3 calls: 1 passed, 2 unchecked\n"),
        ("--strict passes a file that expects on every line, and counts the command line's calls",
         [dll, "FixedText(1)", "--calls", f"{scratch}/passes.calls", "--strict"], 0,
         'FixedText(1) = "0:00:00"\nNoOp() = 0\n', "2 calls: 1 passed, 1 unchecked\n"),
        ("no tally without a calls file", [dll, "NoOp()"], 0, "NoOp() = 0\n", ""),
    ])


def complete(check, dll, scratch):
    prototype = b'\xef\xbb\xbf# a prototype\r\nNoOp()\r\n\r\n  FixedText(1)  \r\nNoOp() = 0.00\r\nNoOp() = 7\r\nFixedText(2)'
    completed = (b'\xef\xbb\xbf# a prototype\r\nNoOp() = 0\r\n\r\n  FixedText(1) = "0:00:00"\r\nNoOp() = 0.00\r\n'
                 b'NoOp() = 0\r\nFixedText(2) = "0:00:00"')
    path = os.path.join(scratch, "c.calls")
    with open(path, "wb") as f:
        f.write(prototype)
    status, out, err = dt.devhost(dll, "--calls", "c.calls", "--complete", "c.calls", cwd=scratch)
    check.holds("--complete into the calls file itself: BOM, CRLF, comments and what holds kept",
                status == 0 and read_bytes(path) == completed and not os.path.exists(path + ".devhost-new")
                and err == "c.calls:6: NoOp() gave 0, expected 7\n5 calls: 1 passed, 1 failed, 3 unchecked\n",
                f"status {status}, file {read_bytes(path)!r}, stderr {err!r}")
    with tempfile.TemporaryFile() as stdout:
        status = subprocess.run([dt.DEVHOST, dll, "--calls", "c.calls", "--complete", "-"], cwd=scratch,
                                stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.DEVNULL).returncode
        stdout.seek(0)
        out = stdout.read()
    check.holds("completing it again, to stdout, changes no byte", status == 0 and out == completed,
                f"status {status}, stdout {out!r}")
    status, out, err = dt.devhost(dll, "--calls", "c.calls", "--strict", cwd=scratch)
    check.holds("the completed file passes under --strict", status == 0 and err == "5 calls: 5 passed\n",
                f"status {status}, stderr {err!r}")

    # A breach and a crash: each left unexpected under its comment, the lines
    # after the crash as they were, status 1.
    in_scratch(scratch, "b.calls", "NoOp()\nTwoResults(1) = 1\nFixedText(1)\nCrashes()\nNoOp()\n# end\n")
    status, out, err = dt.devhost(dll, "--calls", "b.calls", "--complete", "b.out", cwd=scratch)
    got = read_bytes(os.path.join(scratch, "b.out")).decode()
    want = re.compile(r'NoOp\(\) = 0\n# devhost: contract violation: TwoResults\(1\) made a second result call '
                      r'\(SetNumericResult\); it makes exactly one\nTwoResults\(1\)\nFixedText\(1\) = "0:00:00"\n'
                      r'# devhost: contract violation: Crashes\(\) crashed with exception 0xc0000005 \(access '
                      r'violation\) at fixture_calls\.dll\+0x[0-9a-f]+, writing address 0x00000000[^\n]*\nCrashes\(\)\n'
                      r'NoOp\(\)\n# end\n')
    check.holds("a breaching and a crashing line left unexpected under their comments", status == 1
                and want.fullmatch(got) is not None, f"status {status}, file {got!r}, stderr {err!r}")
    in_scratch(scratch, "b2.calls", got)
    status, out, err = dt.devhost(dll, "--calls", "b2.calls", "--complete", "b2.calls", cwd=scratch)
    check.holds("completing it again makes the comments again, not twice", status == 1
                and read_bytes(os.path.join(scratch, "b2.calls")).decode() == got,
                f"status {status}, file {read_bytes(os.path.join(scratch, 'b2.calls'))!r}")

    # A refused line leaves the file as it was.
    in_scratch(scratch, "r.calls", "NoOp()\nNoOp() == 1\n")
    status, out, err = dt.devhost(dll, "--calls", "r.calls", "--complete", "r.calls", cwd=scratch)
    check.holds("a refused run leaves the file as it was", status == 2
                and read_bytes(os.path.join(scratch, "r.calls")) == b"NoOp()\nNoOp() == 1\n"
                and not os.path.exists(os.path.join(scratch, "r.calls.devhost-new")),
                f"status {status}, stderr {err!r}")


def refusals(check, dll, scratch):
    calls = f"{scratch}/s.calls"
    check.expect_all([
        ("--complete without --calls", [dll, "NoOp()", "--complete", "-"], 2, "",
         "devhost: --complete needs --calls FILE or --explore\n"),
        ("--complete with --strict", [dll, "--calls", calls, "--complete", "-", "--strict"], 2, "",
         "devhost: --complete and --strict do not go together\n"),
        ("an unknown report format", [dll, "--calls", calls, "--report", "xml"], 2, "",
         'devhost: --report is tap, junit or json, with =FILE or without, not "xml"\n'),
        ("a report with =", [dll, "--calls", calls, "--report", "tap="], 2, "",
         "devhost: --report =FILE needs a file's name\n"),
        ("a report on stdout with --trace", [dll, "--calls", calls, "--report", "json", "--trace"], 2, "",
         "devhost: --report without =FILE and --trace both write standard output\n"),
        ("the completed file on stdout with --threads", [dll, "--calls", calls, "--complete", "-", "--threads", "2"], 2,
         "", "devhost: --complete - and --threads both write standard output\n"),
        ("both on stdout", [dll, "--calls", calls, "--report", "json", "--complete", "-"], 2, "",
         "devhost: --report without =FILE and --complete - both write standard output\n"),
        ("a report into a missing folder", [dll, "--calls", calls, "--report", f"tap={scratch}/none/t.tap"], 2, "",
         re.compile(r"devhost: cannot write .*/none/t\.tap: Windows error 3 \(.*\)\n")),
    ])


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, junit_python = argv[1], argv[2]
    dll = f"{build}/devhost/fixtures/fixture_calls.dll"
    check = dt.Checker()
    with tempfile.TemporaryDirectory() as scratch:
        in_scratch(scratch, "passes.calls", "NoOp() = 0\n")
        junit(check, dll, scratch, junit_python)
        tap_and_json(check, dll, scratch)
        tally_and_strict(check, dll, scratch)
        complete(check, dll, scratch)
        refusals(check, dll, scratch)
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

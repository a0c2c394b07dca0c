#!/usr/bin/env python3
"""devhost's judgement of calls that leak, under Wine.

Usage: leak_test.py BUILD_DIR

  - a call that keeps 16 bytes of malloc, and one that keeps a handle, each
    named by --repeat, --threads and --bench, with how much it grew the
    process a call;
  - under --reload, such a call named rather than the loads;
  - clean extensions (timefuncs.dll, the fixture's clean calls, one of which
    grows the process once, and the sound calls of fixture_calls.dll)
    reported clean in every mode, three times over, on two cores.
"""
import os
import re
import sys
import time

import devhost_test as dt

REPEATS = 3


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    build = os.path.relpath(os.path.abspath(argv[1]), dt.ROOT)
    os.chdir(dt.ROOT)
    leaks = os.path.join(build, "devhost", "fixtures", "fixture_leaks_per_call.dll")
    timefuncs = os.path.join(build, "timefuncs.dll")
    sound = [os.path.join(build, "devhost", "fixtures", "fixture_calls.dll"), "NoOp()", "FixedText(5)",
             "FixedDays(2026-01-01, 2026-01-02)"]
    sound_results = 'NoOp() = 0\nFixedText(5) = "0:00:00"\nFixedDays(2026-01-01, 2026-01-02) = 1.5\n'
    calls = os.path.relpath(dt.CALLS_FILE)
    check = dt.Checker()

    def grew(call, what, each, calls, when=""):
        return (rf"contract violation: {re.escape(call)} grew the process's {what} by {each} a call over "
                rf"{calls} calls{when}\n")

    bytes16 = grew("KeepsBytes(16)", "heap allocations", "16 bytes", "{calls}", "{when}")
    private = grew("KeepsBytes(16)", "private memory", r"\d\d bytes", "{calls}", "{when}")
    handle = grew("KeepsAHandle()", "open handles", "1", "{calls}", "{when}")

    def lines(*patterns, **values):
        return re.compile("".join(p.format(**values) for p in patterns))

    # Each leak by --repeat alone, timed: what the guide says it costs.
    for what, args, stdout, stderr in [
            ("16 bytes a call by --repeat", ["KeepsBytes(16)", "--repeat", "100000"], "KeepsBytes(16) = 0\n",
             lines(private, bytes16, calls="100,000", when="")),
            ("16 bytes a call by --repeat 10000, in its heap allocations", ["KeepsBytes(16)", "--repeat", "10000"],
             "KeepsBytes(16) = 0\n", lines(bytes16, calls="10,000", when="")),
            ("a handle a call by --repeat", ["KeepsAHandle()", "--repeat", "10000"], "KeepsAHandle() = 0\n",
             lines(handle, calls="10,000", when=""))]:
        start = time.monotonic()
        check.expect(what, [leaks, *args], 1, stdout, stderr)
        print(f"{what}: {time.monotonic() - start:.2f} s")

    def expect_match(what, args, status, stdout, stderr):
        """A run whose whole stdout and stderr match the patterns."""
        got = dt.devhost(leaks, *args)
        check.holds(what, got[0] == status and re.fullmatch(stdout, got[1]) and stderr.fullmatch(got[2]),
                    f"devhost {' '.join(args)}: got {got!r}")

    results = r"Zero\(\) = 0\nKeepsBytes\(16\) = 0\nKeepsAHandle\(\) = 0\n"
    both = ["Zero()", "KeepsBytes(16)", "KeepsAHandle()"]
    expect_match("both leaks by --threads", [*both, "--threads", "4"], 1, results,
                 lines(private, bytes16, handle, calls="40,000", when=" in 4 threads"))
    expect_match("16 bytes a call by --bench", ["Zero()", "KeepsBytes(16)", "--bench", "5000"], 1,
                 r"Zero\(\) = 0\nKeepsBytes\(16\) = 0\nan empty call: .*\n(?:.*: .* ns/call, .*\n){2}",
                 lines(bytes16, calls="10,000", when=" when benchmarked"))
    expect_match("a handle a call by --bench", ["Zero()", "KeepsAHandle()", "--bench", "100"], 1,
                 r"Zero\(\) = 0\nKeepsAHandle\(\) = 0\nan empty call: .*\n(?:.*: .* ns/call, .*\n){2}",
                 lines(handle, calls="200", when=" when benchmarked"))
    expect_match("a call's leak under --reload, not the loads'", ["KeepsBytes(4096)", "--reload", "300"], 1,
                 r"KeepsBytes\(4096\) = 0\n",
                 lines(grew("KeepsBytes(4096)", "private memory", r"\d+ bytes", "300"),
                       grew("KeepsBytes(4096)", "heap allocations", "4096 bytes", "300")))
    expect_match("a call's handle under --reload, not the loads'", ["KeepsAHandle()", "--reload", "100"], 1,
                 r"KeepsAHandle\(\) = 0\n", lines(grew("KeepsAHandle()", "open handles", "1", "100")))

    # Clean in every mode, again and again, on two cores beside each other.
    # GrowsOnce grows the process once, on its 1000th call, in the first half
    # of each mode's evaluations.
    with open(dt.CALLS_FILE, encoding="utf-8") as f:
        timefuncs_results = "".join(line + "\n" for line in dt.calls_in(f.read()))
    clean = [
        ([timefuncs, "--calls", calls, "--repeat", "10000"], timefuncs_results +
         "10000 more evaluations of every call: every result as its first, and none grew the process\n"),
        ([timefuncs, "--calls", calls, "--threads", "4"], timefuncs_results +
         "4 threads x 10000 rounds of every call: every result as in one thread\n"),
        ([timefuncs, "--calls", calls, "--bench", "1000"], None),
        ([leaks, "Zero()", "GrowsOnce()", "--repeat", "100000"], "Zero() = 0\nGrowsOnce() = 0\n"
         "100000 more evaluations of every call: every result as its first, and none grew the process\n"),
        ([leaks, "Zero()", "GrowsOnce()", "--threads", "1"], "Zero() = 0\nGrowsOnce() = 0\n"
         "1 threads x 10000 rounds of every call: every result as in one thread\n"),
        ([leaks, "Zero()", "GrowsOnce()", "--bench", "1000"], None),
        ([*sound, "--repeat", "100000"], sound_results +
         "100000 more evaluations of every call: every result as its first, and none grew the process\n"),
        ([*sound, "--threads", "8"], sound_results +
         "8 threads x 10000 rounds of every call: every result as in one thread\n"),
        ([*sound, "--bench", "1000"], None),
    ]
    for _ in range(REPEATS):
        for args, stdout in clean:
            got = dt.captured(["taskset", "-c", "0,1", dt.DEVHOST, *args])
            check.holds("clean: devhost " + " ".join(args),
                        got[0] == 0 and (stdout is None or got[1] == stdout)
                        # A calls file's run ends with its tally.
                        and got[2] == (dt.all_passed(len(timefuncs_results.splitlines())) if "--calls" in args else ""),
                        f"got status {got[0]}, stderr {got[2]!r}, stdout ending {got[1][-200:]!r}")
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

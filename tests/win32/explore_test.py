#!/usr/bin/env python3
"""devhost --explore, generated calls of every registered function, under Wine.

Usage: explore_test.py BUILD_DIR

The explored fixture's crash on an edge Numeric, its time-out on another,
its result that differs from one evaluation to the next and the one that
differs in another thread, each found, shrunk and reported with what
devhost said of it, the same for the same seed; each shrunk call repeats its failure from a calls file; the calls
that passed, written by --complete, pass as a calls file; the machine
state judged, and the run's time limit and seed used; a child's
violation of no one call fails the exploring; the fixture's
two builds that differ in one result differ in that alone; timefuncs.dll
passes --explore 100000 clean.
"""
import os
import re
import sys
import tempfile

import devhost_test as dt

HINT = f"  explored.dll {dt.NO_DEBUG_INFORMATION}\n"


def fixture_found(check, build, scratch):
    dll = os.path.join(build, "devhost", "fixtures", "explored.dll")
    completed = os.path.join(scratch, "passed.calls")
    first = dt.devhost(dll, "--explore", "1000", "--seed", "1", "--complete", completed)
    expected = re.compile(
        re.escape(f"{dll}: explore: Roman(4000) fails, shrunk from Roman(4096)\n"
                  "contract violation: Roman(4000) crashed with exception 0xc0000005 (access violation) at "
                  "explored.dll+0x") + r"[0-9a-f]+" +
        re.escape(", reading address 0x00000000, in Roman+0x") + r"[0-9a-f]+\n" + re.escape(HINT) +
        re.escape(f"{dll}: explore: BitWidth(-2147483648) fails\n"
                  "contract violation: BitWidth(-2147483648) did not return within 1 s, in BitWidth+0x") +
        r"[0-9a-f]+\n" + re.escape(HINT) +
        re.escape(f"{dll}: explore: Tally(0) fails\n"
                  "contract violation: Tally(0) gave 1 when evaluated again, not 0\n"
                  f"{dll}: explore: PerThread(0) fails\n"
                  "contract violation: in thread 1 of 1: PerThread(0) gave 1, not 0\n"
                  f"{dll}: explore: Negated(0) gave -0, and a -0, a NaN or an infinity is seldom what a function "
                  "means to give\n"
                  f"{dll}: explored 5 functions with ") + r"[\d,]+" +
        re.escape(" calls, each evaluated twice, from --seed 1: 4 failed\n"))
    check.holds("the fixture's four failures, shrunk", first[:2] == (1, "") and expected.fullmatch(first[2]),
                f"got {first!r}")
    # Where the watchdog finds the loop is its own: the rest is the same.
    again = dt.devhost(dll, "--explore", "1000", "--seed", "1")
    loop = re.compile(r"(in BitWidth\+0x)[0-9a-f]+")
    check.holds("the same for the same seed", again[:2] == first[:2] and loop.sub(r"\1", again[2]) ==
                loop.sub(r"\1", first[2]), f"got {again!r}, first {first!r}")

    # Each shrunk call, a calls file's line, fails so again.
    shrunk = os.path.join(scratch, "shrunk.calls")
    with open(shrunk, "w", encoding="utf-8") as f:
        f.write("Tally(0)\nTally(0)\n")
    check.expect_all([
        ("the crash repeated", [dll, "Roman(4000)"], 1,
         "", re.compile(re.escape("contract violation: Roman(4000) crashed with exception 0xc0000005 "
                                  "(access violation) at explored.dll+0x") + r"[0-9a-f]+, reading address "
                        r"0x00000000, in Roman\+0x[0-9a-f]+\n" + re.escape(HINT))),
        ("the time-out repeated", [dll, "--timeout", "1", "BitWidth(-2147483648)"], 1,
         "  GetNumericArg -> -2147483648\n",
         re.compile(re.escape("contract violation: BitWidth(-2147483648) did not return within 1 s, in BitWidth+0x") +
                    r"[0-9a-f]+\n" + re.escape(HINT))),
        ("the other thread's result repeated", [dll, "PerThread(0)", "--threads", "1"], 1, "PerThread(0) = 0\n",
         "contract violation: in thread 1 of 1: PerThread(0) gave 1, not 0\n"),
        ("the other result repeated", [dll, "--calls", shrunk], 0, "Tally(0) = 0\nTally(0) = 1\n",
         "2 calls: 0 passed, 2 unchecked\n"),
    ])
    # The calls that passed, with their results, pass as a calls file.
    with open(completed, encoding="utf-8") as f:
        lines = f.read().splitlines()
    calls = [line for line in lines if re.fullmatch(r"\w+\(-?\d+\) = .+", line)]
    check.holds("passed calls written", len(lines) > 1000 and calls == lines and "Roman(1024) = \"MXXIV\"" in lines
                and "Negated(0) = -0" in lines
                and not any(line.startswith("Tally(") for line in lines), f"got {lines[:5]!r}...")
    check.expect(f"the {len(lines)} passed calls again", [dll, "--calls", completed], 0,
                 "".join(line + "\n" for line in lines), dt.all_passed(len(lines)))


def judged_as_ever(check, build):
    """The machine state is judged as in any call, and the run's options reach the children."""
    machine = os.path.join(build, "devhost", "fixtures", "fixture_machine.dll")
    status, out, err = dt.devhost(machine, "--explore", "10")
    check.holds("the machine state judged", (status, out) == (1, "") and all(line in err for line in (
        f"{machine}: explore: ClobbersEbx() fails\n"
        "contract violation: ClobbersEbx() did not preserve ebx (0xbbbbbbbb before, 0x00000000 after)\n",
        f"{machine}: explore: ChangesMxcsr() fails\n"
        "contract violation: ChangesMxcsr() changed MXCSR from 0x1f80 to 0x9f80\n")) and
                err.endswith(" calls, each evaluated twice, from --seed 1: 15 failed\n"), f"got {(status, out, err)!r}")
    dll = os.path.join(build, "devhost", "fixtures", "explored.dll")
    status, out, err = dt.devhost(dll, "--explore", "10", "--seed", "9", "--timeout", "2", "--stack-align", "4")
    check.holds("the run's time limit and seed", (status, out) == (1, "") and
                "contract violation: BitWidth(-2147483648) did not return within 2 s" in err and
                err.endswith(" calls, each evaluated twice, from --seed 9: 4 failed\n"), f"got {(status, out, err)!r}")
    # A child's violation of no one call, found at the end of its run, fails the exploring too.
    rewrites = os.path.join(build, "devhost", "fixtures", "fixture_rewrites_declaration.dll")
    check.expect("a violation of no one call", [rewrites, "--explore", "10"], 1, "",
                 "contract violation: the declaration text of registration 1, \"Numeric Zero()\", was rewritten while "
                 "the extension was loaded: it now reads \"Numeric Nero()\"\n"
                 f"{rewrites}: explored 1 function with 1 call, each evaluated twice, from --seed 1: none failed; "
                 "1 violation of no one call\n")


def builds_compared(check, build):
    folder = os.path.join(build, "devhost", "fixtures")
    divides, reciprocal = (os.path.join(folder, name, "two_builds.dll") for name in ("divides", "reciprocal"))
    check.expect("the pair's one difference", [divides, "--explore", "1000", "--against", reciprocal], 1, "",
                 f"{divides}: explore: Days(null, date(0,15)) fails, shrunk from Days(null, date(0,4294967295))\n"
                 f"Days(null, date(0,15)): this build 0.00017361111111111112, {reciprocal} 0.0001736111111111111\n"
                 f"{divides}: explored 3 functions with 2,578 calls, each evaluated twice, from --seed 1: 1 failed\n")


def timefuncs_clean(check, build):
    dll = os.path.join(build, "timefuncs.dll")
    check.expect("timefuncs.dll explored", [dll, "--explore", "100000"], 0, "",
                 re.compile(re.escape(f"{dll}: explored 2 functions with ") + r"[\d,]{7,}" +
                            re.escape(" calls, each evaluated twice, from --seed 1: none failed\n")))


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    os.chdir(dt.ROOT)
    build = os.path.relpath(os.path.abspath(argv[1]))
    check = dt.Checker()
    with tempfile.TemporaryDirectory(dir=build) as scratch:
        fixture_found(check, build, os.path.relpath(scratch))
    judged_as_ever(check, build)
    builds_compared(check, build)
    timefuncs_clean(check, build)
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

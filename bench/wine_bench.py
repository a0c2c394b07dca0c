#!/usr/bin/env python3
"""FormatasTime and DateDiff through the real DLL under Wine, each against a
floor that makes the same host calls and does no work of its own, in
`devhost --bench` runs and in runs of the minimal host
(bench/minimal_host.cpp), which does nothing but hand over the arguments and
keep the result, three of each in turn. Prints every figure and every
ratio with its target; exits 1 when a target is missed.

usage: wine_bench.py BUILD_DIR"""
import datetime
import os
import re
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BATCH = 20000
FROM, TO = "2026-01-01", "2026-01-02T12:00:00"
DATES = f"{FROM}, {TO}"
# NoOp goes first: every ratio a run prints is to it. Spin is NoOp and a
# fixed amount of work in registers; its ratio to NoOp is the yardstick by
# which the two hosts' empty calls are compared.
CALLS = ["NoOp()", "Spin()", "FixedText(5)", "FormatasTime(5)", "FixedText(3725)", "FormatasTime(3725)",
         "FixedLongText(-2147483648)", "FormatasTime(-2147483648)", f"FixedDays({DATES})", f"DateDiff({DATES})"]
# (function, its floor, the most the minimal host's ratio may be, the most
# the ratio of devhost's own costs may be); README says why.
PAIRS = [("FormatasTime(5)", "FixedText(5)", 1.8, 1.4),
         ("FormatasTime(3725)", "FixedText(3725)", 1.8, 1.4),
         ("FormatasTime(-2147483648)", "FixedLongText(-2147483648)", 1.9, 1.5),
         (f"DateDiff({DATES})", f"FixedDays({DATES})", 1.6, 1.3)]
EMPTY_MOST = 1.5  # an empty call through devhost / through the minimal host
# The two hosts are separate processes: they run in turn, and each figure is
# the median of its turns', so that a spell of load on one run does not decide.
TURNS = 3
LINE = re.compile(r"^(.*): (\d+\.\d+) ns/call, (\d+\.\d+) x the first call; "
                  r"own cost (-?\d+\.\d+) ns, (-?\d+\.\d+) x the first call's$")
RESULT = re.compile(r"^(.*) = (.*)$")


def words(call):
    """The minimal host's form of a call: EXPORT:WORDS, a date as its two host words."""
    name, arguments = call[:-1].split("(")

    def date_words(text):
        seconds = int(datetime.datetime.fromisoformat(text).replace(tzinfo=datetime.timezone.utc).timestamp())
        return ["1", str(seconds)]

    out = []
    for argument in filter(None, (a.strip() for a in arguments.split(","))):
        out += date_words(argument) if "-" in argument[1:] else [str(int(argument) & 0xffffffff)]
    return f"{name}:{','.join(out)}"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def figures_of(name, run, calls):
    """{call: (ns, ratio, own ns, own ratio)} and {call: printed result} of one run's output."""
    figures, results = {}, {}
    for line in run.stdout.splitlines():
        if match := LINE.match(line):
            figures[match.group(1)] = tuple(float(match.group(g)) for g in range(2, 6))
        elif match := RESULT.match(line):
            results[match.group(1)] = match.group(2)
    if run.returncode != 0 or list(figures) != calls:
        sys.exit(f"{name} failed with status {run.returncode}: {run.stderr.strip()}")
    return figures, results


def one_turn(build, fixtures, minimal_calls):
    """One devhost --bench run and then one minimal host run: each one's
    {call: (ns, ratio, own ns, own ratio)}, the results checked alike."""
    devhost = subprocess.run(["tools/devhost", f"{build}/timefuncs.dll", *sum((["--also", f] for f in fixtures), []),
                              "--bench", str(BATCH), *CALLS], capture_output=True, text=True, cwd=ROOT)
    through_devhost, devhost_results = figures_of("devhost --bench", devhost, CALLS)
    minimal_dir = f"{build}/bench/minimal"
    minimal = subprocess.run(["bash", "-c", 'root="$1"; shift; . "$root/tools/wine-env"; exec wine "$@"', "wine", ROOT,
                              f"{minimal_dir}/minimal_host.exe", str(BATCH), windows_path(f"{minimal_dir}/HOSTKIT.dll"),
                              *(windows_path(p) for p in [f"{build}/timefuncs.dll", *fixtures]), "--",
                              *minimal_calls], capture_output=True, text=True)
    in_minimal, minimal_results = figures_of("minimal_host.exe", minimal, minimal_calls)
    for call, form in zip(CALLS, minimal_calls):
        mine, theirs = minimal_results[form], devhost_results[call]
        if mine != theirs and ('"' in mine + theirs or float(mine) != float(theirs)):
            sys.exit(f"{call} gave {mine} in the minimal host, {theirs} in devhost")
    return through_devhost, {call: in_minimal[form] for call, form in zip(CALLS, minimal_calls)}


def main(build):
    fixtures = [f"{build}/devhost/fixtures/fixture_calls.dll", f"{build}/bench/call_floors.dll"]
    minimal_calls = [words(call) for call in CALLS]
    turns = [one_turn(build, fixtures, minimal_calls) for _ in range(TURNS)]

    def median_of(figure):
        """The median over the turns of figure(through devhost, in the minimal host)."""
        return statistics.median(figure(d, m) for d, m in turns)

    print(f"Calls under Wine, {TURNS} devhost --bench runs and {TURNS} minimal host runs in turn, batches of {BATCH} "
          "in rounds, medians of the runs (ns a call; own: over an empty call in the same rounds):")
    print(f"  {'':50} {'devhost':>8} {'own':>8} {'minimal':>8} {'own':>8}")
    for call in CALLS:
        figures = [median_of(lambda d, m, side=side, at=at: (d, m)[side][call][at]) for side, at in
                   ((0, 0), (0, 2), (1, 0), (1, 2))]
        print(f"  {call:50} " + " ".join(f"{figure:8.2f}" for figure in figures))
    met = True

    def verdict(what, ratio, most):
        nonlocal met
        ok = ratio <= most
        met = met and ok
        print(f"  {f'{what} (at most {most})':86} {ratio:6.3f}  {'met' if ok else 'MISSED'}")

    # Spin's time over NoOp's, less 1, is the yardstick's work in NoOps of that host.
    verdict("NoOp() through devhost / in the minimal host, each against Spin's work",
            median_of(lambda d, m: (m["Spin()"][1] - 1) / (d["Spin()"][1] - 1)), EMPTY_MOST)
    for function, floor, most_minimal, most_own in PAIRS:
        # Each is the quotient of two medians of ratios to NoOp, in the same rounds.
        print(f"  {function} / {floor}: {median_of(lambda d, m: d[function][1] / d[floor][1]):.3f} through devhost")
        verdict("  in the minimal host", median_of(lambda d, m: m[function][1] / m[floor][1]), most_minimal)
        verdict("  devhost's own costs", median_of(lambda d, m: d[function][3] / d[floor][3]), most_own)
    return 0 if met else 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))

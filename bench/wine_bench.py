#!/usr/bin/env python3
"""FormatasTime and DateDiff through the real DLL under Wine, each against a
fixture function that makes the same host calls and does no work of its own,
all in one devhost --bench run. Prints every ratio with its target; exits 1
when a target is missed.

usage: wine_bench.py BUILD_DIR"""
import re
import subprocess
import sys

BATCH = 20000
DATES = "2026-01-01, 2026-01-02T12:00:00"
# (function, its floor, the arguments of both, the most the ratio may be)
PAIRS = [("FormatasTime", "FixedText", seconds, 1.6) for seconds in ("5", "3725", "-2147483648")] + [
    ("DateDiff", "FixedDays", DATES, 1.15)]
LINE = re.compile(r"^(.*): (\d+\.\d+) ns/call, (\d+\.\d+) x the first call$")


def main(build):
    calls = [f"{name}({arguments})" for function, floor, arguments, _ in PAIRS for name in (floor, function)]
    run = subprocess.run(["tools/devhost", f"{build}/timefuncs.dll", "--also",
                          f"{build}/devhost/fixtures/fixture_calls.dll", "--bench", str(BATCH), *calls],
                         capture_output=True, text=True)
    figures = {}
    for line in run.stdout.splitlines():
        if match := LINE.match(line):
            figures[match.group(1)] = float(match.group(2)), float(match.group(3))
    if run.returncode != 0 or set(figures) != set(calls):
        sys.exit(f"devhost --bench failed with status {run.returncode}: {run.stderr.strip()}")
    print(f"Through devhost under Wine, one run, batches of {BATCH} calls in rounds:")
    for call in calls:
        print(f"  {call:50} {figures[call][0]:7.2f} ns/call")
    met = True
    for function, floor, arguments, most in PAIRS:
        # Both are medians of ratios to the same first call, in the same rounds.
        ratio = figures[f"{function}({arguments})"][1] / figures[f"{floor}({arguments})"][1]
        ok = ratio <= most
        met = met and ok
        what = f"{function}({arguments}) / {floor} (at most {most})"
        print(f"  {what:72} {ratio:6.3f}  {'met' if ok else 'MISSED'}")
    return 0 if met else 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))

#!/usr/bin/env python3
"""What a line of a calls file costs devhost under Wine: a million lines of
one call, with standard output to a file and to /dev/null, against the same
call's time in `devhost --bench`, and the peak memory of each run (GNU
time). Prints every figure and each line's cost over the --bench call with
its target; exits 1 when a target is missed.

usage: calls_bench.py BUILD_DIR

A run's time is taken from outside, so Wine's start-up is in it: each
line's cost is the difference between a run of a million lines and the run
of a single line of the same turn, over a million, the median of the turns;
when a run of one line took as long, nothing was measured, which misses.
Wine's server is kept running from one run to the next (`wineserver
-p10`, which ends 10 s after the last), or a start-up took anything from
0.1 to 2.9 s. The runs are separate processes,
so they go in turn, three of each, and each figure is the median of its
three."""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINES = 1_000_000
LINE = 'FormatasTime(3725) = "1:02:05"\n'
CALL = "FormatasTime(3725)"
MOST = 3.0  # a line / a --bench call of the same function
TURNS = 3
BENCH = re.compile(r"^" + re.escape(CALL) + r": (\d+\.\d+) ns/call,", re.M)


def timed(command, stdout):
    """(seconds, peak KiB) of one run, which must succeed. Its standard
    error goes to a file: a Wine server that the run starts inherits it, and
    a pipe would keep the run waiting for as long as the server lives."""
    with tempfile.TemporaryFile("w+") as peak, tempfile.TemporaryFile("w+") as errors:
        start = time.monotonic()
        run = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", f"/dev/fd/{peak.fileno()}", *command],
                             stdout=stdout, stderr=errors, stdin=subprocess.DEVNULL, cwd=ROOT,
                             pass_fds=[peak.fileno()])
        seconds = time.monotonic() - start
        peak.seek(0)
        errors.seek(0)
        if run.returncode != 0:
            sys.exit(f"{' '.join(command)} failed with status {run.returncode}: {errors.read().strip()}")
        return seconds, int(peak.read().split()[-1])


def main(build):
    dll = f"{build}/timefuncs.dll"
    with tempfile.TemporaryDirectory() as scratch:
        calls, one = os.path.join(scratch, "million.calls"), os.path.join(scratch, "one.calls")
        with open(calls, "w") as f:
            f.write(LINE * LINES)
        with open(one, "w") as f:
            f.write(LINE)
        output = os.path.join(scratch, "results")
        # Fails, and need not start one, when a server of the prefix runs already.
        subprocess.run(["bash", "-c", '. tools/wine-env && wineserver -p10'], cwd=ROOT, stderr=subprocess.DEVNULL)
        with open(os.devnull, "w") as out:
            timed(["tools/devhost", dll, "--calls", one], out)  # Wine's services started, not counted
        runs = {"bench": [], "file": [], "/dev/null": [], "one": []}
        for _ in range(TURNS):
            with tempfile.TemporaryFile("w+") as out:
                bench = subprocess.run(["tools/devhost", dll, "--bench", "20000", CALL], stdout=out,
                                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, cwd=ROOT)
                out.seek(0)
                bench.stdout = out.read()
            if bench.returncode != 0 or not BENCH.search(bench.stdout):
                sys.exit(f"devhost --bench failed with status {bench.returncode}")
            runs["bench"].append(float(BENCH.search(bench.stdout).group(1)))
            with open(output, "w") as out:
                runs["file"].append(timed(["tools/devhost", dll, "--calls", calls], out))
            with open(os.devnull, "w") as out:
                runs["/dev/null"].append(timed(["tools/devhost", dll, "--calls", calls], out))
                runs["one"].append(timed(["tools/devhost", dll, "--calls", one], out))
            with open(output) as out:
                if sum(1 for _ in out) != LINES:
                    sys.exit(f"devhost --calls printed other than {LINES} lines")
    bench_ns = statistics.median(runs["bench"])
    start_up = statistics.median(seconds for seconds, _ in runs["one"])
    print(f"A calls file of {LINES:,} lines of {LINE.strip()} under Wine, {TURNS} runs of each in turn "
          f"(a run of one line: {start_up:.2f} s, {statistics.median(k for _, k in runs['one']):,} KiB):")
    print(f"  devhost --bench {CALL}: {bench_ns:.2f} ns/call")
    met = True
    for where in ("file", "/dev/null"):
        seconds = statistics.median(s for s, _ in runs[where])
        # Each run of a million lines less the run of one line of its turn.
        lines_took = statistics.median(s - one for (s, _), (one, _) in zip(runs[where], runs["one"]))
        peak = statistics.median(k for _, k in runs[where])
        if lines_took <= 0:
            # Wine's start-up varied by more than the lines took: nothing was measured.
            met = False
            print(f"  to {where:10} {seconds:6.2f} s, {peak:,} KiB peak; unmeasured: a run of one line took as "
                  "long  MISSED")
            continue
        ratio = lines_took / LINES * 1e9 / bench_ns
        ok = ratio <= MOST
        met = met and ok
        print(f"  to {where:10} {seconds:6.2f} s, {LINES / lines_took / 1e6:5.2f} million lines/s, "
              f"{peak:,} KiB peak; a line / the --bench call (at most {MOST:g}) {ratio:6.2f}  "
              f"{'met' if ok else 'MISSED'}")
    return 0 if met else 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))

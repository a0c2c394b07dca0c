#!/usr/bin/env python3
"""devhost runs side by side in one Wine prefix, and runs whose Wine server
goes away under them.

Usage: concurrency_test.py BUILD_DIR

  - several runs at once, some reloading the extension 1,000 times: each
    exits 0 having printed every result;
  - a run whose Wine server is stopped mid-run: tools/devhost says so and
    exits 2, never 0.
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

import devhost_test as dt

ROUNDS = 3
RELOADS = 3
PLAIN_RUNS = 6


def side_by_side(check, build):
    dll = f"{build}/timefuncs.dll"
    calls = ["--calls", dt.CALLS_FILE]
    with open(dt.CALLS_FILE, encoding="utf-8") as f:
        results = "".join(line + "\n" for line in dt.calls_in(f.read()))
    reload_figures = re.compile(r"1000 loads: handles (\d+) -> \1, private memory (\d+) KiB -> \2 KiB\n\Z")
    runs = [("reload", [dll, "--reload", "1000", *calls])] * RELOADS + [("plain", [dll, *calls])] * PLAIN_RUNS
    for round_ in range(1, ROUNDS + 1):
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
            futures = [(kind, pool.submit(dt.devhost, *args)) for kind, args in runs]
        for kind, future in futures:
            status, stdout, stderr = future.result()
            tail = stdout[len(results):]
            if (status == 0 and stderr == dt.all_passed(len(results.splitlines())) and stdout.startswith(results)
                    and (reload_figures.match(tail) if kind == "reload" else tail == "")):
                check.passed += 1
                continue
            check.failures += 1
            print(f"FAIL round {round_}, {kind} run: status {status}, stdout {stdout!r}, stderr {stderr!r}")


def server_stopped(check, build):
    env = dict(os.environ, WINEPREFIX=os.path.join(dt.ROOT, "build", "wineprefix"), WINEDEBUG="-all")
    with tempfile.TemporaryFile("w+") as stdout, tempfile.TemporaryFile("w+") as stderr:
        run = subprocess.Popen([dt.DEVHOST, f"{build}/timefuncs.dll", "FormatasTime(1)", "--reload", "100000"],
                               stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL)
        # Its 100,000 reloads take minutes: its server is stopped once the
        # result is out and the reloads have begun.
        in_reloads = dt.until(lambda: os.pread(stdout.fileno(), 64, 0).startswith(b"FormatasTime(1) = "), 120)
        subprocess.run(["wineserver", "-k"], env=env, check=False, stdin=subprocess.DEVNULL)
        status = run.wait(timeout=60)
        stderr.seek(0)
        said = stderr.read()
    expected = re.compile(r"devhost: devhost.exe did not finish \(Wine ended it with status \d+\); "
                          r"its output may be cut short\n\Z")
    if in_reloads and status == 2 and expected.match(said):
        check.passed += 1
    else:
        check.failures += 1
        print(f"FAIL server stopped mid-run: in its reloads {in_reloads}, status {status}, stderr {said!r}")


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(argv[1])
    os.chdir(dt.ROOT)
    build = os.path.relpath(build)
    check = dt.Checker()
    side_by_side(check, build)
    server_stopped(check, build)
    # The next Wine test finds a server with its services started, as the first found it.
    subprocess.run([os.path.join(dt.ROOT, "tests", "win32", "warm_wine.sh")], check=False, timeout=300,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""devhost's judgement of what an extension does around its calls, under Wine.

Usage: lifetime_test.py BUILD_DIR

  - host calls outside OnInit and the functions' calls: from DllMain at load,
    at unload and as a thread ends, from threads of the extension's own
    during a call and after it returned;
  - declaration texts: one rewritten while the extension is loaded, one that
    runs into memory that cannot be read;
  - --reload: an extension that leaks a handle and 64 KiB at every load.
"""
import os
import re
import sys

import devhost_test as dt

THREAD = "; the host takes calls only on the thread it calls the extension on"
ONLY = "; only OnInit and the functions it registers call the service library"


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(argv[1])
    os.chdir(dt.ROOT)
    fixtures = os.path.join(os.path.relpath(build), "devhost", "fixtures")

    def fixture(name):
        return os.path.join(fixtures, f"fixture_{name}.dll")

    cases = [
        # Placed by the nearest export, as the DllMain is none.
        ("a registration from DllMain", [fixture("dllmain_registers"), "Zero()"], 1, "",
         re.compile(re.escape(f"contract violation: the DllMain of {fixture('dllmain_registers')} at load called "
                              f"RegisterUserFunction{ONLY}, at ") + "[A-Za-z]+\\+0x[0-9a-f]+\n" +
                    re.escape(f"  fixture_dllmain_registers.dll {dt.NO_DEBUG_INFORMATION}\n"))),
        ("a host call from DllMain at unload", [fixture("dllmain_calls_at_unload"), "Zero()", "--reload", "1"], 1,
         "Zero() = 0\n",
         f"contract violation: the DllMain of {fixture('dllmain_calls_at_unload')} at unload called "
         f"SetNumericResult{ONLY}\n"),
        ("a fetch from the extension's thread during a call",
         [fixture("thread_calls"), "FetchesInAThread()", "Zero()"], 1, "Zero() = 0\n",
         f"contract violation: GetNumericArg was called on a thread that ran no call of the host's, during "
         f"FetchesInAThread()"
         f"{THREAD}\n"),
        ("a result from the extension's thread after the call that started it returned",
         [fixture("thread_calls"), "LeavesAThread()", "Zero()", "Release()"], 1,
         "LeavesAThread() = 0\nZero() = 0\n",
         f"contract violation: SetNumericResult was called on a thread that ran no call of the host's, during "
         f"Release(){THREAD}\n"),
        ("a host call from DllMain as one of devhost's threads ends",
         [fixture("dllmain_calls_at_thread_end"), "Zero()", "--threads", "1"], 1,
         "Zero() = 0\n1 threads x 10000 rounds of every call: every result as in one thread\n",
         "contract violation: SetNumericResult was called on a thread that ran no call of the host's, during the "
         f"threads' rounds{THREAD}\n"),
        ("a declaration text rewritten after registration", [fixture("rewrites_declaration"), "Zero()"], 1,
         "Zero() = 0\n",
         'contract violation: the declaration text of registration 1, "Numeric Zero()", was rewritten while the '
         'extension was loaded: it now reads "Numeric Nero()"\n'),
    ]
    check = dt.Checker()
    check.expect_all(cases)

    def expect_match(what, args, status, stdout, stderr):
        got = dt.devhost(*args)
        if got[0] == status and re.fullmatch(stdout, got[1]) and re.fullmatch(stderr, got[2]):
            check.passed += 1
        else:
            check.failures += 1
            print(f"FAIL {what}: devhost {' '.join(args)}\n  got status {got[0]}, stdout {got[1]!r}, "
                  f"stderr {got[2]!r}")

    expect_match("no stray calls in a clean run", [fixture("thread_calls"), "Zero()", "--reload", "3"], 0,
                 r"Zero\(\) = 0\n3 loads: handles \d+ -> \d+, private memory \d+ KiB -> \d+ KiB\n", "")
    expect_match("a declaration text that runs into memory that cannot be read",
                 [fixture("unreadable_declaration"), "Zero()"], 1, "",
                 r"contract violation: registration 2 passed a declaration text at 0x[0-9a-f]{8} that cannot be "
                 r"read\n")
    expect_match("a leak at every load", [fixture("leaks_on_load"), "Zero()", "--reload", "100"], 1,
                 r"Zero\(\) = 0\n100 loads: handles (\d+) -> \d+, private memory \d+ KiB -> \d+ KiB\n",
                 r"contract violation: 100 loads grew the process's open handles from \d+ to \d+, by more than the "
                 r"4 devhost allows\n"
                 r"contract violation: 100 loads grew the process's private memory from \d+ KiB to \d+ KiB, by more "
                 r"than the 1024 KiB devhost allows\n")
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""devhost's crash reporter under Wine.

Usage: crash_test.py BUILD_DIR

Every way an extension can break the process, in every phase (its DllMain
at load, OnInit, a call, a thread under --threads), must end devhost with
exactly one "contract violation: ..." line naming what ran, and status 1.
A DLL that cannot be loaded for want of a dependency stays a misuse.
"""
import os
import sys

import devhost_test as dt


def cases(build):
    fixtures = f"{build}/devhost/fixtures"
    crashes = f"{fixtures}/fixture_crashes.dll"

    def violated(what, args, line, stdout=""):
        return (what, args, 1, stdout, f"contract violation: {line}\n")

    def at_load(fault):
        return f"the DllMain of {fixtures}/fixture_{fault}.dll at load"

    missing = f"{fixtures}/fixture_missing_dependency.dll"
    return [
        violated("access violation in a call", [crashes, "AccessViolation()"],
                 "AccessViolation() crashed with exception 0xc0000005 (access violation)"),
        violated("stack overflow, small frames", [crashes, "SmallFramesOverflow()"],
                 "SmallFramesOverflow() crashed with exception 0xc00000fd (stack overflow)"),
        violated("stack overflow, large frames", [crashes, "LargeFramesOverflow()"],
                 "LargeFramesOverflow() crashed with exception 0xc00000fd (stack overflow)"),
        violated("crash with the heap locked", [crashes, "CrashesHoldingTheHeap()"],
                 "CrashesHoldingTheHeap() crashed with exception 0xc0000005 (access violation)"),
        # CrashesInThreads behaves in the main thread, which ends with NoOp,
        # then crashes in all four threads at once: one line, naming what the
        # crashing thread ran.
        violated("crash in threads", [crashes, "CrashesInThreads()", "NoOp()", "--threads", "4"],
                 "CrashesInThreads() crashed with exception 0xc0000005 (access violation)",
                 stdout="CrashesInThreads() = 0\nNoOp() = 0\n"),
        violated("ExitProcess in a call", [crashes, "CallsExitProcess()"], "CallsExitProcess() called ExitProcess"),
        violated("crash in OnInit", [f"{fixtures}/fixture_oninit_crashes.dll", "--list"],
                 "OnInit crashed with exception 0xc0000005 (access violation)"),
        violated("ExitProcess in OnInit", [f"{fixtures}/fixture_oninit_exits.dll", "--list"],
                 "OnInit called ExitProcess"),
        violated("crash in DllMain", [f"{fixtures}/fixture_dllmain_crashes.dll", "--list"],
                 at_load("dllmain_crashes") + " crashed with exception 0xc0000005 (access violation)"),
        violated("DllMain returns FALSE", [f"{fixtures}/fixture_dllmain_fails.dll", "--list"],
                 at_load("dllmain_fails") + " returned FALSE"),
        violated("ExitProcess in DllMain", [f"{fixtures}/fixture_dllmain_exits.dll", "--list"],
                 at_load("dllmain_exits") + " called ExitProcess"),
        ("missing dependency", [missing, "--list"], 2, "",
         f"devhost: cannot load the extension {missing}: Windows error 126 (Module not found)\n"),
    ]


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(argv[1])
    os.chdir(dt.ROOT)
    check = dt.Checker()
    check.expect_all(cases(os.path.relpath(build)))
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

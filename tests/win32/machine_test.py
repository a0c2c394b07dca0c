#!/usr/bin/env python3
"""devhost's check of the machine state across each call, under Wine.

Usage: machine_test.py BUILD_DIR

Every function of the machine fixture under both calling conventions of the
service library and both stack alignments: the two that leave the machine as
they found it print their result, each other one ends devhost with its
breaches and status 1. Then a breach that shows only in devhost's threads.
"""
import os
import sys

import devhost_test as dt

BREACHES = [
    ("ClobbersEbx", "ClobbersEbx() did not preserve ebx (0xbbbbbbbb before, 0x00000000 after)"),
    ("ClobbersEsi", "ClobbersEsi() did not preserve esi (0x55555555 before, 0x12345678 after)"),
    ("ClobbersEdi", "ClobbersEdi() did not preserve edi (0xdddddddd before, 0x22222222 after)"),
    ("ClobbersEbp", "ClobbersEbp() did not preserve ebp (0xeeeeeeee before, 0x00000000 after)"),
    ("ClobbersEbpAndStack", "ClobbersEbpAndStack() moved the stack pointer by +4 bytes across its call",
     "ClobbersEbpAndStack() did not preserve ebp (0xeeeeeeee before, 0x00000000 after)"),
    ("LeavesDirectionFlag", "LeavesDirectionFlag() left the direction flag set"),
    ("LeavesX87Value", "LeavesX87Value() left 1 value on the x87 register stack"),
    # devhost's C run-time starts it with 0x037f: all masked, extended precision.
    ("ChangesX87ControlWord", "ChangesX87ControlWord() changed the x87 control word from 0x037f to 0x007f"),
    ("ChangesMxcsr", "ChangesMxcsr() changed MXCSR from 0x1f80 to 0x9f80"),
]


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(argv[1])
    os.chdir(dt.ROOT)
    fixture = os.path.join(os.path.relpath(build), "devhost", "fixtures", "fixture_machine.dll")
    cases = []
    for convention in ("stdcall", "cdecl"):
        for align in ("16", "4"):
            options = ["--convention", convention, "--stack-align", align]
            where = f" ({convention}, stack aligned to {align})"
            cases.append(("behaves" + where, [fixture, *options, "Behaves()"], 0, "Behaves() = 0\n", ""))
            cases.append(("arithmetic leaves exception flags, no breach" + where,
                          [fixture, *options, "InexactArithmetic()"], 0, "InexactArithmetic() = 0.3333333333333333\n",
                          ""))
            for function, *breaches in BREACHES:
                cases.append((function + where, [fixture, *options, function + "()"], 1, "",
                              "".join(f"contract violation: {breach}\n" for breach in breaches)))
    cases.append(("behaves in threads", [fixture, "--threads", "4", "Behaves()"], 0,
                  "Behaves() = 0\n4 threads x 10000 rounds of every call: every result as in one thread\n", ""))
    cases.append(("a breach in a thread", [fixture, "--threads", "1", "ClobbersEbxLater()"], 1,
                  "ClobbersEbxLater() = 0\n",
                  "contract violation: in thread 1 of 1: "
                  "ClobbersEbxLater() did not preserve ebx (0xbbbbbbbb before, 0x00000000 after)\n"))
    check = dt.Checker()
    check.expect_all(cases)
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

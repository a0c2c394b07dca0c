#!/usr/bin/env python3
"""devhost's check of the machine state across each call, under Wine.

Usage: machine_test.py BUILD_DIR

Every function of the machine fixture under both calling conventions of the
service library and both stack alignments: the two that leave the machine as
they found it print their result, each other one ends devhost with its
breaches and status 1. Then extensions that call the operations directly,
built for either convention; the machine held to each --fpu state; threads
that end early; and breaches that show only in devhost's threads or in its
benchmark.
"""
import os
import re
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
    # The stand-in clears the flag for its own code, so its record stays
    # whole. Each calls Behaves, where the host call is, which this build
    # without debug information names by its export.
    ("CallsWithDirectionFlag", ("CallsWithDirectionFlag() called SetNumericResult with the direction flag set",
                                "Behaves")),
    # The stand-in saves the x87 unit and empties it for its own code.
    ("CallsWithX87StackFull", ("CallsWithX87StackFull() called SetNumericResult with 8 values on the x87 register "
                               "stack", "Behaves")),
]

NO_DEBUG_INFORMATION = f"  fixture_machine.dll {dt.NO_DEBUG_INFORMATION}\n"


def breach_lines(breaches):
    """stderr of `breaches`: each a line, or (line, EXPORT) for a host call's,
    which ends with the nearest export before its call site and its offset,
    and then the line on how to get more; a pattern when there is one."""
    if all(isinstance(breach, str) for breach in breaches):
        return "".join(f"contract violation: {breach}\n" for breach in breaches)
    pattern = ""
    for breach in breaches:
        line, export = breach if isinstance(breach, tuple) else (breach, None)
        pattern += re.escape(f"contract violation: {line}")
        pattern += f", at {export}\\+0x[0-9a-f]+\n" + re.escape(NO_DEBUG_INFORMATION) if export else "\n"
    return re.compile(pattern)

FIX = ("; include hostkit.h and link libhostkit.a (MinGW) or hostkit.lib (MSVC), whose shims work under either "
       "convention (--convention {0} only checks it against a host whose operations are __{0})")


def to_cdecl(call, size, op):
    """The line of code built for __cdecl under the __stdcall stand-in."""
    return (f"{call} calls the service library's operations as __cdecl, but this stand-in's are __stdcall: it pushed "
            f"{size} bytes of arguments for {op} and popped them itself, though __stdcall operations pop their own "
            f"arguments, so its stack pointer was {size} bytes too high after the call" + FIX.format("cdecl"))


def to_stdcall(call, size, op):
    """The line of code built for __stdcall under the __cdecl stand-in."""
    return (f"{call} calls the service library's operations as __stdcall, but this stand-in's are __cdecl: it pushed "
            f"{size} bytes of arguments for {op} and expected the operation to pop them, but __cdecl operations leave "
            f"that to the caller, so its stack pointer was {size} bytes too low after the call" + FIX.format("stdcall"))


def returned_cdecl(call, size, calls):
    """The line of code built for __cdecl under the __stdcall stand-in, read at its return."""
    return (f"{call} calls the service library's operations as __cdecl, but this stand-in's are __stdcall: it pushed "
            f"{size} bytes of arguments for its {calls} host call and popped them itself, though __stdcall operations "
            f"pop their own arguments, so its stack pointer was {size} bytes too high when it returned" +
            FIX.format("cdecl"))


def returned_stdcall(call, size, calls):
    """The line of code built for __stdcall under the __cdecl stand-in, read at its return."""
    return (f"{call} calls the service library's operations as __stdcall, but this stand-in's are __cdecl: it pushed "
            f"{size} bytes of arguments for its {calls} host call and expected the operation to pop them, but __cdecl "
            f"operations leave that to the caller, so its stack pointer was {size} bytes too low when it returned" +
            FIX.format("stdcall"))


SECONDS = "Seconds(3725)"
DAYS = "Days(2026-01-01, 2026-01-02T12:00:00)"


def direct_cases(clang):
    """(fixture, stand-in's convention, the lines of stderr, a violation's
    text or a pattern of its whole line; none for a run that passes): built
    for one convention at -O2 or -O0, run under both stand-ins. The mismatch
    is each call's one line, before anything that follows from it. Code
    built for __stdcall returns to a wrong address under the __cdecl
    stand-in and crashes, which ends the run, except where GCC's -O0 code
    keeps its stack pointer in its frame pointer; the crash is not
    reported, as it follows from the mismatch."""
    seconds_stdcall = to_stdcall(SECONDS, 4, "GetNumericArg")
    both_cdecl = [to_cdecl(SECONDS, 4, "GetNumericArg"), to_cdecl(DAYS, 8, "GetDateArg")]
    # clang's -O0 code for Days crashes after its first host call, before a
    # second one could show the stack pointer moved; the crash is placed by
    # the nearest export, with the line on how to get more.
    module = "fixture_direct_cdecl_O0.dll"
    days_crashes = [re.compile(re.escape(f"contract violation: {DAYS} crashed with exception 0xc0000005 (access "
                                         f"violation) at {module}+") +
                               "0x[0-9a-f]+, reading address 0x[0-9a-f]{8}, in Days\\+0x[0-9a-f]+"),
                    re.compile(re.escape(f"  {module} {dt.NO_DEBUG_INFORMATION}"))]
    return [
        ("stdcall_O2", "stdcall", []),
        ("stdcall_O0", "stdcall", []),
        ("cdecl_O2", "cdecl", []),
        ("cdecl_O0", "cdecl", []),
        ("stdcall_O0", "cdecl", [seconds_stdcall] if clang else [seconds_stdcall, to_stdcall(DAYS, 8, "GetDateArg")]),
        ("cdecl_O0", "stdcall", [both_cdecl[0], *days_crashes] if clang else both_cdecl),
        ("stdcall_O2", "cdecl", [seconds_stdcall]),
        ("cdecl_O2", "stdcall", both_cdecl),
    ]


CONSTANT = "Constant()"


def constant_cases(clang):
    """(fixture, stand-in's convention, the one line of stderr or None for a
    run that passes) for Constant(), whose single host call only the stack
    pointer at its return can tell: code built for __cdecl returns to devhost
    with it moved, code built for __stdcall crashes as it returns, and GCC's
    -O0 code puts it back from its frame pointer."""
    stdcall = returned_stdcall(CONSTANT, 8, 1)
    cdecl = returned_cdecl(CONSTANT, 8, 1)
    return [
        ("stdcall_O2", "stdcall", None),
        ("cdecl_O2", "cdecl", None),
        ("stdcall_O0", "cdecl", stdcall if clang else None),
        ("cdecl_O0", "stdcall", cdecl if clang else None),
        ("stdcall_O2", "cdecl", stdcall),
        ("cdecl_O2", "stdcall", cdecl),
    ]


# Under each --fpu state: a function that resets the x87 unit breaks only
# the states other than its power-on one; an exception flag left set is
# pending only where the state unmasks it.
FPU = [
    ("default", "ResetsTheX87Unit", []),
    ("delphi", "ResetsTheX87Unit", ["ResetsTheX87Unit() changed the x87 control word from 0x1372 to 0x037f"]),
    ("direct3d", "ResetsTheX87Unit", ["ResetsTheX87Unit() changed the x87 control word from 0x007f to 0x037f"]),
    ("x87=0x027f,mxcsr=0x1f80", "ResetsTheX87Unit",
     ["ResetsTheX87Unit() changed the x87 control word from 0x027f to 0x037f"]),
    ("default", "LeavesX87ExceptionPending", []),
    # Its condition codes, C3 and C0, are the stand-in's look at an empty register stack.
    ("delphi", "LeavesX87ExceptionPending",
     ["LeavesX87ExceptionPending() left an unmasked x87 exception pending (status word 0xc184)"]),
    ("x87=0x037f,mxcsr=0x1fc0", "ChangesMxcsr", ["ChangesMxcsr() changed MXCSR from 0x1fc0 to 0x9fc0"]),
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
                cases.append((function + where, [fixture, *options, function + "()"], 1, "", breach_lines(breaches)))
    for fpu, function, violations in FPU:
        cases.append((f"{function} under --fpu {fpu}", [fixture, "--fpu", fpu, function + "()"], 1 if violations else 0,
                      "" if violations else f"{function}() = 0\n",
                      "".join(f"contract violation: {line}\n" for line in violations)))
    cases.append(("threads that end early", [fixture, "--threads", "2", "EndsItsThreadLater()"], 1,
                  "EndsItsThreadLater() = 0\n",
                  "".join(f"contract violation: in thread {t} of 2: the thread ended during EndsItsThreadLater(), "
                          "after 0 of 10000 rounds\n" for t in (1, 2))))
    cases.append(("a breach in a benchmarked evaluation", [fixture, "--bench", "100", "ClobbersEbxLater()"], 1,
                  "ClobbersEbxLater() = 0\n",
                  "contract violation: ClobbersEbxLater() when benchmarked, in evaluation 1 of a batch, "
                  "did not preserve ebx (0xbbbbbbbb before, 0x00000000 after)\n"))
    # MXCSR is read after each batch: a change then is looked for again one
    # evaluation at a time, which names it when it repeats.
    cases.append(("a breach seen after a benchmarked batch", [fixture, "--bench", "100", "ChangesMxcsrLater()"], 1,
                  "ChangesMxcsrLater() = 0\n",
                  "contract violation: ChangesMxcsrLater() when benchmarked, in evaluation 1 of a batch, "
                  "changed MXCSR from 0x1f80 to 0x9f80\n"))
    cases.append(("a breach seen after a benchmarked batch, once", [fixture, "--bench", "100", "ChangesMxcsrOnce()"],
                  1, "ChangesMxcsrOnce() = 0\n",
                  "contract violation: ChangesMxcsrOnce() when benchmarked, in a batch of 100 evaluations, "
                  "changed MXCSR from 0x1f80 to 0x9f80\n"))
    cases.append(("behaves in threads", [fixture, "--threads", "4", "Behaves()"], 0,
                  "Behaves() = 0\n4 threads x 10000 rounds of every call: every result as in one thread\n", ""))
    cases.append(("a breach in a thread", [fixture, "--threads", "1", "ClobbersEbxLater()"], 1,
                  "ClobbersEbxLater() = 0\n",
                  "contract violation: in thread 1 of 1: "
                  "ClobbersEbxLater() did not preserve ebx (0xbbbbbbbb before, 0x00000000 after)\n"))
    check = dt.Checker()
    check.expect_all(cases)
    for fixture_name, convention, violations in direct_cases("clang" in os.path.basename(build)):
        direct = os.path.join(os.path.relpath(build), "devhost", "fixtures", f"fixture_direct_{fixture_name}.dll")
        got = dt.devhost(direct, "--convention", convention, SECONDS, DAYS)
        if violations:
            expected = (1, "", [f"contract violation: {line}" if isinstance(line, str) else line
                                for line in violations])
            status, stdout, stderr = got
            lines = stderr.split("\n")
            ok = ((status, stdout) == expected[:2] and lines[-1] == "" and len(lines) - 1 == len(expected[2]) and
                  all(line == want if isinstance(want, str) else want.fullmatch(line)
                      for line, want in zip(lines, expected[2])))
        else:
            expected = (0, f'{SECONDS} = "3725"\n{DAYS} = 1.5\n', "")
            ok = got == expected
        if ok:
            check.passed += 1
        else:
            check.failures += 1
            print(f"FAIL direct imports built {fixture_name}, {convention} stand-in: expected {expected!r}, "
                  f"got {got!r}")
    for fixture_name, convention, violation in constant_cases("clang" in os.path.basename(build)):
        direct = os.path.join(os.path.relpath(build), "devhost", "fixtures", f"fixture_direct_{fixture_name}.dll")
        got = dt.devhost(direct, "--convention", convention, CONSTANT)
        expected = (1, "", f"contract violation: {violation}\n") if violation else (0, f"{CONSTANT} = 2.5\n", "")
        check.holds(f"Constant() built {fixture_name}, {convention} stand-in", got == expected,
                    f"expected {expected!r}, got {got!r}")
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""The places devhost's reports name, under Wine.

Usage: located_test.py BUILD_DIR COMPILER

One extension (devhost/fixture/located.cpp) whose faults lie in helpers
below its entry points, built by MinGW with DWARF 4 and by clang-cl with a
PDB: a null pointer read in a helper called through an inlined one, a call
that never returns, a return address written over, a wild pointer passed to
an operation, a second result and a fetch past the arguments each name the
function, file and line on the report's line, and the call stack below it,
frame by frame, down to devhost's call: the breaches' as the stand-in kept
it at the call. A hang's host calls are printed without --trace. Without
debug information that devhost can read (none, DWARF 5, a PDB not found)
each of the six names the nearest export and its offset and says how to
get more; without dbghelp.dll, that it could not read the symbols. The
MinGW builds are held to this when GCC (COMPILER "GNU") built them. Built
by clang (COMPILER "Clang"), the fixture's CodeView in the PDB lld writes
names the same frames, and of its DWARF 4, of which Wine 8's dbghelp reads
the functions but not the lines, the report says so and how to get more.
"""
import os
import re
import shutil
import sys
import tempfile

import check_dll
import devhost_test as dt

SOURCE = os.path.join(dt.ROOT, "devhost", "fixture", "located.cpp")


def line_of(comment):
    """The line of located.cpp that ends with `// comment`."""
    with open(SOURCE) as f:
        lines = [n for n, text in enumerate(f, 1) if text.rstrip().endswith(f"// {comment}")]
    assert len(lines) == 1, comment
    return lines[0]


def at(function, comment):
    return re.escape(f"{function} (located.cpp:{line_of(comment)})")


OFFSET = "0x[0-9a-f]+"


def frame(index, place, module, offset=OFFSET, inlined=False):
    """The pattern of stack line `index`: `place` (a pattern) at `offset` in `module`."""
    return f"  #{index} {place} {re.escape(module)}\\+{offset}{', inlined' if inlined else ''}\n"


def located_cases(fixtures, build, helper):
    """The six faults of the build `build`, whose helpers dbghelp names
    `helper`+name: the PDB qualifies those in the anonymous namespace."""
    dll = f"{fixtures}/fixture_located_{build}.dll"
    module = os.path.basename(dll)
    crash = r"contract violation: {call} crashed with exception 0xc0000005 \(access violation\) at "
    null_at = at(helper + "read_deep", "reads near null")
    spin_at = at(helper + "spin", "spins")
    smash_at = at("SmashesReturn", "calls smash_caller")
    fetch_at = at(helper + "fetch_into", "passes a wild pointer")
    second_at = at(helper + "second_result", "sets a second result")
    again_at = at(helper + "fetch_again", "fetches past the arguments")
    return [
        (f"{build}: a null pointer read in a helper below an inlined one", [dll, "NullInHelper()"], 1, "",
         re.compile(crash.format(call=r"NullInHelper\(\)") +
                    f"{re.escape(module)}\\+(?P<at>{OFFSET}), reading address 0x00000001, in {null_at}\n" +
                    frame(0, null_at, module, "(?P=at)") +
                    frame(1, at("read_through", "calls read_deep"), module, inlined=True) +
                    frame(2, at("NullInHelper", "calls read_through"), module))),
        (f"{build}: a call that never returns, stopped where it spins, its host calls printed",
         [dll, "--timeout", "1", "LoopsInHelper(date(1,5))"], 1, "  GetDateArg -> date(1,5) (1970-01-01T00:00:05)\n",
         re.compile(r"contract violation: LoopsInHelper\(date\(1,5\)\) did not return within 1 s, in " +
                    f"{spin_at}\n" + frame(0, spin_at, module) + frame(1, at("LoopsInHelper", "calls spin"), module))),
        (f"{build}: a return address written over", [dll, "SmashesReturn()"], 1, "",
         re.compile(crash.format(call=r"SmashesReturn\(\)") +
                    "0x0badc0de, outside any module, executing address 0x0badc0de: a return address or function "
                    "pointer was likely overwritten, as by a buffer overrun; the last whole frame on the stack "
                    f"returns to {smash_at}\n"
                    "  #0 0x0badc0de, outside any module\n" + frame(1, smash_at, module))),
        (f"{build}: a wild pointer passed to an operation", [dll, "WildPointer(date(1,5))"], 1, "",
         re.compile(r"contract violation: WildPointer\(date\(1,5\)\): GetDateArg was given 0x00000010 as its "
                    r"argument 1 \(first\), which cannot be written, by " + f"{fetch_at}\n" +
                    frame(0, "GetDateArg", "HOSTKIT.dll") + frame(1, fetch_at, module) +
                    frame(2, at("WildPointer", "calls fetch_into"), module))),
        (f"{build}: a second result, at its call, with the stack the call was made on", [dll, "TwoResults()"], 1, "",
         re.compile(r"contract violation: TwoResults\(\) made a second result call \(SetNumericResult\); it makes "
                    f"exactly one, at {second_at}\n" + frame(0, second_at, module) +
                    frame(1, at("TwoResults", "calls second_result"), module))),
        (f"{build}: a fetch past the arguments, at its call, with its stack", [dll, "FetchesTwice(date(1,5))"], 1, "",
         re.compile(r"contract violation: FetchesTwice\(date\(1,5\)\) fetched argument 2 with GetDateArg, but it "
                    f"declares 1 argument, at {again_at}\n" + frame(0, again_at, module) +
                    frame(1, at("FetchesTwice", "calls fetch_again"), module))),
    ]


def unread_cases(fixtures, scratch, gcc):
    """Builds whose debug information devhost cannot read: the nearest
    export and its offset, and one line on how to get more."""
    cases = []
    more = " for functions, files and lines\n"
    hints = {
        "none": dt.NO_DEBUG_INFORMATION.removesuffix(more.rstrip("\n")),
        "dwarf5": "has DWARF 5 debug information, which dbghelp does not read: build it with -gdwarf-4 (MinGW GCC) or "
                  "-g -gcodeview -fuse-ld=lld -Wl,--pdb= (clang)",
    } if gcc else {
        # clang's DWARF 4, of which dbghelp reads the functions but no line.
        "dwarf4": "has DWARF of which dbghelp reads no lines, as clang writes it: build it with -g -gcodeview "
                  "-fuse-ld=lld -Wl,--pdb= (clang)",
    }
    for build, hint in hints.items():
        dll = f"{fixtures}/fixture_located_{build}.dll"
        module = os.path.basename(dll)
        cases.append((f"{build}: the nearest export and how to get more", [dll, "NullInEntry()"], 1, "",
                      re.compile(r"contract violation: NullInEntry\(\) crashed with exception 0xc0000005 \(access "
                                 f"violation\\) at {re.escape(module)}\\+(?P<at>{OFFSET}), reading address 0x00000001, "
                                 f"in NullInEntry\\+(?P<offset>{OFFSET})\n  {re.escape(module + ' ' + hint + more)}")))
    # The PDB is looked for beside the DLL, and the DLL names it without a folder.
    alone = shutil.copy(f"{fixtures}/fixture_located_pdb.dll", scratch)
    cases.append(("pdb: a PDB not found", [alone, "NullInEntry()"], 1, "",
                  re.compile(r"contract violation: NullInEntry\(\) crashed with exception 0xc0000005 \(access "
                             f"violation\\) at fixture_located_pdb\\.dll\\+(?P<at>{OFFSET}), reading address "
                             f"0x00000001, in NullInEntry\\+(?P<offset>{OFFSET})\n  " +
                             re.escape("the PDB of fixture_located_pdb.dll was not found beside it or where it was "
                                       "linked: put it beside the DLL" + more))))
    if not gcc:
        return cases
    return cases + unnamed_cases(fixtures, hints["none"] + more)


def unnamed_cases(fixtures, hint):
    """The six faults without debug information: each names the nearest
    export before the innermost frame that has one, and its offset, and says
    how to get more; the frames are left out."""
    dll = f"{fixtures}/fixture_located_none.dll"
    module = os.path.basename(dll)
    with open(dll, "rb") as f:
        exports = "|".join(check_dll.Image(f.read()).exports())
    export = f"(?:{exports})\\+{OFFSET}"
    end = f"\n  {re.escape(module + ' ' + hint)}"
    crash = r"contract violation: {call} crashed with exception 0xc0000005 \(access violation\) at "
    return [
        ("none: a null pointer read in a helper", [dll, "NullInHelper()"], 1, "",
         re.compile(crash.format(call=r"NullInHelper\(\)") +
                    f"{re.escape(module)}\\+{OFFSET}, reading address 0x00000001, in NullInHelper\\+{OFFSET}{end}")),
        ("none: a call that never returns", [dll, "--timeout", "1", "LoopsInHelper(date(1,5))"], 1,
         "  GetDateArg -> date(1,5) (1970-01-01T00:00:05)\n",
         re.compile(r"contract violation: LoopsInHelper\(date\(1,5\)\) did not return within 1 s, in "
                    f"LoopsInHelper\\+{OFFSET}{end}")),
        ("none: a return address written over", [dll, "SmashesReturn()"], 1, "",
         re.compile(crash.format(call=r"SmashesReturn\(\)") +
                    "0x0badc0de, outside any module, executing address 0x0badc0de: a return address or function "
                    "pointer was likely overwritten, as by a buffer overrun; the last whole frame on the stack "
                    f"returns to SmashesReturn\\+{OFFSET}{end}")),
        ("none: a wild pointer passed to an operation", [dll, "WildPointer(date(1,5))"], 1, "",
         re.compile(r"contract violation: WildPointer\(date\(1,5\)\): GetDateArg was given 0x00000010 as its "
                    f"argument 1 \\(first\\), which cannot be written, by {export}{end}")),
        ("none: a second result", [dll, "TwoResults()"], 1, "",
         re.compile(r"contract violation: TwoResults\(\) made a second result call \(SetNumericResult\); it makes "
                    f"exactly one, at {export}{end}")),
        ("none: a fetch past the arguments", [dll, "FetchesTwice(date(1,5))"], 1, "",
         re.compile(r"contract violation: FetchesTwice\(date\(1,5\)\) fetched argument 2 with GetDateArg, but it "
                    f"declares 1 argument, at {export}{end}")),
    ]


def without_dbghelp(check, fixtures):
    """devhost.exe run by Wine straight, with dbghelp.dll disabled: a crash
    names the nearest export and says the symbols could not be read, and
    so does a breach, of its call site."""
    dll = f"{fixtures}/fixture_located_dwarf4.dll"
    run = ["bash", "-c", 'source tools/wine-env && WINEDLLOVERRIDES="$WINEDLLOVERRIDES;dbghelp=d" exec wine "$@"',
           "wine", os.environ["DEVHOST_EXE"], dll]
    unread = "  dbghelp\\.dll could not read the symbols of fixture_located_dwarf4\\.dll\n"
    for what, call, pattern in [
        ("a crash", "NullInEntry()",
         r"contract violation: NullInEntry\(\) crashed with exception 0xc0000005 \(access violation\) at "
         f"fixture_located_dwarf4\\.dll\\+{OFFSET}, reading address 0x00000001, in NullInEntry\\+{OFFSET}\n"),
        ("a second result", "TwoResults()",
         r"contract violation: TwoResults\(\) made a second result call \(SetNumericResult\); it makes exactly one, "
         f"at [A-Za-z]+\\+{OFFSET}\n"),
    ]:
        status, stdout, stderr = dt.captured(run + [call])
        check.holds(f"without dbghelp: {what}",
                    (status, stdout) == (1, "") and re.fullmatch(pattern + unread, stderr) is not None,
                    f"status {status}, stdout {stdout!r}, stderr {stderr!r}")


def export_offsets_hold(check, cases):
    """Each "in EXPORT+OFFSET" is the crash's offset from that export."""
    for what, args, _, _, pattern in cases:
        if not isinstance(pattern, re.Pattern) or "offset" not in pattern.groupindex:
            continue
        _, _, stderr = dt.devhost(*args)
        match = pattern.fullmatch(stderr)
        if match is None:
            continue  # expect_all has reported it
        with open(args[0], "rb") as f:
            export = check_dll.Image(f.read()).exports()["NullInEntry"]
        check.holds(f"{what}: the export's offset", int(match["at"], 16) - export == int(match["offset"], 16),
                    f"{match['at']} is not NullInEntry at {export:#x} + {match['offset']}")


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    build = os.path.abspath(argv[1])
    gcc = argv[2] == "GNU"
    os.chdir(dt.ROOT)
    fixtures = f"{os.path.relpath(build)}/devhost/fixtures"
    check = dt.Checker()
    # clang for MinGW writes lines dbghelp reads as CodeView, in a PDB beside the DLL.
    check.expect_all((located_cases(fixtures, "dwarf4", "") if gcc else
                      located_cases(fixtures, "codeview", "`anonymous namespace'::")) +
                     located_cases(fixtures, "pdb", "`anonymous namespace'::"))
    with tempfile.TemporaryDirectory() as scratch:
        unread = unread_cases(fixtures, scratch, gcc)
        check.expect_all(unread)
        export_offsets_hold(check, unread)
    if gcc:
        without_dbghelp(check, fixtures)
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

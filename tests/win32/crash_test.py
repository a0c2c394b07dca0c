#!/usr/bin/env python3
"""devhost's crash reporter and watchdog under Wine.

Usage: crash_test.py BUILD_DIR

Every way an extension can break the process, in every phase (its DllMain
at load, OnInit, a call, a thread under --threads, a benchmark), must end
devhost with exactly one "contract violation: ..." line naming what ran, and
where it crashed, and status 1: a crash, a call that never returns, ExitProcess,
ExitThread and TerminateProcess, whatever the extension did to the exception
handler chain or the process's unhandled-exception filter. What the place
says is read: a jump through an overwritten return address, an SSE
exception's kind, and a pointer the stand-in was handed and could not use,
named with its operation, its argument and the extension's call. A DLL that cannot
be loaded for want of a dependency stays a misuse. Then tools/devhost ended
by a signal, in a call that never returns: devhost.exe ends with it, and
no status file or its folder is left behind; and a devhost.exe that hangs (stopped, so
that its watchdog falls silent) is killed by tools/devhost with one line.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile

import check_dll
import devhost_test as dt


def export_offsets(path):
    """Each exported name of the DLL at `path` and its offset in the image."""
    with open(path, "rb") as f:
        return check_dll.Image(f.read()).exports()


def cases(build):
    fixtures = f"{build}/devhost/fixtures"
    crashes = f"{fixtures}/fixture_crashes.dll"
    throws = f"{fixtures}/fixture_throws.dll"
    oninit_crashes = f"{fixtures}/fixture_oninit_crashes.dll"
    offset = export_offsets(crashes)

    def violated(what, args, line, stdout=""):
        return (what, args, 1, stdout, f"contract violation: {line}\n")

    def violated_like(what, args, pattern, stdout=""):
        return (what, args, 1, stdout, re.compile(f"contract violation: {pattern}\n"))

    def at_load(fault):
        return f"the DllMain of {fixtures}/fixture_{fault}.dll at load"

    def at(function):
        return f"at fixture_crashes.dll+{offset[function]:#x}"

    def after(function, bytes_in):
        """The place `bytes_in` bytes into the export `function`."""
        return f"fixture_crashes.dll+{offset[function] + bytes_in:#x}"

    def hint(dll):
        """The line after a report in a DLL without debug information."""
        return f"\n  {os.path.basename(dll)} {dt.NO_DEBUG_INFORMATION}"

    def in_export(function):
        """The end of the line of a fault at `function`'s export, and the line after."""
        return f", in {function}{hint(crashes)}"

    # Somewhere after the nearest export, which may be another function's.
    nearest = r", in \w+(\+0x[0-9a-f]+)?" + re.escape(hint(crashes))
    somewhere = r"at fixture_crashes\.dll\+0x[0-9a-f]+"
    writing_null = r"\(access violation\) " + somewhere + ", writing address 0x00000000" + nearest
    missing = f"{fixtures}/fixture_missing_dependency.dll"
    missing_two = f"{fixtures}/fixture_missing_dependencies.dll"
    return [
        violated("reading a null pointer", [crashes, "ReadsNull()"],
                 f"ReadsNull() crashed with exception 0xc0000005 (access violation) {at('ReadsNull')}, "
                 f"reading address 0x00000000{in_export('ReadsNull')}"),
        violated("writing a null pointer", [crashes, "WritesNull()"],
                 f"WritesNull() crashed with exception 0xc0000005 (access violation) {at('WritesNull')}, "
                 f"writing address 0x00000000{in_export('WritesNull')}"),
        violated("calling a null pointer", [crashes, "ExecutesNull()"],
                 "ExecutesNull() crashed with exception 0xc0000005 (access violation) at 0x00000000, outside any "
                 "module, executing address 0x00000000"),
        # A jump to an address that reads as text or lies in no module: an
        # overwritten return address or function pointer, with the frame
        # above it that is still whole, placed by its export.
        violated("a return address overwritten with text", [crashes, "SmashesItsReturn()"],
                 "SmashesItsReturn() crashed with exception 0xc0000005 (access violation) at 0x4d4d4d4d, outside any "
                 "module, executing address 0x4d4d4d4d, which reads as the text \"MMMM\": a return address or "
                 "function pointer was likely overwritten, as by a buffer overrun; the last whole frame on the stack "
                 f"returns to SmashesItsReturn+0x5{hint(crashes)}"),
        violated("a call into no module", [crashes, "CallsNoModule()"],
                 "CallsNoModule() crashed with exception 0xc0000005 (access violation) at 0x8badf00c, outside any "
                 "module, executing address 0x8badf00c: a return address or function pointer was likely "
                 f"overwritten, as by a buffer overrun; the last whole frame on the stack returns to "
                 f"CallsNoModule+0x7{hint(crashes)}"),
        violated("an SSE exception", [crashes, "SseDividesByZero()"],
                 "SseDividesByZero() crashed with exception 0xc00002b5 (SSE floating-point division by zero) at "
                 f"{after('SseDividesByZero', 24)}, in SseDividesByZero+0x18{hint(crashes)}"),
        # A pointer the stand-in cannot use: the operation, the argument and
        # the extension's call, not a crash in the stand-in.
        violated("a wild pointer to GetNumericArg", [crashes, "WildNumericPointer(1)"],
                 "WildNumericPointer(1): GetNumericArg was given 0x00000010, which cannot be written, by "
                 f"WildNumericPointer+0x7{hint(crashes)}"),
        violated("a wild pointer to GetNumericArg, __cdecl", [crashes, "--convention", "cdecl", "WildNumericPointer(1)"],
                 "WildNumericPointer(1): GetNumericArg was given 0x00000010, which cannot be written, by "
                 f"WildNumericPointer+0x7{hint(crashes)}"),
        violated("a wild second pointer to GetDateArg", [crashes, "WildDatePointer(2026-01-01)"],
                 "WildDatePointer(2026-01-01): GetDateArg was given 0x00000020 as its argument 2 (second), which "
                 f"cannot be written, by WildDatePointer+0xc{hint(crashes)}"),
        violated_like("a text that runs into memory that cannot be read", [crashes, "UnendedText()"],
                      r"UnendedText\(\): SetStringResult was given 0x[0-9a-f]{5}ffc, a text that runs into memory "
                      r"that cannot be read at 0x[0-9a-f]{5}000, by UnendedText\+0x[0-9a-f]+" +
                      re.escape(hint(crashes))),
        ("an aligned SSE access on an aligned stack", [crashes, "MisalignedSse()"], 0, "MisalignedSse() = 0\n", ""),
        violated_like("an aligned SSE access under --stack-align 4", [crashes, "--stack-align", "4", "MisalignedSse()"],
                      re.escape(f"MisalignedSse() crashed with exception 0xc0000005 (access violation) "
                                f"{at('MisalignedSse')}, an SSE access to ") +
                      "0x[0-9a-f]{8}" +
                      re.escape(" that is not 16-byte aligned: the extension assumes a stack aligned to 16 bytes, "
                                "and --stack-align 4 gives it one aligned to 4" + in_export("MisalignedSse"))),
        violated_like("access violation in C", [crashes, "AccessViolation()"],
                      r"AccessViolation\(\) crashed with exception 0xc0000005 " + writing_null),
        violated_like("the trace of a call that crashed, before its report",
                      [crashes, "--trace", "CrashesAfterFetching(42)"],
                      r"CrashesAfterFetching\(42\) crashed with exception 0xc0000005 " + writing_null,
                      stdout='  GetNumericArg -> 42\n  SetStringResult("fetched")\n'),
        violated_like("stack overflow, small frames", [crashes, "SmallFramesOverflow()"],
                      r"SmallFramesOverflow\(\) crashed with exception 0xc00000fd \(stack overflow\) " + somewhere +
                      nearest),
        violated_like("stack overflow, large frames", [crashes, "LargeFramesOverflow()"],
                      r"LargeFramesOverflow\(\) crashed with exception 0xc00000fd \(stack overflow\) " + somewhere +
                      nearest),
        # With the heap held, dbghelp cannot read the symbols: the line is reported without them.
        violated_like("crash with the heap locked", [crashes, "CrashesHoldingTheHeap()"],
                      r"CrashesHoldingTheHeap\(\) crashed with exception 0xc0000005 \(access violation\) " +
                      somewhere + ", writing address 0x00000000"),
        # CrashesInThreads behaves in the main thread, which ends with NoOp,
        # then crashes in all four threads at once: one line, naming what the
        # crashing thread ran.
        violated_like("crash in threads", [crashes, "CrashesInThreads()", "NoOp()", "--threads", "4"],
                      r"CrashesInThreads\(\) crashed with exception 0xc0000005 " + writing_null,
                      stdout="CrashesInThreads() = 0\nNoOp() = 0\n"),
        # The exception handler chain on fs:[0].
        violated("an exception record left behind", [crashes, "LeavesSehRecord()"],
                 "LeavesSehRecord() left fs:[0], the head of the thread's exception handler chain, other than it "
                 "found it"),
        ("a record left behind, then a crash in the next call", [crashes, "LeavesSehRecord()", "WritesNull()"], 1, "",
         "contract violation: LeavesSehRecord() left fs:[0], the head of the thread's exception handler chain, other "
         f"than it found it\ncontract violation: WritesNull() crashed with exception 0xc0000005 (access violation) "
         f"{at('WritesNull')}, writing address 0x00000000{in_export('WritesNull')}\n"),
        violated_like("a crash over a record whose handler is no code", [crashes, "CrashesOverBrokenChain()"],
                      r"CrashesOverBrokenChain\(\) crashed with exception 0xc0000005 " + writing_null),
        violated_like("a crash over a record of a returned frame", [crashes, "CrashesOverStaleRecord()"],
                      r"CrashesOverStaleRecord\(\) crashed with exception 0xc0000005 " + writing_null),
        # The extension's own unhandled-exception filter.
        violated("a crash after the extension's own filter", [crashes, "InstallsExceptionFilter()", "WritesNull()"],
                 f"WritesNull() crashed with exception 0xc0000005 (access violation) {at('WritesNull')}, "
                 f"writing address 0x00000000{in_export('WritesNull')}", stdout="InstallsExceptionFilter() = 0\n"),
        violated("a crash in the extension's own thread, after its own filter",
                 [crashes, "InstallsExceptionFilter()", "CrashesInOwnThread()"],
                 f"a thread devhost did not start crashed with exception 0xc0000005 (access violation) "
                 f"{at('WritesNull')}, writing address 0x00000000{in_export('WritesNull')}",
                 stdout="InstallsExceptionFilter() = 0\n"),
        # Calls that never return, in every phase.
        # Stopped where they spin: in the loop, after the nearest export.
        violated_like("a call that never returns", [crashes, "--timeout", "1", "LoopsForever()"],
                      r"LoopsForever\(\) did not return within 1 s" + nearest),
        violated_like("a call that never returns in a thread", [crashes, "--timeout", "1", "--threads", "2",
                                                                "LoopsInThreads()"],
                      r"LoopsInThreads\(\) did not return within 1 s" + nearest, stdout="LoopsInThreads() = 0\n"),
        violated_like("a call that never returns when benchmarked", [crashes, "--timeout", "1", "--bench", "1",
                                                                     "LoopsLater()"],
                      r"LoopsLater\(\) did not return within 1 s" + nearest, stdout="LoopsLater() = 0\n"),
        violated("a DllMain that waits for its thread", [f"{fixtures}/fixture_dllmain_waits.dll", "--timeout", "1",
                                                         "--list"],
                 at_load("dllmain_waits") + " did not return within 1 s"),
        violated_like("an OnInit that never returns", [f"{fixtures}/fixture_oninit_loops.dll", "--timeout", "1",
                                                       "--list"],
                      r"OnInit did not return within 1 s, in OnInit\+0x[0-9a-f]+" +
                      re.escape(hint("fixture_oninit_loops.dll"))),
        ("a DllMain that never returns at unload, not unloaded", [f"{fixtures}/fixture_detach_loops.dll",
                                                                  "--timeout", "1", "--list"], 0,
         "OnInit registered no functions\n", ""),
        violated("a DllMain that never returns at unload", [f"{fixtures}/fixture_detach_loops.dll", "--timeout", "1",
                                                            "--list", "--reload", "1"],
                 f"the DllMain of {fixtures}/fixture_detach_loops.dll at unload did not return within 1 s",
                 stdout="OnInit registered no functions\n"),
        # Ending the process or the thread.
        violated("ExitProcess in a call", [crashes, "CallsExitProcess()"], "CallsExitProcess() called ExitProcess"),
        violated("ExitThread in a call", [crashes, "CallsExitThread()"], "CallsExitThread() called ExitThread"),
        violated("ExitThread in a thread", [crashes, "--threads", "2", "NoOp()", "CallsExitThread()"],
                 "CallsExitThread() called ExitThread", stdout="NoOp() = 0\n"),
        violated("TerminateProcess in a call", [crashes, "CallsTerminateProcess()"],
                 "CallsTerminateProcess() called TerminateProcess"),
        violated("TerminateProcess in DllMain", [f"{fixtures}/fixture_dllmain_terminates.dll", "--list"],
                 at_load("dllmain_terminates") + " called TerminateProcess"),
        violated("crash in OnInit", [oninit_crashes, "--list"],
                 "OnInit crashed with exception 0xc0000005 (access violation) at fixture_oninit_crashes.dll+"
                 f"{export_offsets(oninit_crashes)['OnInit']:#x}, writing address 0x00000000, in OnInit"
                 f"{hint(oninit_crashes)}"),
        violated("ExitProcess in OnInit", [f"{fixtures}/fixture_oninit_exits.dll", "--list"],
                 "OnInit called ExitProcess"),
        violated_like("crash in DllMain", [f"{fixtures}/fixture_dllmain_crashes.dll", "--list"],
                      re.escape(at_load("dllmain_crashes")) + r" crashed with exception 0xc0000005 "
                      r"\(access violation\) at fixture_dllmain_crashes\.dll\+0x[0-9a-f]+, writing address 0x00000000"),
        violated("DllMain returns FALSE", [f"{fixtures}/fixture_dllmain_fails.dll", "--list"],
                 at_load("dllmain_fails") + " returned FALSE"),
        violated("ExitProcess in DllMain", [f"{fixtures}/fixture_dllmain_exits.dll", "--list"],
                 at_load("dllmain_exits") + " called ExitProcess"),
        # C++ exceptions, std::terminate and abort: one line, without the C++
        # run-time's own report; what the extension wrote before is kept.
        violated("a std::exception escapes", [throws, "ThrowsStdException()"],
                 "ThrowsStdException() let a C++ exception escape: std::runtime_error (what(): bad input)"),
        violated("an int escapes", [throws, "ThrowsInt()"], "ThrowsInt() let a C++ exception escape: int"),
        ("an exception escapes after the extension's own output", [throws, "PrintsThenThrows()"], 1, "",
         "parsing the argument\ncontract violation: PrintsThenThrows() let a C++ exception escape: "
         "std::runtime_error (what(): bad input)\n"),
        violated("std::terminate", [throws, "CallsTerminate()"], "CallsTerminate() called std::terminate"),
        violated("abort", [throws, "CallsAbort()"], "CallsAbort() called abort"),
        ("an exception caught where it is thrown", [throws, "CatchesItsOwn()"], 0, "CatchesItsOwn() = 1\n", ""),
        ("missing dependency", [missing, "--list"], 2, "",
         f"devhost: cannot load the extension {missing}: it imports absent_library.dll, which Windows cannot find\n"),
        ("two missing dependencies", [missing_two, "--list"], 2, "",
         f"devhost: cannot load the extension {missing_two}: it imports absent_library.dll, which Windows cannot "
         "find, and it imports absent_too.dll, which Windows cannot find\n"),
        ("a time limit of none", [crashes, "--timeout", "0", "NoOp()"], 2, "",
         'devhost: --timeout takes a whole number from 1 to 3600, not "0"\n'),
    ]


def running(token, session):
    """The processes of `session` whose command line holds every word of
    `token`: only this run's, whatever else the machine runs."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.getsid(int(pid)) != session:
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if all(word.encode() in words for word in token):
            found.append(int(pid))
    return found


ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def default_signals():
    """In the child, before exec: the ending signals as a shell that was not
    started in the background or under nohup has them, whatever this test
    inherited."""
    for number in ENDING_SIGNALS:
        signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, ENDING_SIGNALS)


def status_file_of(pid):
    """The Linux path of the status file that tools/devhost named to the
    devhost.exe of `pid`, or None once that process is gone."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            variables = f.read().split(b"\0")
    except OSError:
        return None
    for variable in variables:
        if variable.startswith(b"DEVHOST_STATUS_FILE=Z:"):
            return variable[len(b"DEVHOST_STATUS_FILE=Z:"):].decode().replace("\\", "/")
    return None


def in_a_call(crashes, token, way, send, expected, seconds=30, wrapper=dt.DEVHOST, **run_in):
    """Runs `wrapper` (tools/devhost) on NoOp() then `token`'s call, which
    never returns; once NoOp's result is out, `send(run, pids)` does `way` to
    it. Returns whether it ended within `seconds` as `expected` (status,
    stdout, stderr) says, devhost.exe and the status file's folder gone, each
    with what it saw. `run_in` goes to subprocess.Popen (cwd, env)."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        run = subprocess.Popen([wrapper, crashes, *token], stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                               start_new_session=True, preexec_fn=default_signals, **run_in)
        started = dt.until(lambda: running(token, run.pid) and os.pread(out.fileno(), 64, 0) == b"NoOp() = 0\n",
                           60)
        pids = running(token, run.pid)
        status_file = next(filter(None, map(status_file_of, pids)), None)
        send(run, pids)
        try:
            status = run.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            status = run.wait()
        out.seek(0)
        err.seek(0)
        got = (status, out.read(), err.read())
    results = [(f"{way}: status and output", started and got == expected,
                f"started {started}, expected {expected}, got {got}"),
               (f"{way}: devhost.exe ended", dt.until(lambda: not running(token, run.pid), 10),
                f"still running: {running(token, run.pid)}"),
               (f"{way}: its status file's folder removed",
                status_file is not None and dt.until(lambda: not os.path.exists(os.path.dirname(status_file)), 10),
                f"status file {status_file!r}")]
    for pid in running(token, run.pid):
        os.kill(pid, signal.SIGKILL)
    return results


def signals(check, build):
    """Ctrl-C (SIGINT to the whole process group), SIGINT, SIGTERM and SIGHUP
    to tools/devhost alone, and SIGKILL, each while devhost.exe runs a call
    that never returns: devhost.exe ends, and but for SIGKILL the run says
    "devhost: interrupted" with status 2. No way leaves its status file."""
    crashes = f"{build}/devhost/fixtures/fixture_crashes.dll"
    ways = [("Ctrl-C", lambda run, _: os.killpg(run.pid, signal.SIGINT)),
            ("SIGINT", lambda run, _: run.send_signal(signal.SIGINT)),
            ("SIGTERM", lambda run, _: run.send_signal(signal.SIGTERM)),
            ("SIGHUP", lambda run, _: run.send_signal(signal.SIGHUP)),
            ("SIGKILL", lambda run, _: run.kill())]
    for number, (way, send) in enumerate(ways):
        # A time limit of its own tells this run's devhost.exe from any other.
        token = ["--timeout", str(3000 + number), "NoOp()", "LoopsForever()"]
        expected = ((-signal.SIGKILL, "NoOp() = 0\n", "") if way == "SIGKILL" else
                    (2, "NoOp() = 0\n", "devhost: interrupted\n"))
        for result in in_a_call(crashes, token, way, send, expected):
            check.holds(*result)


def hung(check, build):
    """A devhost.exe stopped in a call (SIGSTOP), its watchdog with it: the
    run ends some seconds later, killed by tools/devhost, with one line."""
    crashes = f"{build}/devhost/fixtures/fixture_crashes.dll"

    def stop(_, pids):
        for pid in pids:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if f.read().split(b"\0")[0].endswith(b"devhost.exe"):
                    os.kill(pid, signal.SIGSTOP)

    expected = (2, "NoOp() = 0\n", "devhost: devhost.exe hung: its watchdog gave no sign of life for 10 s, so it was "
                                    "killed; its output may be cut short\n")
    for result in in_a_call(crashes, ["--timeout", "3100", "NoOp()", "LoopsForever()"], "SIGSTOP", stop, expected,
                            seconds=60):
        check.holds(*result)


def indirect_dependency(check, build):
    """A dependency that is there, on Wine's PATH, and needs one that is not: both named."""
    fixtures = os.path.abspath(f"{build}/devhost/fixtures")
    indirect = f"{build}/devhost/fixtures/fixture_indirect_dependency.dll"
    expected = (2, "", f"devhost: cannot load the extension {indirect}: it imports fixture_missing_dependency.dll, "
                       "which imports absent_library.dll, which Windows cannot find\n")
    env = dict(os.environ, WINEPATH="Z:" + fixtures.replace("/", "\\"))
    got = dt.devhost(indirect, "--list", env=env)
    check.holds("a missing dependency of a dependency", got == expected, f"got {got!r}")


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(argv[1])
    os.chdir(dt.ROOT)
    check = dt.Checker()
    check.expect_all(cases(os.path.relpath(build)))
    indirect_dependency(check, os.path.relpath(build))
    signals(check, os.path.relpath(build))
    hung(check, os.path.relpath(build))
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

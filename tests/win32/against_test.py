#!/usr/bin/env python3
"""devhost --against, two builds of an extension compared, under Wine.

Usage: against_test.py GROUP BUILD_DIR

GROUP is one of:
  fixtures  builds of one fixture, of one file name in three folders: the
            pair that differs in one result reports that result and nothing
            else, from the command line or with its line from a calls
            file; a build that breaks the contract is named in its violation
            and its crash, and the breach is a difference; functions
            registered by one build alone are differences; the same file
            named twice is refused
  builds    timefuncs.dll against its clang and clang-cl builds, each built
            from clean in a scratch folder: its calls file gives the same
            results in every build, and nothing is reported, nor over
            --explore 100000
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import devhost_test as dt

# The line after a breach placed in two_builds.dll, which has no debug information.
NO_DEBUG_INFORMATION = f"  two_builds.dll {dt.NO_DEBUG_INFORMATION}\n"


def fixtures(check, build, scratch):
    folder = os.path.join(build, "devhost", "fixtures")
    divides, reciprocal, broken = (os.path.join(folder, name, "two_builds.dll")
                                   for name in ("divides", "reciprocal", "broken"))
    timefuncs = os.path.join(build, "timefuncs.dll")
    calls = ["Days(date(1,0), date(1,5))", "Days(date(1,0), date(1,129600))", "Hours(7200)", "Zero()"]
    results = ("Days(date(1,0), date(1,5)) = 5.787037037037037e-05\n"
               "Days(date(1,0), date(1,129600)) = 1.5\nHours(7200) = 2\nZero() = 0\n")
    # A calls file's difference names its line; its expectations are this build's.
    calls_file = os.path.join(scratch, "days.calls")
    with open(calls_file, "w", encoding="utf-8") as f:
        f.write("# Days, in two builds\nDays(date(1,0), date(1,129600)) = 1.5\n\nDays(date(1,0), date(1,5)) = 0\n")
    check.expect_all([
        ("the pair's builds alike", [divides, *calls], 0, results, ""),
        ("a calls file's difference with its line", [divides, "--calls", calls_file, "--against", reciprocal], 1,
         "Days(date(1,0), date(1,129600)) = 1.5\nDays(date(1,0), date(1,5)) = 5.787037037037037e-05\n",
         f"{calls_file}:4: Days(date(1,0), date(1,5)) in {divides} gave 5.787037037037037e-05, expected 0\n"
         f"{calls_file}:4: Days(date(1,0), date(1,5)): this build 5.787037037037037e-05, {reciprocal} "
         "5.7870370370370366e-05\n2 calls: 1 passed, 1 failed\n"),
        ("the pair's one difference", [divides, "--against", reciprocal, *calls], 1, results,
         f"Days(date(1,0), date(1,5)): this build 5.787037037037037e-05, {reciprocal} 5.7870370370370366e-05\n"),
        ("the same file named twice",
         [reciprocal, "--against", os.path.join(folder, "reciprocal", ".", "two_builds.dll"), "Hours(7200)"], 2, "",
         f"devhost: cannot compare {reciprocal} with {os.path.join(folder, 'reciprocal', '.', 'two_builds.dll')}: "
         "Windows loads them as one module\n"),
        # Either build's breach is placed, by the nearest export without debug information.
        ("the other build breaks the contract", [divides, "--against", broken, "Hours(7200)"], 1,
         "Hours(7200) = 2\n",
         re.compile(re.escape(f"contract violation: Hours(7200) in {broken} made a second result call "
                              "(SetNumericResult); it makes exactly one, at Hours+") + "0x[0-9a-f]+\n" +
                    re.escape(f"{NO_DEBUG_INFORMATION}Hours(7200): this build 2, {broken} broke the contract\n"))),
        ("this build breaks the contract", [broken, "--against", divides, "Hours(7200)"], 1, "",
         re.compile(re.escape(f"contract violation: Hours(7200) in {broken} made a second result call "
                              "(SetNumericResult); it makes exactly one, at Hours+") + "0x[0-9a-f]+\n" +
                    re.escape(f"{NO_DEBUG_INFORMATION}Hours(7200): this build broke the contract, {divides} 2\n"))),
        ("the other build crashes", [divides, "--against", broken, "Hours(3600)", "Zero()", "Hours(7200)"], 1,
         "Hours(3600) = 1\nZero() = 0\n",
         re.compile(re.escape(f"contract violation: Hours(3600) in {broken} made a second result call "
                              "(SetNumericResult); it makes exactly one, at Hours+") + "0x[0-9a-f]+\n" +
                    re.escape(f"{NO_DEBUG_INFORMATION}Hours(3600): this build 1, {broken} broke the contract\n"
                              f"contract violation: Zero() in {broken} crashed with exception 0xc0000005 "
                              "(access violation) at two_builds.dll+0x") + r"[0-9a-f]+, writing address 0x00000000" +
                    re.escape(f", in Zero\n{NO_DEBUG_INFORMATION}"))),
        ("functions registered by one build alone", [timefuncs, "--against", divides, "FormatasTime(1)"], 1,
         'FormatasTime(1) = "0:00:01"\n',
         f'OnInit: this build registers "String FormatasTime(Numeric V)", {divides} does not\n'
         f'OnInit: this build registers "Numeric DateDiff(Date V1, Date V2)", {divides} does not\n'
         f'OnInit: {divides} registers "Numeric Days(Date V1, Date V2)", this build does not\n'
         f'OnInit: {divides} registers "Numeric Hours(Numeric V)", this build does not\n'
         f'OnInit: {divides} registers "Numeric Zero()", this build does not\n'),
    ])


def builds(check, build, scratch):
    timefuncs = os.path.join(build, "timefuncs.dll")
    baseline = dt.devhost(timefuncs, "--calls", dt.CALLS_FILE)
    with open(dt.CALLS_FILE, encoding="utf-8") as f:
        passed = dt.all_passed(len(dt.calls_in(f.read())))
    check.holds("the calls file in this build", baseline[0] == 0 and baseline[2] == passed, f"got {baseline!r}")
    explored = dt.devhost(timefuncs, "--explore", "100000")
    check.holds("explored in this build", explored[:2] == (0, "") and explored[2].endswith(": none failed\n"),
                f"got {explored!r}")
    for compiler, toolchain in (("clang", "mingw-i686-clang.cmake"), ("clang-cl", "clang-cl-i686.cmake")):
        folder = os.path.join(scratch, compiler)
        run = subprocess.run(
            ["cmake", "-S", dt.ROOT, "-B", folder, f"-DCMAKE_TOOLCHAIN_FILE={dt.ROOT}/cmake/{toolchain}",
             "-DCMAKE_BUILD_TYPE=Release"], capture_output=True, text=True)
        if run.returncode == 0:
            run = subprocess.run(["cmake", "--build", folder, "--target", "timefuncs", "--parallel", "2"],
                                 capture_output=True, text=True)
        other = os.path.join(folder, "timefuncs.dll")
        check.holds(f"timefuncs.dll built by {compiler}", run.returncode == 0 and os.path.isfile(other),
                    run.stdout + run.stderr)
        got = dt.devhost(timefuncs, "--calls", dt.CALLS_FILE, "--against", other)
        check.holds(f"timefuncs.dll against its {compiler} build", got == baseline,
                    f"got {got!r}, without --against {baseline!r}")
        got = dt.devhost(timefuncs, "--explore", "100000", "--against", other)
        check.holds(f"timefuncs.dll explored against its {compiler} build", got == explored,
                    f"got {got!r}, without --against {explored!r}")


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    group, build = argv[1], os.path.abspath(argv[2])
    os.chdir(dt.ROOT)
    build = os.path.relpath(build)
    check = dt.Checker()
    if group == "fixtures":
        with tempfile.TemporaryDirectory(dir=build) as scratch:
            fixtures(check, build, os.path.relpath(scratch))
    elif group == "builds":
        scratch = os.path.join(build, "against-builds")
        shutil.rmtree(scratch, ignore_errors=True)
        builds(check, build, scratch)
        # Kept for a look when it failed; the build's clean removes it.
        if not check.failures:
            shutil.rmtree(scratch)
    else:
        sys.exit(f"unknown group {group}")
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

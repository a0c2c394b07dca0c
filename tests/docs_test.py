#!/usr/bin/env python3
"""The facts README.md and devhost/GUIDE.md state, held to the code and
tools that keep them: what each tool installs, which tests the sanitizer and
coverage presets leave out, that every native test has a time limit, how
many fuzzers there are, the DLL's size limit, the figures of devhost's runs
after the calls and the growth they allow a call, its exit statuses, the
SDK examples' build lines, which of devhost's sources judge, and which end
its process.

Usage: docs_test.py SOURCE_DIR NATIVE_BUILD_DIR
"""
import glob
import json
import os
import re
import subprocess
import sys

NUMBERS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8, "nine": 9,
           "ten": 10}


def read(root, path):
    with open(f"{root}/{path}", encoding="utf-8") as f:
        return f.read()


def number(written):
    """A count as the docs write it: "three", "16" or "100,000"."""
    digits = written.replace(",", "")
    return int(digits) if digits.isdigit() else NUMBERS.get(written)


def found(pattern, text, where):
    """The groups of `pattern`'s first match in `text`, where each space of
    the pattern is any run of blanks, as prose may be wrapped anywhere; a
    missing match is a finding of its own, so the test cannot pass by
    matching nothing."""
    match = re.search(pattern.replace(" ", r"\s+"), text, re.S | re.M)
    if not match:
        raise LookupError(f"{where} no longer says {pattern!r}")
    return match.groups()


def installed_by(root, tool):
    """The Debian packages tools/TOOL installs: its install_for purposes and
    those of the tools it runs, expanded by tools/lib.sh as install_for does."""
    script = read(root, f"tools/{tool}")
    purposes = [word for line in re.findall(r"^install_for (.*)$", script, re.M) for word in line.split()]
    packages = set()
    for runs in re.findall(r"^tools/([\w-]+)", script, re.M):
        packages |= installed_by(root, runs)
    listed = subprocess.run(
        ["bash", "-c", '. tools/lib.sh; for p in "$@"; do list="${p}_packages[@]"; printf "%s\\n" "${!list}"; done',
         "lib", *purposes], cwd=root, check=True, capture_output=True, text=True).stdout
    return packages | set(listed.split())


def readme_installs(readme, tool):
    """The packages README says tools/TOOL installs, from its sentence
    "It installs ..." after the block that runs it."""
    (sentence,) = found(rf"```sh\ntools/{tool}\n```\n\n(It installs[^.]*)\.", readme, "README")
    return sentence, set(re.findall(r"`([^`/ ]+)`", sentence))


def preset_excludes(presets, name):
    """The test labels a test preset leaves out, through what it inherits."""
    preset = next(p for p in presets["testPresets"] if p["name"] == name)
    label = preset.get("filter", {}).get("exclude", {}).get("label")
    if label:
        return {label}
    parents = preset.get("inherits", [])
    return set().union(*(preset_excludes(presets, parent) for parent in ([parents] if isinstance(parents, str)
                                                                         else parents)))


def labelled(build, label):
    """How many tests of the native build carry `label`."""
    listing = subprocess.run(["ctest", "--test-dir", build, "-N", "-L", label], check=True, capture_output=True,
                             text=True).stdout
    return int(found(r"Total Tests: (\d+)", listing, "ctest -N")[0])


def untimed(build):
    """The tests of the native build without a time limit of their own."""
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True, capture_output=True,
                             text=True).stdout
    return sorted(test["name"] for test in json.loads(listing)["tests"]
                  if not any(p["name"] == "TIMEOUT" for p in test.get("properties", [])))


def cpp_constant(root, path, name):
    """A constant's value, `NAME = N` or `#define NAME N`."""
    return int(found(rf"\b{name}(?: = |\s+)(\d+)\b", read(root, path), path)[0])


def facts(root, build):
    """(what, as the docs say it, as the code has it)."""
    readme = read(root, "README.md")
    guide = read(root, "devhost/GUIDE.md")
    checks = []

    build_says, build_lists = readme_installs(readme, "build")
    checks.append(("the packages tools/build installs", sorted(build_lists), sorted(installed_by(root, "build"))))
    test_says, test_lists = readme_installs(readme, "test")
    if re.search(r"the\s+packages\s+above", test_says):
        test_lists |= build_lists
    checks.append(("the packages tools/test installs", sorted(test_lists), sorted(installed_by(root, "test"))))

    presets = json.loads(read(root, "CMakePresets.json"))
    named, count = found(r"- ((?:`[\w-]+`,? (?:and )?)+)run these tests but the (\w+) labelled `exhaustive`",
                         readme, "README")
    skipping = sorted(p["name"] for p in presets["testPresets"]
                      if not p.get("hidden") and "exhaustive" in preset_excludes(presets, p["name"]))
    checks.append(("the presets that leave out the exhaustive tests", sorted(re.findall(r"`([\w-]+)`", named)),
                   skipping))
    checks.append(("the exhaustive tests", number(count), labelled(build, "exhaustive")))
    found(r"Every test has a CTest time limit", readme, "README")
    checks.append(("the native tests without a time limit", [], untimed(build)))

    (million,) = found(r"and (\w+) million random and all edge word combinations", readme, "README")
    (draws,) = found(r"EXPECT_EQ\(\d+ \+ (\d+), checked\)", read(root, "tests/exhaustive_test.cpp"), "exhaustive_test")
    checks.append(("the random word quadruples through date_diff", number(million) * 1000000, int(draws)))
    threads, calls = found(r"including (\w+) threads calling the binding ([\d,]+) times each", readme, "README")
    checks.append(("the threads calling the binding, and their calls",
                   (number(threads), number(calls)),
                   (cpp_constant(root, "tests/binding_test.cpp", "kThreads"),
                    cpp_constant(root, "tests/binding_test.cpp", "kCalls"))))

    (fuzzers,) = found(r"runs all (\w+) side by side", readme, "README")
    (targets,) = found(r"^targets=\(([^)]*)\)", read(root, "tools/fuzz"), "tools/fuzz")
    checks.append(("the fuzzers", number(fuzzers), len(targets.split())))

    (limit,) = found(r"at most ([\d,]+) bytes, its version resource", readme, "README")
    (size,) = found(r"^MAX_SIZE = (\d+) \* 1024$", read(root, "tests/win32/check_dll.py"), "check_dll.py")
    checks.append(("the DLL's size limit", number(limit), int(size) * 1024))

    (rounds,) = found(r"`--bench N` \| then time every call in ([\d,]+) rounds", guide, "GUIDE")
    checks.append(("--bench's rounds", int(rounds), cpp_constant(root, "devhost/constants.h", "DEVHOST_BENCH_ROUNDS")))
    thread_rounds = {number(n) for n in re.findall(r"([\d,]+)\s+(?:times\s+in\s+each\s+of\s+N\s+threads|rounds:)",
                                                   guide)}
    checks.append(("--threads' rounds in each thread, in every place the guide says them", sorted(thread_rounds),
                   [cpp_constant(root, "devhost/constants.h", "DEVHOST_THREAD_ROUNDS")]))
    handles, kib = found(r"at most (\d+) open handles and (\d+) KiB of private memory", guide, "GUIDE")
    checks.append(("--reload's growth allowed", (int(handles), int(kib)),
                   (cpp_constant(root, "devhost/contract.h", "kReloadHandleGrowth"),
                    cpp_constant(root, "devhost/contract.h", "kReloadMemoryGrowthKib"))))

    leak = found(r"grew a measure in each half by more than (\d+) open handles, (\d+) KiB of private memory or "
                 r"(\d+) KiB of heap allocations", guide, "GUIDE")
    checks.append(("a call's growth allowed in each half of its evaluations", tuple(int(n) for n in leak),
                   tuple(cpp_constant(root, "devhost/contract.h", name)
                         for name in ("kLeakHandles", "kLeakPrivateKib", "kLeakHeapKib"))))
    (half_rounds,) = found(r"under `--threads` the call's first ([\d,]+) rounds in every thread", guide, "GUIDE")
    checks.append(("--threads' rounds in each half", number(half_rounds),
                   cpp_constant(root, "devhost/constants.h", "DEVHOST_THREAD_ROUNDS") // 2))

    (statuses,) = found(r"## Exit status\n(.*?)\n## ", guide, "GUIDE")
    exits = re.findall(r"^#define DEVHOST_EXIT_\w+ (\d+)", read(root, "devhost/constants.h"), re.M)
    checks.append(("devhost's exit statuses", sorted(int(n) for n in re.findall(r"^\| (\d+) \|", statuses, re.M)),
                   sorted(int(n) for n in exits)))

    # The package test builds the SDK's example by its README's lines; the
    # guide gives the same lines.
    (building,) = found(r"\n### Building\n(.*?)\n### ", guide, "GUIDE")
    checks.append(("the guide's build lines, as the example's README has them",
                   re.findall(r"```sh\n(.*?)```", building, re.S),
                   re.findall(r"```sh\n(.*?)```", read(root, "hostkit/example/README.md"), re.S)))
    (cpp,) = found(r"\n### C\+\+\n(.*?)\n### ", guide, "GUIDE")
    checks.append(("the guide's C++ build lines, as the C++ example's README has them",
                   re.findall(r"```sh\n(.*?)```", cpp, re.S),
                   re.findall(r"```sh\n(.*?)```", read(root, "hostkit/example_cpp/README.md"), re.S)))

    (judging,) = found(r"What judges is pure C\+\+, tested natively: (.*?) What touches Windows:", readme, "README")
    (core,) = found(r"add_library\(devhost_core STATIC(.*?)\)", read(root, "devhost/CMakeLists.txt"),
                    "devhost/CMakeLists.txt")
    checks.append(("devhost's judging sources, built into devhost_core and tested natively",
                   sorted(re.findall(r"`([\w/]+)\.\*`", judging)), sorted(re.findall(r"([\w/]+)\.cpp", core))))

    # devhost's process ends in main or in the crash reporter alone; the
    # fixtures are extensions, which may end it on purpose.
    found(r"`main.cpp` \(the only place that picks the exit status, but for the crash reporter,", readme, "README")
    ending = r"\b(?:std::)?(?:exit|_exit|_Exit|quick_exit|abort|ExitProcess|TerminateProcess)\s*\("
    sources = [os.path.relpath(path, root) for pattern in ("*.cpp", "*.h")
               for path in glob.glob(f"{root}/devhost/**/{pattern}", recursive=True)]
    checks.append(("the sources but main.cpp and the crash reporter that end devhost's process", [],
                   sorted(path for path in sources
                          if not path.startswith("devhost/fixture/")
                          and path not in ("devhost/main.cpp", "devhost/win/crash.cpp")
                          and re.search(ending, re.sub(r"//[^\n]*", "", read(root, path))))))
    return checks


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    try:
        checks = facts(argv[1], argv[2])
    except LookupError as missing:
        print(f"FAIL {missing}")
        return 1
    failures = 0
    for what, said, kept in checks:
        if said != kept:
            failures += 1
            print(f"FAIL {what}: the docs say {said!r}, the code has {kept!r}")
    print(f"{len(checks) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

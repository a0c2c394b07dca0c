#!/usr/bin/env python3
"""hostkit_gen.py against small definitions: a good one gives each
operation's decorated name and ordinal, its shim pushing its argument words
and the table rows; each malformed one is refused in one line naming its
file and line, and nothing is written.

Usage: hostkit_gen_test.py SCRATCH_DIR"""
import os
import re
import shutil
import subprocess
import sys

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostkit_gen.py")

GOOD = """# two operations
library LIB.dll
3 Put(text str, number double, more ptr) registers
7 Take(into ptr) fetches Numeric
"""

# (what is wrong, the definition, the line expected on stderr)
MALFORMED = [
    ("unknown kind", "library L.dll\n1 A(x long) sets String\n",
     "hostkit_gen.py: t.ops:2: argument 'x long' is not NAME KIND, KIND one of ptr, str, double"),
    ("unknown type", "library L.dll\n1 A(x str) sets Text\n",
     "hostkit_gen.py: t.ops:2: Text is not one of String, Numeric, Date"),
    ("no role", "library L.dll\n1 A(x str)\n",
     "hostkit_gen.py: t.ops:2: not ORDINAL NAME(ARGUMENT KIND, ...) ROLE: 1 A(x str)"),
    ("ordinals out of order", "library L.dll\n5 A(x str) sets String\n4 B(x ptr) fetches Date\n",
     "hostkit_gen.py: t.ops:3: ordinal 4 is out of order"),
    ("a name twice", "library L.dll\n1 A(x str) sets String\n2 A(x ptr) fetches Date\n",
     "hostkit_gen.py: t.ops:3: A or its ordinal 2 is listed already"),
    ("two library lines", "library L.dll\nlibrary M.dll\n1 A(x str) sets String\n",
     "hostkit_gen.py: t.ops:2: a second library line"),
    ("no library", "1 A(x str) sets String\n", "hostkit_gen.py: t.ops: no library line or no operations"),
]


def generate(scratch, definition):
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    path = os.path.join(scratch, "t.ops")
    with open(path, "w", encoding="utf-8") as f:
        f.write(definition)
    out = os.path.join(scratch, "out")
    run = subprocess.run([sys.executable, GENERATOR, path, out], capture_output=True, text=True, check=False)
    return run, out


def read(out, name):
    with open(os.path.join(out, name), encoding="utf-8") as f:
        return f.read()


def main(argv):
    scratch = argv[1]
    failures = []
    run, out = generate(scratch, GOOD)
    if run.returncode != 0:
        failures.append(f"the good definition was refused: {run.stderr.strip()}")
    else:
        definition = read(out, "hostkit.def").splitlines()
        shims = read(out, "hostkit_shims.c")
        table = read(out, os.path.join("hostkit", "hostkit_ops.h"))
        # Put's arguments take 4 + 8 + 4 bytes, Take's 4.
        for line in ("LIBRARY LIB.dll", "    Put@16 @3 NONAME", "    Take@4 @7 NONAME"):
            if line not in definition:
                failures.append(f"hostkit.def has no line {line!r}")
        for name, words in (("Put", 4), ("Take", 1)):
            body = shims.split(f'"_{name}:\\n"')[1].split(".globl")[0]
            # %esi first, then the argument words from the last.
            expected = ["%esi"] + [f"{4 * word + 8}(%esi)" for word in range(words - 1, -1, -1)]
            if re.findall(r"pushl ([^\\]+)\\n", body) != expected:
                failures.append(f"the shim of {name} does not push its {words} argument words, last first")
            if f"call *__imp__{name}@{4 * words}" not in body:
                failures.append(f"the shim of {name} does not call __imp__{name}@{4 * words}")
        for row in ('#define HOSTKIT_LIBRARY "LIB.dll"', "X(Put, 3, 16, registers, none, 3)",
                    "X(Take, 7, 4, fetches, Numeric, 1)", "A(Put, 1, number, double, 4, 8)",
                    "A(Put, 2, more, ptr, 12, 4)", "#define HOSTKIT_MOST_ARGUMENTS 3"):
            if row not in table:
                failures.append(f"hostkit_ops.h has no {row!r}")
    for what, definition, expected in MALFORMED:
        run, out = generate(scratch, definition)
        if run.returncode == 0 or run.stderr != expected + "\n" or os.path.exists(out):
            failures.append(f"{what}: exit {run.returncode}, stderr {run.stderr!r}, not one line {expected!r}")
    shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

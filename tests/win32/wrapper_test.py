#!/usr/bin/env python3
"""tools/devhost, the Wine wrapper, as transparent as plain Wine:
  - it keeps the working directory: an extension run from its folder finds
    the DLL it keeps beside it and is called in that folder, and relative
    paths resolve from there; from a folder Wine cannot enter, relative
    paths still resolve, without a word from Wine;
  - it runs through a symlink, as from ~/bin;
  - a failure of its own (a read-only build/ with or without the Wine
    prefix in it, a TMPDIR it cannot write to, no Wine) is one devhost:
    line and status 2;
  - its status file is in a folder of its own under TMPDIR, removed when
    the run ends, also when it is killed outright;
  - a devhost.exe that aborts (a fault of devhost's own) keeps its status 3.

Usage: wrapper_test.py BUILD_DIR
"""
import glob
import os
import shutil
import signal
import stat
import sys
import tempfile

import crash_test as ct
import devhost_test as dt

WRAPPER_FILES = ["devhost", "wine-env", "check_command_line.py"]
RESULT = 'FormatasTime(3725) = "1:02:05"\n'


def printed(text):
    """A text result as devhost prints it, for ASCII text."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def working_directory(check, build, scratch):
    folder = os.path.realpath(os.path.join(scratch, "beside"))
    os.makedirs(folder)
    for name in ("fixture_beside.dll", "fixture_beside_helper.dll"):
        shutil.copy(f"{build}/devhost/fixtures/{name}", folder)
    result = f"WorkingDirectory() = {printed('Z:' + folder.replace('/', chr(92)))}\n"
    with open(os.path.join(folder, "cases.calls"), "w") as f:
        f.write(result)
    for what, args, tally in [("a call", ["fixture_beside.dll", "WorkingDirectory()"], ""),
                              ("a relative calls file", ["fixture_beside.dll", "--calls", "cases.calls"],
                               dt.all_passed(1))]:
        got = dt.devhost(*args, cwd=folder)
        check.holds(f"from the extension's folder, {what}: its helper found, called there",
                    got == (0, result, tally), f"got {got!r}")
    # Folders Wine cannot enter: a character Windows forbids, a name ending
    # in a dot or a space, and one too long for a Windows working directory.
    deep = os.path.join(folder, *["a_rather_long_folder_name_" + str(i) for i in range(10)])
    for what, cwd in [("a?b", os.path.join(folder, "a?b")), ("a dot at the end", os.path.join(folder, "end.")),
                      ("a space at the end", os.path.join(folder, "end ")), ("a long path", deep)]:
        os.makedirs(cwd)
        shutil.copy(f"{build}/timefuncs.dll", cwd)
        got = dt.devhost("timefuncs.dll", "FormatasTime(3725)", cwd=cwd)
        check.holds(f"relative paths from a folder Wine cannot enter, {what}", got == (0, RESULT, ""),
                    f"got {got!r}")


def symlinked(check, build, scratch):
    bin_folder = os.path.join(scratch, "bin")
    os.makedirs(bin_folder)
    os.symlink(dt.DEVHOST, os.path.join(bin_folder, "devhost"))
    os.symlink("devhost", os.path.join(bin_folder, "dh"))
    for name in ("devhost", "dh"):
        got = dt.captured([os.path.join(bin_folder, name), f"{build}/timefuncs.dll", "FormatasTime(3725)"])
        check.holds(f"through the symlink bin/{name}", got == (0, RESULT, ""), f"got {got!r}")


def tree(scratch, name):
    """A checkout of the wrapper's own files alone, its build/ empty."""
    top = os.path.realpath(os.path.join(scratch, name))
    os.makedirs(os.path.join(top, "tools"))
    os.makedirs(os.path.join(top, "build"))
    for wrapper_file in WRAPPER_FILES:
        shutil.copy2(os.path.join(dt.ROOT, "tools", wrapper_file), os.path.join(top, "tools"))
    return top


def own_failures(check, build, scratch):
    """Each run without the right to write where the folder is made read-only;
    root, who may write anywhere, runs without that right."""
    dll = os.path.abspath(f"{build}/timefuncs.dll")
    unprivileged = ([shutil.which("setpriv"), "--bounding-set", "-dac_override,-dac_read_search", "--"]
                    if os.geteuid() == 0 else [])
    with_prefix = tree(scratch, "with prefix")
    os.symlink(os.path.join(dt.ROOT, "build", "wineprefix"), os.path.join(with_prefix, "build", "wineprefix"))
    without_prefix = tree(scratch, "without prefix")
    read_only_tmp = os.path.realpath(os.path.join(scratch, "tmp"))
    os.makedirs(read_only_tmp)
    no_wine = os.path.join(scratch, "no wine")
    os.makedirs(no_wine)
    for program in ("bash", "dirname", "readlink"):
        os.symlink(shutil.which(program), os.path.join(no_wine, program))
    read_only = [os.path.join(with_prefix, "build"), os.path.join(without_prefix, "build"), read_only_tmp]
    for folder in read_only:
        os.chmod(folder, 0o555)
    try:
        for what, wrapper, env, expected in [
                ("a read-only build/ holding the prefix", f"{with_prefix}/tools/devhost", os.environ,
                 (0, RESULT, "")),
                ("a read-only build/ without the prefix", f"{without_prefix}/tools/devhost", os.environ,
                 (2, "", f"devhost: Wine could not make its prefix {without_prefix}/build/wineprefix; is its folder "
                         "writable?\n")),
                ("a read-only TMPDIR", dt.DEVHOST, dict(os.environ, TMPDIR=read_only_tmp),
                 (2, "", f"devhost: cannot make a temporary folder in {read_only_tmp}; is it writable?\n")),
                ("no Wine", dt.DEVHOST, dict(os.environ, PATH=no_wine),
                 (2, "", "devhost: Wine is not installed; install it with its 32-bit part (Debian: wine and "
                         "wine32:i386)\n"))]:
            got = dt.captured([*unprivileged, wrapper, dll, "FormatasTime(3725)"], env=env)
            check.holds(f"under {what}", got == expected, f"expected {expected!r}, got {got!r}")
    finally:
        for folder in read_only:
            os.chmod(folder, stat.S_IRWXU)


def status_folder(check, build, scratch):
    """Wine keeps files of its own in TMPDIR too; the wrapper's are devhost.*."""
    tmp = os.path.realpath(os.path.join(scratch, "status"))
    os.makedirs(tmp)
    env = dict(os.environ, TMPDIR=tmp)

    def left():
        return glob.glob(os.path.join(tmp, "devhost.*"))

    dll = os.path.abspath(f"{build}/timefuncs.dll")
    for what, cwd, tmpdir in [("", None, tmp), (", given relative", scratch, os.path.basename(tmp))]:
        got = dt.devhost(dll, "FormatasTime(3725)", env=dict(env, TMPDIR=tmpdir), cwd=cwd)
        check.holds(f"a run that ends leaves no folder in TMPDIR{what}", got == (0, RESULT, "") and left() == [],
                    f"got {got!r}, TMPDIR holds {left()}")
    seen = []

    def kill(run, _):
        seen.extend(glob.glob(os.path.join(tmp, "devhost.*", "status")))
        run.kill()

    crashes = f"{build}/devhost/fixtures/fixture_crashes.dll"
    token = ["--timeout", "3400", "NoOp()", "LoopsForever()"]
    for result in ct.in_a_call(crashes, token, "SIGKILL", kill, (-signal.SIGKILL, "NoOp() = 0\n", ""), env=env):
        check.holds(*result)
    check.holds("a run killed outright: its status file was in a folder in TMPDIR, since removed",
                len(seen) == 1 and dt.until(lambda: left() == [], 10), f"status files seen {seen}, left {left()}")


def aborted(check, build):
    env = dict(os.environ, DEVHOST_EXE=os.path.abspath(f"{build}/devhost/fixtures/fixture_aborting_devhost.exe"))
    got = dt.devhost(f"{build}/timefuncs.dll", "--list", env=env)
    check.holds("a devhost.exe that aborts: status 3", got == (3, "", ""), f"got {got!r}")


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(argv[1])
    os.chdir(dt.ROOT)
    build = os.path.relpath(build)
    # The copies of the wrapper in a tree of their own run this build's devhost.exe.
    os.environ.setdefault("DEVHOST_EXE", os.path.abspath(f"{build}/devhost/devhost.exe"))
    check = dt.Checker()
    with tempfile.TemporaryDirectory(dir=build) as scratch:
        working_directory(check, build, scratch)
        symlinked(check, build, scratch)
        own_failures(check, build, scratch)
        status_folder(check, build, scratch)
    aborted(check, build)
    return check.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

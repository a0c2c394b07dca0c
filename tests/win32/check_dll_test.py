#!/usr/bin/env python3
"""check_dll.py finds what it is there to find.

Usage: check_dll_test.py [--guard-cf] OBJDUMP DLL RUN_TIME_DLL VERSION HOSTKIT_DEF

DLL is the built timefuncs.dll, which must pass; each case alters one thing
in a copy of its bytes and expects the one failure that names it.
RUN_TIME_DLL is a DLL linked with MinGW's C run-time, which fails for each
part of it. --guard-cf: DLL is the Control Flow Guard build, and the cases
of its load configuration run too.
"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_dll  # noqa: E402


def patched(data, offset, value, fmt="<I"):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, value)
    return bytes(data)


def optional_header(image):
    return image.u32(0x3C) + 24


def section_name(image, index, name):
    """The image with its section `index` renamed."""
    header = optional_header(image) + image.u16(image.u32(0x3C) + 20) + 40 * index
    data = bytearray(image.data)
    data[header:header + 8] = name.encode("ascii").ljust(8, b"\0")
    return bytes(data)


def first_import_thunk(image):
    """The file offset of the first entry of the first import lookup table."""
    descriptor = image.offset(image.directory(check_dll.IMPORT_DIRECTORY)[0])
    return image.offset(image.u32(descriptor) or image.u32(descriptor + 16))


def rva_of(image, offset):
    for _, address, _, raw, raw_size, _ in image.sections:
        if raw <= offset < raw + raw_size:
            return address + offset - raw
    raise ValueError(f"file offset 0x{offset:x} is in no section")


def cases(image, guard_cf):
    """(what, altered bytes, [the start of each failure expected])."""
    data = image.data
    optional = optional_header(image)
    thunk = first_import_thunk(image)
    hostkit = data.index(b"HOSTKIT.dll")
    # A hint and a name: the two bytes before the export name "OnInit".
    on_init = rva_of(image, data.index(b"OnInit\0")) - 2
    yield ("a byte too many", data + b"\0" * (check_dll.MAX_SIZE + 1 - len(data)), ["is 5121 bytes"])
    yield ("an entry point", patched(data, optional + 16, 0x1000), ["has an entry point (0x1000)"])
    yield ("a TLS directory", patched(data, optional + 96 + 8 * check_dll.TLS_DIRECTORY, 0x1000),
           ["has a TLS directory"])
    yield ("a .CRT section", section_name(image, 0, ".CRT"), ["has a run-time section .CRT"])
    yield ("a .tls section", section_name(image, 0, ".tls"), ["has a run-time section .tls"])
    yield ("unwind tables", section_name(image, 0, ".eh_fram"), ["has a run-time section .eh_fram"])
    yield ("another ordinal", patched(data, thunk, 0x80000000 | 999), ["imports ordinals ["])
    yield ("an import by name", patched(data, thunk, on_init),
           ["imports ['OnInit'] from HOSTKIT.dll by name", "imports ordinals ["])
    yield ("another DLL", data[:hostkit] + b"HOSTKIX.dll" + data[hostkit + 11:],
           ["depends on HOSTKIX.dll", "imports ordinals [] from HOSTKIT.dll"])
    yield ("a timestamp", patched(data, image.u32(0x3C) + 8, 1), ["has timestamp 0x00000001"])
    yield ("no NO_SEH", patched(data, optional + 70, image.dll_characteristics & ~check_dll.NO_SEH, "<H"),
           ["NO_SEH is not set"])
    if not guard_cf:
        return
    config = image.offset(image.directory(check_dll.LOAD_CONFIG_DIRECTORY)[0])
    guard = config + check_dll.LOAD_CONFIG_GUARD_FIELDS
    table = image.offset(image.u32(guard + 8) - image.image_base)
    yield ("no GUARD_CF", patched(data, optional + 70, image.dll_characteristics & ~check_dll.GUARD_CF, "<H"),
           ["GUARD_CF is not set"])
    yield ("no load configuration", patched(data, optional + 96 + 8 * check_dll.LOAD_CONFIG_DIRECTORY, 0),
           ["is marked GUARD_CF but has no load configuration"])
    yield ("a short load configuration", patched(data, config, 0x40), ["has a load configuration of 64 bytes"])
    yield ("no guard table", patched(data, guard + 12, 0), ["has no guard function table"])
    yield ("an export not in the table", patched(data, table, 0x0FFFFFF0), ["export "])
    yield ("no table flag", patched(data, guard + 16, 0), ["GuardFlags 0x0 say no guard function table"])


def run(data, disassembly, version, definition, guard_cf):
    return check_dll.check(check_dll.Image(data), disassembly, version, definition, guard_cf, True)


def main(argv):
    guard_cf = argv[:1] == ["--guard-cf"]
    if guard_cf:
        argv = argv[1:]
    if len(argv) != 5:
        sys.exit("usage: check_dll_test.py [--guard-cf] OBJDUMP DLL RUN_TIME_DLL VERSION HOSTKIT_DEF")
    objdump, dll, run_time_dll, version, hostkit_def = argv
    with open(hostkit_def) as f:
        definition = f.read()
    passed = failed = 0

    def expect(what, failures, expected, exactly=True):
        """Each failure expected is among `failures`, and, `exactly`, no other."""
        nonlocal passed, failed
        missing = [text for text in expected if not any(failure.startswith(text) for failure in failures)]
        if missing or (exactly and len(failures) != len(expected)):
            failed += 1
            print(f"FAIL {what}: expected failures starting {expected}, got {failures}")
        else:
            passed += 1

    with open(dll, "rb") as f:
        data = f.read()
    disassembly = subprocess.run([objdump, "-d", dll], check=True, capture_output=True, text=True).stdout
    image = check_dll.Image(data)
    good = run(data, disassembly, version, definition, guard_cf)
    if good:
        failed += 1
        print(f"FAIL the built DLL: {good}")
    for what, altered, expected in cases(image, guard_cf):
        expect(what, run(altered, disassembly, version, definition, guard_cf), expected)

    with open(run_time_dll, "rb") as f:
        run_time = f.read()
    run_time_disassembly = subprocess.run([objdump, "-d", run_time_dll], check=True, capture_output=True,
                                          text=True).stdout
    failures = run(run_time, run_time_disassembly, version, definition, guard_cf)
    expect("a DLL with MinGW's C run-time", failures,
           ["has an entry point", "has a TLS directory", "has a run-time section .CRT", "has a run-time section .tls",
            "has a run-time section .eh_frame", "depends on KERNEL32.dll", "depends on msvcrt.dll"], exactly=False)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

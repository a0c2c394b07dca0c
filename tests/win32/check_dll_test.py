#!/usr/bin/env python3
"""check_dll.py finds what it is there to find.

Usage: check_dll_test.py [--guard-cf] OBJDUMP DLL RUN_TIME_DLL VERSION HOSTKIT_DEF

DLL is the built timefuncs.dll, which must pass; each case alters one thing
in a copy of its bytes (or its disassembly) and expects the one failure that
names it; headers that are not a PE32 image's, and an import definition
without its library's name, are refused.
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
    return image.pe_header + 24


def section_name(image, index, name):
    """The image with its section `index` renamed."""
    header = optional_header(image) + image.u16(image.pe_header + 20) + 40 * index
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


def export_tables(image):
    """The file offsets of the export directory, its name table and its ordinal table."""
    directory = image.offset(image.directory(check_dll.EXPORT_DIRECTORY)[0])
    return directory, image.offset(image.u32(directory + 32)), image.offset(image.u32(directory + 36))


def export_name(image, name):
    """The file offset of an export's name, read through the export table."""
    directory, names, _ = export_tables(image)
    for i in range(image.u32(directory + 24)):
        at = image.offset(image.u32(names + 4 * i))
        if image.data[at:image.data.index(b"\0", at)] == name.encode("ascii"):
            return at
    raise ValueError(f"no export named {name}")


def without_text(data, text):
    """The bytes with every UTF-16 copy of `text`, as a version resource holds it, overwritten."""
    return data.replace(text.encode("utf-16-le"), ("#" * len(text)).encode("utf-16-le"))


class Case:
    """An altered DLL and the failures expected of it, each given by its start."""

    def __init__(self, what, data, expected, disassembly=None, size_limit=True):
        self.what, self.data, self.expected = what, data, expected
        self.disassembly, self.size_limit = disassembly, size_limit


def cases(image, disassembly, version, guard_cf):
    data = image.data
    pe = image.pe_header
    optional = optional_header(image)
    characteristics = pe + 22
    dll_characteristics = optional + 70
    directory = optional + 96
    first_section = optional + image.u16(pe + 20)
    thunk = first_import_thunk(image)
    hostkit = data.index(b"HOSTKIT.dll")
    on_init = export_name(image, "OnInit")
    # A hint and a name: the two bytes before the export name "OnInit".
    on_init_hint = rva_of(image, on_init) - 2
    _, _, ordinal_table = export_tables(image)
    padded = data + b"\0" * (check_dll.MAX_SIZE + 1 - len(data))
    yield Case("a byte too many", padded, ["is 5121 bytes, more than 5120"])
    yield Case("a byte too many, unoptimised", padded, [], size_limit=False)
    for text in ("VS_VERSION_INFO", "timefuncs", version):
        yield Case(f"no {text} in the version resource", without_text(data, text),
                   [f"has no version resource naming {text!r}"])
    yield Case("another machine", patched(data, pe + 4, 0x8664, "<H"), ["machine is 0x8664, not i386"])
    yield Case("not a DLL", patched(data, characteristics, image.characteristics & ~check_dll.IMAGE_FILE_DLL, "<H"),
               ["not marked as a DLL"])
    yield Case("a timestamp", patched(data, pe + 8, 1), ["has timestamp 0x00000001"])
    yield Case("relocations stripped",
               patched(data, characteristics, image.characteristics | check_dll.IMAGE_FILE_RELOCS_STRIPPED, "<H"),
               ["has no base relocations"])
    yield Case("an empty relocation directory",
               patched(data, directory + 8 * check_dll.BASE_RELOCATION_DIRECTORY + 4, 0), ["has no base relocations"])
    name, *_, flags = image.sections[0]
    yield Case("a writable code section",
               patched(data, first_section + 36, flags | check_dll.SCN_MEM_WRITE | check_dll.SCN_MEM_EXECUTE),
               [f"section {name} is both writable and executable"])
    yield Case("a .sxdata section", section_name(image, 0, ".sxdata"), ["has a table of SEH handlers (.sxdata)"])
    for name in (".CRT", ".tls", ".eh_fram", ".gcc_exc", ".pdata", ".xdata"):
        yield Case(f"a {name} section", section_name(image, 0, name), [f"has a run-time section {name}"])
    yield Case("an entry point", patched(data, optional + 16, 0x1000), ["has an entry point (0x1000)"])
    yield Case("a TLS directory", patched(data, directory + 8 * check_dll.TLS_DIRECTORY, 0x1000),
               ["has a TLS directory"])
    for flag, name in ((check_dll.DYNAMIC_BASE, "DYNAMIC_BASE"), (check_dll.NX_COMPAT, "NX_COMPAT"),
                       (check_dll.NO_SEH, "NO_SEH")):
        yield Case(f"no {name}", patched(data, dll_characteristics, image.dll_characteristics & ~flag, "<H"),
                   [f"{name} is not set"])
    # As objdump shows the first instruction of installing a handler.
    seh = "6d701010:\t64 a1 00 00 00 00    \tmov    %fs:0x0,%eax"
    yield Case("an SEH handler installed", data,
               [f"reaches the chain of SEH handlers at %fs:0, but is marked as having none: {seh}"],
               disassembly=f"{disassembly}{seh}\n")
    yield Case("another export", data[:on_init] + b"OnInix" + data[on_init + 6:],
               ["exports ['DateDiff', 'FormatasTime', 'OnInix'], not ['DateDiff', 'FormatasTime', 'OnInit']"])
    yield Case("another ordinal", patched(data, thunk, 0x80000000 | 999), ["imports ordinals ["])
    yield Case("an import by name", patched(data, thunk, on_init_hint),
               ["imports ['OnInit'] from HOSTKIT.dll by name", "imports ordinals ["])
    yield Case("another DLL", data[:hostkit] + b"HOSTKIX.dll" + data[hostkit + 11:],
               ["depends on HOSTKIX.dll", "imports ordinals [] from HOSTKIT.dll"])
    yield Case("an export's ordinal past its table", patched(data, ordinal_table, 99, "<H"),
               ["has a malformed table: an export's ordinal is outside its address table"])
    yield Case("an export directory outside the sections", patched(data, directory, 0x00FFFF00),
               ["has a malformed table: RVA 0xffff00 is in no section's data"])
    if not guard_cf:
        return
    config = image.offset(image.directory(check_dll.LOAD_CONFIG_DIRECTORY)[0])
    guard = config + check_dll.LOAD_CONFIG_GUARD_FIELDS
    table = image.offset(image.u32(guard + 8) - image.image_base)
    yield Case("no GUARD_CF", patched(data, dll_characteristics, image.dll_characteristics & ~check_dll.GUARD_CF, "<H"),
               ["GUARD_CF is not set"])
    yield Case("no load configuration", patched(data, directory + 8 * check_dll.LOAD_CONFIG_DIRECTORY, 0),
               ["is marked GUARD_CF but has no load configuration"])
    yield Case("a short load configuration", patched(data, config, 0x40), ["has a load configuration of 64 bytes"])
    yield Case("no guard table", patched(data, guard + 12, 0), ["has no guard function table"])
    yield Case("an export not in the table", patched(data, table, 0x0FFFFFF0), ["export "])
    yield Case("no table flag", patched(data, guard + 16, 0), ["GuardFlags 0x0 say no guard function table"])


def unreadable(image):
    """(what, bytes, the error expected) of files whose headers are not a PE32 image's."""
    data, pe = image.data, image.pe_header
    yield "not a PE file", patched(data, pe, 0), "not a PE file"
    yield "a PE32+ image", patched(data, pe + 24, 0x20B, "<H"), "not a 32-bit (PE32) image"


def run(data, disassembly, version, definition, guard_cf, size_limit=True):
    return check_dll.check(check_dll.Image(data), disassembly, version, definition, guard_cf, size_limit)


def raised(call):
    """The message of the ValueError that `call` raises, in a list; empty when it raises none."""
    try:
        call()
    except ValueError as error:
        return [str(error)]
    return []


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
    disassembly = subprocess.run([objdump, "-d", dll], check=True, capture_output=True, text=True,
                                 stdin=subprocess.DEVNULL).stdout
    image = check_dll.Image(data)
    good = run(data, disassembly, version, definition, guard_cf)
    if good:
        failed += 1
        print(f"FAIL the built DLL: {good}")
    for case in cases(image, disassembly, version, guard_cf):
        expect(case.what, run(case.data, case.disassembly or disassembly, version, definition, guard_cf,
                              case.size_limit), case.expected)
    for what, altered, error in unreadable(image):
        expect(what, raised(lambda: check_dll.Image(altered)), [error])
    expect("an import definition without its LIBRARY line",
           raised(lambda: run(data, disassembly, version, "EXPORTS\n", guard_cf)),
           ["the import definition has no LIBRARY line"])

    with open(run_time_dll, "rb") as f:
        run_time = f.read()
    run_time_disassembly = subprocess.run([objdump, "-d", run_time_dll], check=True, capture_output=True,
                                          text=True, stdin=subprocess.DEVNULL).stdout
    failures = run(run_time, run_time_disassembly, version, definition, guard_cf)
    expect("a DLL with MinGW's C run-time", failures,
           ["has an entry point", "has a TLS directory", "has a run-time section .CRT", "has a run-time section .tls",
            "has a run-time section .eh_frame", "depends on KERNEL32.dll", "depends on msvcrt.dll"], exactly=False)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

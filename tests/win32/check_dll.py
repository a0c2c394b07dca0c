#!/usr/bin/env python3
"""Checks timefuncs.dll as the host will load it.

Usage: check_dll.py [--guard-cf] [--no-size-limit] OBJDUMP DLL VERSION HOSTKIT_DEF

The DLL needs nothing but the service library: its only imports are the
ordinals of HOSTKIT_DEF, the import definition it is linked with, and it
carries no part of a C run-time (no entry point, TLS directory, run-time
sections or unwind tables). --guard-cf: it is also built for Control Flow
Guard, with a load configuration whose table lists every export.
--no-size-limit: an unoptimised build, whose code may be larger.
The PE headers and tables are read here; MinGW's objdump only disassembles,
to find code that touches the chain of SEH handlers.
Prints one line per failed check and exits 1 if there is any.
"""
import argparse
import re
import struct
import subprocess
import sys

EXPORTS = {"OnInit", "FormatasTime", "DateDiff"}

IMAGE_FILE_MACHINE_I386 = 0x14C
PE32_MAGIC = 0x10B
IMAGE_FILE_DLL = 0x2000
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
NO_SEH = 0x0400
GUARD_CF = 0x4000
EXPORT_DIRECTORY = 0
IMPORT_DIRECTORY = 1
BASE_RELOCATION_DIRECTORY = 5
TLS_DIRECTORY = 9
LOAD_CONFIG_DIRECTORY = 10
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
GUARD_CF_INSTRUMENTED = 0x100
GUARD_CF_FUNCTION_TABLE_PRESENT = 0x400
# Bits 28 to 31 of GuardFlags: the bytes of metadata after each entry's RVA.
GUARD_CF_FUNCTION_TABLE_SIZE_SHIFT = 28
# In IMAGE_LOAD_CONFIG_DIRECTORY32.
LOAD_CONFIG_GUARD_FIELDS = 0x48
LOAD_CONFIG_THROUGH_GUARD_FLAGS = 0x5C
MAX_SIZE = 5 * 1024
# Sections that only a C or C++ run-time brings: its initialiser tables,
# thread-local data, and unwind tables (DWARF's and the Windows ones).
# Names longer than 8 bytes are cut to 8 in an image.
RUN_TIME_SECTIONS = (".CRT", ".tls", ".eh_fram", ".gcc_exc", ".pdata", ".xdata")


class Image:
    """The headers, sections and tables of a PE32 file."""

    def __init__(self, data):
        self.data = data
        # The file offset of the PE signature, the COFF header right after it.
        self.pe_header = pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        (self.machine, sections, self.timestamp, symbols, symbol_count, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        if self.u16(optional) != PE32_MAGIC:
            raise ValueError("not a 32-bit (PE32) image")
        self.entry_point = self.u32(optional + 16)
        self.image_base = self.u32(optional + 28)
        self.dll_characteristics = self.u16(optional + 70)
        directories = min(self.u32(optional + 92), 16)
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i) for i in range(directories)]
        self.directories += [(0, 0)] * (16 - directories)
        # Long section names are "/N", N an offset into the string table
        # after the COFF symbols.
        strings = symbols + 18 * symbol_count if symbols else None
        self.sections = []
        for i in range(sections):
            entry = optional + optional_size + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
            if name.startswith("/") and name[1:].isdigit() and strings is not None:
                start = strings + int(name[1:])
                name = data[start:data.index(b"\0", start)].decode("ascii", "replace")
            virtual_size, address, raw_size, raw = struct.unpack_from("<IIII", data, entry + 8)
            self.sections.append((name, address, max(virtual_size, raw_size), raw, raw_size,
                                  self.u32(entry + 36)))

    def u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def offset(self, rva):
        """The file offset of an RVA, which must lie in a section's bytes."""
        for _, address, _, raw, raw_size, _ in self.sections:
            if address <= rva < address + raw_size:
                return raw + rva - address
        raise ValueError(f"RVA 0x{rva:x} is in no section's data")

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii", "replace")

    def directory(self, index):
        """(RVA, size) of a data directory; (0, 0) when absent."""
        return self.directories[index]

    def exports(self):
        """{name: RVA} of the exports by name."""
        rva, _ = self.directory(EXPORT_DIRECTORY)
        if not rva:
            return {}
        at = self.offset(rva)
        functions, names = self.u32(at + 20), self.u32(at + 24)
        addresses, name_table, ordinal_table = (self.offset(self.u32(at + o)) if names else 0 for o in (28, 32, 36))
        result = {}
        for i in range(names):
            ordinal = self.u16(ordinal_table + 2 * i)
            if ordinal >= functions:
                raise ValueError("an export's ordinal is outside its address table")
            result[self.string(self.u32(name_table + 4 * i))] = self.u32(addresses + 4 * ordinal)
        return result

    def imports(self):
        """{DLL name: [ordinal, or name when imported by name]}."""
        rva, _ = self.directory(IMPORT_DIRECTORY)
        result = {}
        if not rva:
            return result
        descriptor = self.offset(rva)
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, descriptor)
            if not name:
                return result
            entries = result.setdefault(self.string(name), [])
            entry = self.offset(lookup or thunks)
            while (value := self.u32(entry)) != 0:
                # High bit: by ordinal; else the RVA of a hint and a name.
                entries.append(value & 0xFFFF if value & 0x80000000 else self.string(value + 2))
                entry += 4
            descriptor += 20


def hostkit_imports(definition):
    """(library name, {ordinal}) from an import definition's LIBRARY line and
    its `Name@N @ORDINAL NONAME` exports."""
    library = re.search(r"^LIBRARY\s+(\S+)", definition, re.M)
    ordinals = {int(n) for n in re.findall(r"^\s*[A-Za-z]+(?:@\d+)?\s+@(\d+)", definition, re.M)}
    if library is None or not ordinals:
        raise ValueError("the import definition has no LIBRARY line or no ordinals")
    return library.group(1), ordinals


def seh_chain_accesses(disassembly):
    """Instructions that read or write %fs:0, the head of the thread's chain
    of SEH handlers: installing a handler starts with one."""
    return [line.strip() for line in disassembly.splitlines() if re.search(r"%fs:0x0\b", line)]


def guard_cf_failures(image):
    """What keeps the loader from enforcing Control Flow Guard on the DLL's
    exports: the flag, and a load configuration with a table of the valid
    call targets that names each export."""
    if not image.dll_characteristics & GUARD_CF:
        return [f"GUARD_CF is not set (DllCharacteristics 0x{image.dll_characteristics:04x})"]
    rva, size = image.directory(LOAD_CONFIG_DIRECTORY)
    if not rva:
        return ["is marked GUARD_CF but has no load configuration"]
    config = image.offset(rva)
    declared = image.u32(config)
    if min(size, declared) < LOAD_CONFIG_THROUGH_GUARD_FLAGS:
        return [f"has a load configuration of {declared} bytes, too small for Control Flow Guard's fields"]
    _, _, table, count, flags = struct.unpack_from("<IIIII", image.data, config + LOAD_CONFIG_GUARD_FIELDS)
    failures = []
    if flags & (GUARD_CF_INSTRUMENTED | GUARD_CF_FUNCTION_TABLE_PRESENT) != (
            GUARD_CF_INSTRUMENTED | GUARD_CF_FUNCTION_TABLE_PRESENT):
        failures.append(f"GuardFlags 0x{flags:x} say no guard function table is present")
    if not table or not count:
        return failures + ["has no guard function table"]
    # The table's address is a virtual address; its entries are RVAs.
    stride = 4 + (flags >> GUARD_CF_FUNCTION_TABLE_SIZE_SHIFT)
    start = image.offset(table - image.image_base)
    targets = {image.u32(start + stride * i) for i in range(count)}
    for name, address in sorted(image.exports().items()):
        if address not in targets:
            failures.append(f"export {name} is not in the guard function table, so a guarded host cannot call it")
    return failures


def check(image, disassembly, version, hostkit_def, guard_cf, size_limit):
    """The failures of the checks, each a line of text; a table that cannot
    be read is one failure."""
    hostkit = hostkit_imports(hostkit_def)
    try:
        return checks(image, disassembly, version, hostkit, guard_cf, size_limit)
    except (struct.error, ValueError) as error:
        return [f"has a malformed table: {error}"]


def checks(image, disassembly, version, hostkit, guard_cf, size_limit):
    failures = []
    data = image.data
    hostkit_dll, hostkit_ordinals = hostkit
    if size_limit and len(data) > MAX_SIZE:
        failures.append(f"is {len(data)} bytes, more than {MAX_SIZE}")
    for text in ("VS_VERSION_INFO", "timefuncs", version):
        if text.encode("utf-16-le") not in data:
            failures.append(f"has no version resource naming {text!r}")
    if image.machine != IMAGE_FILE_MACHINE_I386:
        failures.append(f"machine is 0x{image.machine:x}, not i386")
    if not image.characteristics & IMAGE_FILE_DLL:
        failures.append("not marked as a DLL")
    if image.timestamp != 0:
        failures.append(f"has timestamp 0x{image.timestamp:08x}, not 0, so no two builds are alike")
    # Without them the loader cannot move the DLL, and ASLR does nothing.
    if image.characteristics & IMAGE_FILE_RELOCS_STRIPPED or image.directory(BASE_RELOCATION_DIRECTORY)[1] == 0:
        failures.append("has no base relocations")
    for name, _, _, _, _, flags in image.sections:
        if flags & SCN_MEM_WRITE and flags & SCN_MEM_EXECUTE:
            failures.append(f"section {name} is both writable and executable")
        if name == ".sxdata":
            failures.append("has a table of SEH handlers (.sxdata), but is marked as having none")
        if name.startswith(RUN_TIME_SECTIONS):
            failures.append(f"has a run-time section {name}")
    # The loader would run the code at the entry point, a run-time's start-up,
    # on every load, unload and thread start.
    if image.entry_point != 0:
        failures.append(f"has an entry point (0x{image.entry_point:x}), not 0")
    if image.directory(TLS_DIRECTORY)[0]:
        failures.append("has a TLS directory")

    for flag, name in ((DYNAMIC_BASE, "DYNAMIC_BASE"), (NX_COMPAT, "NX_COMPAT"), (NO_SEH, "NO_SEH")):
        if not image.dll_characteristics & flag:
            failures.append(f"{name} is not set (DllCharacteristics 0x{image.dll_characteristics:04x})")
    # NO_SEH tells the loader never to run a handler in this DLL, so none may
    # be installed.
    for instruction in seh_chain_accesses(disassembly):
        failures.append(f"reaches the chain of SEH handlers at %fs:0, but is marked as having none: {instruction}")
    if guard_cf:
        failures += guard_cf_failures(image)

    exported = set(image.exports())
    if exported != EXPORTS:
        failures.append(f"exports {sorted(exported)}, not {sorted(EXPORTS)}")

    imported = image.imports()
    for dll in imported:
        if dll != hostkit_dll:
            failures.append(f"depends on {dll}")
    hostkit = imported.get(hostkit_dll, [])
    by_name = [entry for entry in hostkit if isinstance(entry, str)]
    if by_name:
        failures.append(f"imports {by_name} from {hostkit_dll} by name")
    ordinals = sorted(entry for entry in hostkit if isinstance(entry, int))
    if ordinals != sorted(hostkit_ordinals):
        failures.append(f"imports ordinals {ordinals} from {hostkit_dll}, not {sorted(hostkit_ordinals)}")
    return failures


def main(argv):
    parser = argparse.ArgumentParser(prog="check_dll.py")
    parser.add_argument("--guard-cf", action="store_true")
    parser.add_argument("--no-size-limit", action="store_true")
    for name in ("objdump", "dll", "version", "hostkit_def"):
        parser.add_argument(name)
    args = parser.parse_args(argv)
    with open(args.hostkit_def) as f:
        definition = f.read()
    with open(args.dll, "rb") as f:
        data = f.read()
    try:
        image = Image(data)
    except (struct.error, ValueError) as error:
        raise ValueError(f"{args.dll}: cannot read its headers: {error}") from None
    disassembly = subprocess.run([args.objdump, "-d", args.dll], check=True, capture_output=True, text=True,
                                 stdin=subprocess.DEVNULL).stdout
    failures = check(image, disassembly, args.version, definition, args.guard_cf, not args.no_size_limit)
    for failure in failures:
        print(f"{args.dll}: {failure}")
    if not failures:
        print(f"{args.dll}: {len(data)} bytes, DllCharacteristics 0x{image.dll_characteristics:04x}; "
              f"imports, exports, run-time parts, characteristics and version as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (OSError, ValueError, subprocess.CalledProcessError) as error:
        sys.exit(f"check_dll.py: {error}")

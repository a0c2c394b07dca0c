#!/usr/bin/env python3
"""Checks timefuncs.dll as the host will load it.

Usage: check_dll.py OBJDUMP DLL VERSION HOSTKIT_DEF

The service library's name and the ordinals the DLL must import from it come
from HOSTKIT_DEF, the import definition the DLL is linked with. Exports,
imports, DLL characteristics and the code are read from MinGW's objdump; the
machine type, timestamp, relocations and section permissions straight from
the PE headers.
Prints one line per failed check and exits 1 if there is any.
"""
import re
import struct
import subprocess
import sys

EXPORTS = {"OnInit", "FormatasTime", "DateDiff"}
# Windows' own DLLs; anything else (libgcc_s_dw2-1.dll, libstdc++-6.dll) is
# not on the user's machine.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}

IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_DLL = 0x2000
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
NO_SEH = 0x0400
BASE_RELOCATION_DIRECTORY = 5
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
MAX_SIZE = 16 * 1024


def hostkit_imports(definition):
    """(library name, {ordinal}) from an import definition's LIBRARY line and
    its `Name@N @ORDINAL NONAME` exports."""
    library = re.search(r"^LIBRARY\s+(\S+)", definition, re.M)
    ordinals = {int(n) for n in re.findall(r"^\s*[A-Za-z]+(?:@\d+)?\s+@(\d+)", definition, re.M)}
    if library is None or not ordinals:
        raise ValueError("the import definition has no LIBRARY line or no ordinals")
    return library.group(1), ordinals


def headers(data):
    """Machine, file characteristics, timestamp, size of the base relocations
    and (name, characteristics) of each section."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    machine, sections, timestamp, _, _, optional_size, characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
    optional = pe + 24
    # PE32: the data directories, (address, size) each, start 96 bytes in.
    relocations_size = struct.unpack_from("<I", data, optional + 96 + 8 * BASE_RELOCATION_DIRECTORY + 4)[0]
    table = optional + optional_size
    found = []
    for i in range(sections):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        found.append((name, struct.unpack_from("<I", data, entry + 36)[0]))
    return machine, characteristics, timestamp, relocations_size, found


def seh_chain_accesses(disassembly):
    """Instructions that read or write %fs:0, the head of the thread's chain
    of SEH handlers: installing a handler starts with one."""
    return [line.strip() for line in disassembly.splitlines() if re.search(r"%fs:0x0\b", line)]


def imports(dump):
    """{dll name: [(ordinal or hint, member name or None)]} from objdump -p."""
    result = {}
    current = None
    for line in dump.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            current = result.setdefault(named.group(1), [])
            continue
        member = re.match(r"\s*[0-9a-f]+\s+(\d+)\s+(\S+)", line)
        if current is not None and member:
            name = member.group(2)
            current.append((int(member.group(1)), None if name == "<none>" else name))
        elif current is not None and not line.strip():
            current = None
    return result


def exports(dump):
    table = dump.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) < 2:
        return set()
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table[1].split("\n\n", 1)[0], re.M))


def main(objdump, path, version, hostkit_def):
    failures = []
    with open(hostkit_def) as f:
        hostkit_dll, hostkit_ordinals = hostkit_imports(f.read())
    with open(path, "rb") as f:
        data = f.read()
    if len(data) > MAX_SIZE:
        failures.append(f"is {len(data)} bytes, more than {MAX_SIZE}")
    for text in ("VS_VERSION_INFO", "timefuncs", version):
        if text.encode("utf-16-le") not in data:
            failures.append(f"has no version resource naming {text!r}")
    machine, characteristics, timestamp, relocations_size, sections = headers(data)
    if machine != IMAGE_FILE_MACHINE_I386:
        failures.append(f"machine is 0x{machine:x}, not i386")
    if not characteristics & IMAGE_FILE_DLL:
        failures.append("not marked as a DLL")
    if timestamp != 0:
        failures.append(f"has timestamp 0x{timestamp:08x}, not 0, so no two builds are alike")
    # Without them the loader cannot move the DLL, and ASLR does nothing.
    if characteristics & IMAGE_FILE_RELOCS_STRIPPED or relocations_size == 0:
        failures.append("has no base relocations")
    for name, flags in sections:
        if flags & SCN_MEM_WRITE and flags & SCN_MEM_EXECUTE:
            failures.append(f"section {name} is both writable and executable")
        if name == ".sxdata":
            failures.append("has a table of SEH handlers (.sxdata), but is marked as having none")

    dump = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    dll_characteristics = int(re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", dump, re.M).group(1), 16)
    for flag, name in ((DYNAMIC_BASE, "DYNAMIC_BASE"), (NX_COMPAT, "NX_COMPAT"), (NO_SEH, "NO_SEH")):
        if not dll_characteristics & flag:
            failures.append(f"{name} is not set (DllCharacteristics 0x{dll_characteristics:04x})")
    # NO_SEH tells the loader never to run a handler in this DLL, so none may
    # be installed.
    disassembly = subprocess.run([objdump, "-d", path], check=True, capture_output=True, text=True).stdout
    for instruction in seh_chain_accesses(disassembly):
        failures.append(f"reaches the chain of SEH handlers at %fs:0, but is marked as having none: {instruction}")

    exported = exports(dump)
    if exported != EXPORTS:
        failures.append(f"exports {sorted(exported)}, not {sorted(EXPORTS)}")

    imported = imports(dump)
    for dll in imported:
        if dll.lower() not in SYSTEM_DLLS and dll != hostkit_dll:
            failures.append(f"depends on {dll}")
    hostkit = imported.get(hostkit_dll, [])
    by_name = [name for _, name in hostkit if name is not None]
    if by_name:
        failures.append(f"imports {by_name} from {hostkit_dll} by name")
    ordinals = sorted(ordinal for ordinal, name in hostkit if name is None)
    if ordinals != sorted(hostkit_ordinals):
        failures.append(f"imports ordinals {ordinals} from {hostkit_dll}, not {sorted(hostkit_ordinals)}")

    for failure in failures:
        print(f"{path}: {failure}")
    if not failures:
        print(f"{path}: {len(data)} bytes; exports, imports, dependencies, characteristics and version as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: check_dll.py OBJDUMP DLL VERSION HOSTKIT_DEF")
    try:
        sys.exit(main(*sys.argv[1:]))
    except (OSError, ValueError) as error:
        sys.exit(f"check_dll.py: {error}")

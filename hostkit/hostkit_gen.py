"""Makes, from hostkit.ops, the files that name, import and implement the
service library's operations, in OUT: hostkit.def (for dlltool and the DLL
checks), hostkit_shims.c (the SDK's shims) and hostkit/hostkit_ops.h (the
operation table). A file whose text would not change is left alone.

usage: hostkit_gen.py DEFINITION OUT"""

import os
import re
import sys

KIND_BYTES = {"ptr": 4, "str": 4, "double": 8}
TYPES = ("String", "Numeric", "Date")

# Every shim ends by putting back the stack pointer it kept in %esi and
# returning: written as its bytes, so that the stand-in, which recognises a
# call from a shim by them, is handed the very bytes the shim holds.
SHIM_RETURN_TEXT = "movl %esi, %esp; popl %esi; ret"
SHIM_RETURN = "0x89, 0xf4, 0x5e, 0xc3"

OPERATION = re.compile(r"(\d+) ([A-Za-z]\w*)\(([^)]*)\) (registers|fetches \w+|sets \w+)")
ARGUMENT = re.compile(r"([a-z]\w*) (\w+)")


class DefinitionError(Exception):
    pass


def parse(text, where):
    """(library, [(name, ordinal, role, type, [(argument, kind, offset, bytes)])])."""
    library = None
    operations = []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        at = f"{where}:{number}"
        if line.startswith("library "):
            if library is not None:
                raise DefinitionError(f"{at}: a second library line")
            library = line[len("library "):].strip()
            continue
        match = OPERATION.fullmatch(line)
        if match is None:
            raise DefinitionError(f"{at}: not ORDINAL NAME(ARGUMENT KIND, ...) ROLE: {line}")
        ordinal, name, listed, role_text = match.groups()
        role, _, type_name = role_text.partition(" ")
        if role != "registers" and type_name not in TYPES:
            raise DefinitionError(f"{at}: {type_name} is not one of {', '.join(TYPES)}")
        arguments = []
        offset = 0
        for argument in listed.split(", ") if listed else []:
            parsed = ARGUMENT.fullmatch(argument)
            if parsed is None or parsed.group(2) not in KIND_BYTES:
                kinds = ", ".join(KIND_BYTES)
                raise DefinitionError(f"{at}: argument {argument!r} is not NAME KIND, KIND one of {kinds}")
            size = KIND_BYTES[parsed.group(2)]
            arguments.append((parsed.group(1), parsed.group(2), offset, size))
            offset += size
        if any(name == known[0] or int(ordinal) == known[1] for known in operations):
            raise DefinitionError(f"{at}: {name} or its ordinal {ordinal} is listed already")
        if operations and int(ordinal) < operations[-1][1]:
            raise DefinitionError(f"{at}: ordinal {ordinal} is out of order")
        operations.append((name, int(ordinal), role, type_name or "none", arguments))
    if library is None or not operations:
        raise DefinitionError(f"{where}: no library line or no operations")
    return library, operations


def argument_bytes(arguments):
    return sum(size for _, _, _, size in arguments)


def module_definition(library, operations):
    lines = ["; Made from hostkit.ops: the service library's operations, by ordinal only.",
             f"LIBRARY {library}", "EXPORTS"]
    lines += [f"    {name}@{argument_bytes(arguments)} @{ordinal} NONAME"
              for name, ordinal, _, _, arguments in operations]
    return "\n".join(lines) + "\n"


def shims(operations):
    # Each shim keeps the stack pointer in %esi (saving the caller's %esi),
    # pushes its own arguments again, calls the import through its address
    # table entry and puts the stack pointer back, so the caller gets the
    # stack as it left it whether the library popped the arguments or not.
    # Its arguments start at 8(%esi): above them the return address and %esi.
    body = []
    for name, _, _, _, arguments in operations:
        size = argument_bytes(arguments)
        body += [f'    ".globl _{name}\\n"', f'    "_{name}:\\n"',
                 '    "  pushl %esi\\n"', '    "  movl %esp, %esi\\n"']
        body += [f'    "  pushl {offset + 4}(%esi)\\n"' for offset in range(size, 0, -4)]
        body += [f'    "  call *__imp__{name}@{size}\\n"',
                 f'    /* {SHIM_RETURN_TEXT} */ "  .byte {SHIM_RETURN}\\n"']
    return ("/* Made from hostkit.ops: the shims through which an extension calls the\n"
            " * service library's operations, whichever convention the library uses. */\n"
            "__asm__(\n"
            '    ".text\\n"\n' + "\n".join(body) + ");\n")


def operations_header(library, operations):
    rows = [f"  X({name}, {ordinal}, {argument_bytes(arguments)}, {role}, {type_name}, {len(arguments)})"
            for name, ordinal, role, type_name, arguments in operations]
    argument_rows = [f"  A({name}, {index}, {argument}, {kind}, {offset}, {size})"
                     for name, _, _, _, arguments in operations
                     for index, (argument, kind, offset, size) in enumerate(arguments)]
    most = max(len(arguments) for _, _, _, _, arguments in operations)
    operation_lines = " \\\n".join(rows)
    argument_lines = " \\\n".join(argument_rows)
    return f"""/* Made from hostkit.ops: the service library's file name and operations. */
#ifndef HOSTKIT_OPS_H
#define HOSTKIT_OPS_H

#define HOSTKIT_LIBRARY "{library}"

/* X(name, ordinal, argument bytes, role, type, argument count) per operation,
 * in the order of their ordinals; role is registers, fetches or sets, and
 * type the type fetched or set (none for registers). */
#define HOSTKIT_OPERATIONS(X) \\
{operation_lines}

/* A(operation, index, name, kind, offset, bytes) per argument: kind is ptr,
 * str or double; offset counts bytes from the first argument. */
#define HOSTKIT_ARGUMENTS(A) \\
{argument_lines}

/* The most arguments any operation takes. */
#define HOSTKIT_MOST_ARGUMENTS {most}

/* The bytes each shim returns with, after its call: {SHIM_RETURN_TEXT}. */
#define HOSTKIT_SHIM_RETURN {SHIM_RETURN}

#endif
"""


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    definition, out = argv[1], argv[2]
    with open(definition, encoding="utf-8") as f:
        text = f.read()
    try:
        library, operations = parse(text, os.path.basename(definition))
    except DefinitionError as error:
        sys.exit(f"hostkit_gen.py: {error}")
    write_if_changed(os.path.join(out, "hostkit.def"), module_definition(library, operations))
    write_if_changed(os.path.join(out, "hostkit_shims.c"), shims(operations))
    write_if_changed(os.path.join(out, "hostkit", "hostkit_ops.h"), operations_header(library, operations))


if __name__ == "__main__":
    main(sys.argv)

// Where an address lies, in memory and in the source: its module and offset,
// and what the module's symbols say of it. The symboliser
// (devhost/win/symbols.h) fills these with texts it keeps for the rest of
// the run, so a crash report gets one without allocating. Free of Windows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace devhost {

// What devhost could read of a module's debug information.
enum class DebugInfo : std::uint8_t {
  Read,         // functions, files and lines
  None,         // none: the exports and the COFF symbol table only
  Dwarf5,       // DWARF 5, which dbghelp does not read
  NoLines,      // DWARF that .debug_aranges does not place, as clang writes it, of which dbghelp reads no line
  PdbNotFound,  // the PDB the module names was not found
  Unread,       // dbghelp could not be loaded, or failed
};

struct SourceLocation {
  std::uint32_t address;
  const char* module;  // its file name; nullptr: outside any module
  std::uint32_t module_base;
  const char* function;  // the function, or the nearest symbol or export before it; nullptr: none
  std::uint32_t offset;  // of the address from the function's start
  const char* file;      // the source file, as the debug information names it; nullptr: no line
  std::uint32_t line;
  DebugInfo debug;  // of the module
  bool inlined = false;  // a function inlined into the next frame's, at the same address
};

// A call stack, the innermost frame first.
struct Stack {
  const SourceLocation* frames;
  std::size_t count;
};

}  // namespace devhost

// A reader of 32-bit Windows DLL files, free of Windows so it is tested and
// fuzzed natively: devhost reads an extension with it before loading it, to
// refuse what the host could not load and to see what it imports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devhost/result.h"

namespace devhost::pe {

struct Export {
  std::string name;
  std::uint32_t ordinal;  // biased by the export directory's base, as GetProcAddress counts
  std::uint32_t rva;      // of the entry point, relative to the image base
};

struct Import {
  std::string dll;           // as the import directory spells it
  bool by_ordinal;
  std::uint16_t ordinal;     // when by_ordinal
  std::string name;          // when imported by name
  bool delayed = false;      // from the delay-load import table, bound at the first call
};

struct DwarfRange {
  std::uint32_t rva, size;
  std::uint16_t version;
};

struct Image {
  std::vector<Export> exports;  // the named exports, in the export table's order
  std::vector<Import> imports;  // every imported function: the import table's, then the delay-load table's
  std::uint32_t entry_point = 0;  // its RVA; 0 for a DLL the loader runs no code of
  // The C++ static constructors listed for a run-time's start-up to call:
  // the addresses of code in a .CRT section (the MSVC ABI's), or those of a
  // GNU constructor list (-1, the functions, 0, then the destructor list's -1).
  std::size_t constructors = 0;
  // Its debug information, for a report to say what could not be read: the
  // code of each DWARF compile unit that .debug_aranges lists, with the
  // unit's version, whether a unit of DWARF 2 to 4 is not listed (clang
  // lists none), and the PDB that its CodeView record names (empty: none).
  std::vector<DwarfRange> dwarf = {};
  bool unlisted_dwarf = false;
  std::string pdb = {};
};

// The DWARF version of the compile unit whose code holds `rva`; 0 when no
// unit's does.
std::uint16_t dwarf_version_at(const Image& image, std::uint32_t rva);

// The image, or a reason the file is not a loadable 32-bit DLL, which
// completes the sentence "PATH ...": "is not a Windows DLL", "is a 64-bit
// DLL; the host loads 32-bit DLLs", "is not a 32-bit x86 DLL", "is a
// program, not a DLL", or a damaged table named ("has an import table
// outside the file"). Never reads outside `file`. Debug information that
// cannot be read is left out, refusing nothing.
Result<Image> read_dll(std::string_view file);

// True when `a` and `b` spell the same name in any case of their ASCII
// letters, as the loader matches the names of DLLs.
bool same_letters(std::string_view a, std::string_view b);

}  // namespace devhost::pe

/*
 * Builds 32-bit Windows DLLs in memory, reads them with devhost::pe::read_dll and compares the
 * tables it returns or the reason it gives for refusing. Most tests start from extension(): a
 * case's change edits the DllBuilder before build lays out the image, and its damage then
 * overwrites bytes of the finished file at places that Layout recorded. That order matters,
 * because a new build would undo the damage. Debug information is tested on images from a second,
 * simpler builder, dll_of_sections, whose sections are given as raw bytes.
 */
#include "devhost/pe.h"

#include "hostkit/hostkit_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using devhost::pe::Image;

// The image has one section, found at this RVA in memory and at kSectionOffset in the file. The
// other constants are file offsets: the signature follows the 64-byte DOS header, the optional
// header starts at 0x58 and its data directories at 0xb8. With 16 directories the section table
// starts at 0x138, which leaves room for a second section header before 0x200.
constexpr std::uint32_t kSectionRva = 0x1000;
constexpr std::size_t kSectionOffset = 0x200;
constexpr std::size_t kSignature = 0x40;
constexpr std::size_t kFileHeader = kSignature + 4;
constexpr std::size_t kOptionalHeader = kFileHeader + 20;
constexpr std::size_t kDirectories = kOptionalHeader + 96;

// Writes the low byte first, as PE files store numbers. The string is not extended, so both bytes
// must already be there.
void put16(std::string& file, std::size_t at, std::uint16_t value) {
  file[at] = static_cast<char>(value);
  file[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& file, std::size_t at, std::uint32_t value) {
  put16(file, at, static_cast<std::uint16_t>(value));
  put16(file, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// Holds only for RVAs inside the section: 0x1000 gives 0x200, and a smaller RVA would wrap around.
std::size_t offset_of(std::uint32_t rva) { return rva - kSectionRva + kSectionOffset; }

struct NamedExport {
  std::string name;
  std::uint16_t index;  // into the functions
};

// by_ordinal decides which of the other two fields is used when the entry is written.
struct ImportedFunction {
  bool by_ordinal;
  std::uint16_t ordinal;
  std::string name;
};

struct ImportedDll {
  std::string name;
  std::vector<ImportedFunction> functions;
  bool lookup_in_first_thunk = false;  // OriginalFirstThunk left 0, as some linkers do
};

// Where the builder put things, for the cases that damage them: offsets in
// the file of the headers, RVAs of the tables.
struct Layout {
  std::size_t section_header = 0;
  // 0 means the table was not built. No table can have that RVA, since the section starts at
  // 0x1000, and build uses this to leave the directory entry empty.
  std::uint32_t export_directory = 0;
  std::uint32_t export_name_pointers = 0;
  std::uint32_t import_descriptors = 0;
  std::uint32_t delay_descriptors = 0;
  std::vector<std::uint32_t> delay_lookup_tables;  // one per delay-loaded DLL
  std::vector<std::uint32_t> lookup_tables;  // one per DLL
  // Runs on across the DLLs, and imports by ordinal add nothing, so an index here is not an index
  // into a DLL's functions.
  std::vector<std::uint32_t> hint_names;     // one per import by name, in order
};

struct Built {
  std::string file;
  Layout at;
};

// Lays out a PE32 image: the headers, then one section holding the export
// directory and its arrays, the import descriptors, the lookup and address
// tables, the hint/name entries, and last the DLL names, so the file ends
// with the last DLL name's NUL. Delay-loaded DLLs, when there are any, come
// before the import table, each descriptor followed by its name, lookup
// table and hint/name entries.
struct DllBuilder {
  std::uint16_t machine = 0x14c;
  std::uint16_t characteristics = 0x2102;  // DLL, 32-bit machine, executable
  std::uint16_t magic = 0x10b;
  // Sets the size of the optional header as well as the count in it, and a table whose directory
  // does not fit is left out of the header though it is still in the section.
  std::uint32_t directory_count = 16;
  std::uint32_t export_base = 1;
  std::vector<std::uint32_t> functions;  // entry point RVAs, by index
  std::vector<NamedExport> names;
  std::vector<ImportedDll> dlls;
  std::vector<ImportedDll> delayed;
  bool delayed_by_address = false;  // the old delay-load descriptors, of addresses rather than RVAs
  std::uint32_t image_base = 0x10000000;
  std::uint32_t entry_point = 0;
  // At most eight bytes, the width of the field; a longer name would run into the section's size.
  const char* section_name = ".data";
  std::uint32_t section_flags = 0xc0000040;  // initialised data, read, write
  std::vector<std::uint32_t> words;          // after the tables, aligned to 4

  // The section is filled first and the headers last, because the headers need its size and the
  // RVAs of its tables. Within the section a table's space is reserved before the things it points
  // to are appended, and its entries are filled in as their RVAs become known.
  Built build() const {
    Built built;
    Layout& at = built.at;
    std::string section;
    // The RVA that the next appended byte will have. It must be taken before the append it is
    // meant to describe.
    const auto rva_here = [&] { return static_cast<std::uint32_t>(kSectionRva + section.size()); };
    const auto grow = [&](std::size_t size) { section.append(size, '\0'); };
    // Fills in space that grow has already reserved; it never lengthens the section.
    const auto put = [&](std::uint32_t rva, std::uint32_t value) { put32(section, rva - kSectionRva, value); };

    if (!functions.empty() || !names.empty()) {
      at.export_directory = rva_here();
      grow(40);
      const std::uint32_t function_table = rva_here();
      for (const std::uint32_t function : functions) {
        grow(4);
        // After growing by 4, the new slot starts 4 bytes before the end.
        put(rva_here() - 4, function);
      }
      at.export_name_pointers = rva_here();
      grow(4 * names.size());
      const std::uint32_t ordinals = rva_here();
      grow(2 * names.size());
      for (std::size_t i = 0; i < names.size(); ++i) {
        // The ordinal array holds the index into the function table without the base. With a base
        // of 5, index 2 is stored as 2 and means ordinal 7.
        put16(section, ordinals - kSectionRva + 2 * i, names[i].index);
        put(at.export_name_pointers + 4 * static_cast<std::uint32_t>(i), rva_here());
        section += names[i].name + '\0';
      }
      // The fields of the export directory are the ordinal base, the two counts, then the RVAs of
      // the functions, the name pointers and the ordinals.
      put(at.export_directory + 16, export_base);
      put(at.export_directory + 20, static_cast<std::uint32_t>(functions.size()));
      put(at.export_directory + 24, static_cast<std::uint32_t>(names.size()));
      put(at.export_directory + 28, function_table);
      put(at.export_directory + 32, at.export_name_pointers);
      put(at.export_directory + 36, ordinals);
    }

    if (!delayed.empty()) {
      // Old descriptors hold full addresses, so the image base is added to each RVA they store,
      // including those in the lookup tables.
      const std::uint32_t bias = delayed_by_address ? image_base : 0;
      at.delay_descriptors = rva_here();
      // The extra descriptor stays zero and ends the list.
      grow(32 * (delayed.size() + 1));
      for (std::size_t d = 0; d < delayed.size(); ++d) {
        const std::uint32_t descriptor = at.delay_descriptors + 32 * static_cast<std::uint32_t>(d);
        // The lowest attribute bit tells the reader which kind it has: 1 for RVAs, 0 for
        // addresses.
        put(descriptor, delayed_by_address ? 0 : 1);
        put(descriptor + 4, rva_here() + bias);
        section += delayed[d].name + '\0';
        const std::uint32_t lookup = rva_here();
        at.delay_lookup_tables.push_back(lookup);
        put(descriptor + 16, lookup + bias);
        // One entry more than there are functions, left zero to end the table.
        grow(4 * (delayed[d].functions.size() + 1));
        for (std::size_t f = 0; f < delayed[d].functions.size(); ++f) {
          const ImportedFunction& function = delayed[d].functions[f];
          // The top bit marks an import by ordinal, so 205 is stored as 0x800000cd. An import by
          // name replaces this with where its hint and name lie.
          std::uint32_t entry = 0x80000000u | function.ordinal;
          if (!function.by_ordinal) {
            entry = rva_here() + bias;
            // The two-byte hint before the name stays 0.
            grow(2);
            section += function.name + '\0';
          }
          put(lookup + 4 * static_cast<std::uint32_t>(f), entry);
        }
      }
    }

    if (!dlls.empty()) {
      at.import_descriptors = rva_here();
      // As with the delay-load table, a zero descriptor ends the list.
      grow(20 * (dlls.size() + 1));
      std::vector<std::uint32_t> address_tables;
      // The tables of all DLLs are reserved before any name is appended, so each DLL's address
      // table directly follows its lookup table. One of the refusal cases depends on this.
      for (const ImportedDll& dll : dlls) {
        at.lookup_tables.push_back(rva_here());
        grow(4 * (dll.functions.size() + 1));
        address_tables.push_back(rva_here());
        grow(4 * (dll.functions.size() + 1));
      }
      for (std::size_t d = 0; d < dlls.size(); ++d) {
        for (std::size_t f = 0; f < dlls[d].functions.size(); ++f) {
          const ImportedFunction& function = dlls[d].functions[f];
          std::uint32_t entry = 0x80000000u | function.ordinal;
          if (!function.by_ordinal) {
            entry = rva_here();
            at.hint_names.push_back(entry);
            grow(2);
            section += function.name + '\0';
          }
          put(at.lookup_tables[d] + 4 * static_cast<std::uint32_t>(f), entry);
          // Before loading, the address table has the same entries as the lookup table, which is
          // why a DLL without a lookup table can still be read through it.
          put(address_tables[d] + 4 * static_cast<std::uint32_t>(f), entry);
        }
      }
      for (std::size_t d = 0; d < dlls.size(); ++d) {
        const std::uint32_t descriptor = at.import_descriptors + 20 * static_cast<std::uint32_t>(d);
        // A 0 here sends the reader to the address table, whose RVA is written at offset 16.
        put(descriptor, dlls[d].lookup_in_first_thunk ? 0 : at.lookup_tables[d]);
        put(descriptor + 12, rva_here());
        put(descriptor + 16, address_tables[d]);
        section += dlls[d].name + '\0';
      }
    }

    if (!words.empty()) {
      // The outer remainder keeps an aligned section as it is: a size of 261 leaves 1 over and
      // gets 3 bytes, while 260 gets none instead of 4.
      grow((4 - section.size() % 4) % 4);
      for (const std::uint32_t word : words) {
        grow(4);
        put(rva_here() - 4, word);
      }
    }

    std::string& file = built.file;
    file.assign(kSectionOffset, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    put32(file, 0x3c, kSignature);
    file.replace(kSignature, 4, std::string("PE\0\0", 4));
    // 96 bytes of fixed fields and 8 for each directory: 224 for the usual 16, and just 96 for
    // none.
    const std::uint16_t optional_size = static_cast<std::uint16_t>(96 + 8 * directory_count);
    put16(file, kFileHeader, machine);
    put16(file, kFileHeader + 2, 1);
    put16(file, kFileHeader + 16, optional_size);
    put16(file, kFileHeader + 18, characteristics);
    put16(file, kOptionalHeader, magic);
    put32(file, kOptionalHeader + 16, entry_point);
    put32(file, kOptionalHeader + 28, image_base);
    put32(file, kOptionalHeader + 92, directory_count);
    // Each directory needs a count above its index. Writing one without room for it would
    // overwrite the section table, which starts right after the last directory.
    if (directory_count >= 1 && at.export_directory != 0) {
      put32(file, kDirectories, at.export_directory);
      put32(file, kDirectories + 4, 40);
    }
    if (directory_count >= 2 && at.import_descriptors != 0) {
      put32(file, kDirectories + 8, at.import_descriptors);
      put32(file, kDirectories + 12, static_cast<std::uint32_t>(20 * (dlls.size() + 1)));
    }
    // The delay-load directory has index 13, so the count must be at least 14.
    if (directory_count >= 14 && at.delay_descriptors != 0) {
      put32(file, kDirectories + 8 * 13, at.delay_descriptors);
      put32(file, kDirectories + 8 * 13 + 4, static_cast<std::uint32_t>(32 * (delayed.size() + 1)));
    }
    at.section_header = kOptionalHeader + optional_size;
    // Replacing as many bytes as the name has keeps the file's length, and the rest of the field
    // stays zero.
    file.replace(at.section_header, std::strlen(section_name), section_name);
    // The size in memory and the size in the file are the same, so an RVA inside the section has a
    // byte behind it in the file.
    put32(file, at.section_header + 8, static_cast<std::uint32_t>(section.size()));
    put32(file, at.section_header + 12, kSectionRva);
    put32(file, at.section_header + 16, static_cast<std::uint32_t>(section.size()));
    put32(file, at.section_header + 20, kSectionOffset);
    put32(file, at.section_header + 36, section_flags);
    file += section;
    return built;
  }
};

// Exports at a base of 5, one function unnamed; imports by ordinal and by
// name, the second DLL's through its address table only.
DllBuilder extension() {
  DllBuilder builder;
  // DateDiff has index 2 and so ordinal 7 and RVA 0x1300; OnInit has index 0 and ordinal 5. The
  // function at index 1, ordinal 6, has no name and is left out of the rows the tests expect.
  builder.export_base = 5;
  builder.functions = {0x1100, 0x1200, 0x1300};
  builder.names = {{"DateDiff", 2}, {"OnInit", 0}};
  builder.dlls = {
      {HOSTKIT_LIBRARY, {{true, 205, ""}, {false, 0, "Lookup"}, {true, 65535, ""}}},
      {"KERNEL32.dll", {{false, 0, "GetTickCount"}, {false, 0, "Sleep"}}, true},
  };
  return builder;
}

using ExportRow = std::tuple<std::string, std::uint32_t, std::uint32_t>;
using ImportRow = std::tuple<std::string, bool, std::uint16_t, std::string, bool>;

// Tuples give the comparison whole rows, so a test checks order and every field at once.
std::vector<ExportRow> export_rows(const Image& image) {
  std::vector<ExportRow> rows;
  for (const auto& e : image.exports) rows.emplace_back(e.name, e.ordinal, e.rva);
  return rows;
}

std::vector<ImportRow> import_rows(const Image& image) {
  std::vector<ImportRow> rows;
  for (const auto& i : image.imports) rows.emplace_back(i.dll, i.by_ordinal, i.ordinal, i.name, i.delayed);
  return rows;
}

// Reads from a buffer of exactly the file's size, so that the sanitizer
// builds catch any read past its end.
devhost::Result<Image> read(std::string_view file) {
  // The copy is gone when this function returns, so the Image must own its strings rather than
  // point into the file.
  const std::vector<char> exact(file.begin(), file.end());
  return devhost::pe::read_dll(std::string_view(exact.data(), exact.size()));
}

std::string reason_of(const devhost::Result<Image>& read) { return read ? "" : read.error(); }

TEST(ReadDll, ReadsNamedExportsAndEveryImport) {
  const std::vector<ExportRow> extension_exports = {{"DateDiff", 7, 0x1300}, {"OnInit", 5, 0x1100}};
  const std::vector<ImportRow> extension_imports = {
      {HOSTKIT_LIBRARY, true, 205, "", false},
      {HOSTKIT_LIBRARY, false, 0, "Lookup", false},
      {HOSTKIT_LIBRARY, true, 65535, "", false},
      {"KERNEL32.dll", false, 0, "GetTickCount", false},
      {"KERNEL32.dll", false, 0, "Sleep", false},
  };
  // The delay-loaded imports are expected after all the ordinary ones, and only they have the last
  // field set.
  std::vector<ImportRow> with_delayed = extension_imports;
  with_delayed.insert(with_delayed.end(), {{"hostkit", true, 219, "", true},
                                           {"hostkit", false, 0, "GetDateArg", true},
                                           {"USER32.dll", false, 0, "MessageBoxW", true}});
  const auto delay_loading = [](bool by_address) {
    // Captures by value, because by_address no longer exists when the case is run.
    return [=](DllBuilder& b) {
      b.delayed = {{"hostkit", {{true, 219, ""}, {false, 0, "GetDateArg"}}}, {"USER32.dll", {{false, 0, "MessageBoxW"}}}};
      b.delayed_by_address = by_address;
    };
  };
  // The longest name that is accepted; the refusal cases use 4097 bytes for one too many.
  const std::string longest_name(4096, 'n');
  // The generic parameter lets one lambda stand for either step, on a DllBuilder or on a Built.
  const auto none = [](auto&) {};
  struct Case {
    const char* label;
    std::function<void(DllBuilder&)> change;
    std::function<void(Built&)> damage;
    std::vector<ExportRow> exports;
    std::vector<ImportRow> imports;
  };
  const Case cases[] = {
      {"both tables", none, none, extension_exports, extension_imports},
      {"no data directories", [](DllBuilder& b) { b.directory_count = 0; }, none, {}, {}},
      {"only the export directory", [](DllBuilder& b) { b.directory_count = 1; }, none, extension_exports, {}},
      {"exports by ordinal only", [](DllBuilder& b) { b.names.clear(); },
       [](Built& b) {
         // With no names to find, arrays at RVA 0 must be accepted although no section covers
         // them.
         put32(b.file, offset_of(b.at.export_directory + 32), 0);
         put32(b.file, offset_of(b.at.export_directory + 36), 0);
       },
       {}, extension_imports},
      {"a second section listed after but lying before", none,
       [](Built& b) {
         // The header of the second section is written into the zeros after the first. It covers
         // RVAs 0x100 to 0x13f, below the first section, so a lookup that expects sections in
         // rising order would miss the tables.
         put16(b.file, kFileHeader + 2, 2);
         put32(b.file, b.at.section_header + 40 + 12, 0x100);
         // The constant serves only as a size of 0x40 bytes here, taken from file offset 0, which
         // was left as it was.
         put32(b.file, b.at.section_header + 40 + 16, kSignature);
       },
       extension_exports, extension_imports},
      // A section without data in the file may say anything of where its data is.
      {"no tables", [](DllBuilder& b) { b = DllBuilder(); },
       [](Built& b) { put32(b.file, b.at.section_header + 20, 0xffffffff); }, {}, {}},
      {"names of the longest length",
       [&](DllBuilder& b) {
         // Index 1 with the base of 5 gives ordinal 6 and the second function's RVA, 0x1200.
         b.names = {{longest_name, 1}};
         b.dlls = {{longest_name, {{false, 0, longest_name}}}};
       },
       none,
       {{longest_name, 6, 0x1200}},
       {{longest_name, false, 0, longest_name, false}}},
      {"delay-loaded imports, by RVA", delay_loading(false), none, extension_exports, with_delayed},
      {"delay-loaded imports, by address", delay_loading(true), none, extension_exports, with_delayed},
      {"a delay-load directory the header has no room for", delay_loading(false),
       [](Built& b) { put32(b.file, kOptionalHeader + 92, 13); }, extension_exports, extension_imports},
  };
  for (const Case& c : cases) {
    DllBuilder builder = extension();
    c.change(builder);
    Built built = builder.build();
    c.damage(built);
    const auto image = read(built.file);
    // Stops at the first refused image, since value() below needs a successful read.
    ASSERT_EQ("", reason_of(image)) << c.label;
    EXPECT_EQ(c.exports, export_rows(image.value())) << c.label;
    EXPECT_EQ(c.imports, import_rows(image.value())) << c.label;
  }
}

// The constructors a run-time's start-up would call: GNU's list between
// its -1 and 0 and just before the destructor list's -1, of addresses in
// code, or the addresses of code in a .CRT section.
TEST(ReadDll, CountsTheStaticConstructors) {
  constexpr std::uint32_t kCode = 0xe0000060;  // code and data, executable, read, write
  constexpr std::uint32_t kAt = 0x10001000;    // the section's first byte, as an address
  constexpr std::uint32_t kEnd = 0xffffffff;
  struct Case {
    const char* label;
    const char* section;
    std::uint32_t flags;
    std::vector<std::uint32_t> words;
    std::size_t constructors;
  };
  // Take {kEnd, kAt + 0x10, 0, kEnd, 0}: between the first -1 and the 0 stands one address in an
  // executable section, and -1 follows, so the count is 1. Without that second -1, or with an
  // address outside code, the whole run counts for nothing. In a .CRT section zeros are passed
  // over, so {0, a, b, 0} gives 2. The words come after the tables of extension(), whose RVAs lie
  // below the image base and must not be counted.
  const Case cases[] = {
      {"a GNU list of one", ".text", kCode, {kEnd, kAt + 0x10, 0, kEnd, 0}, 1},
      {"a GNU list of two, with a destructor", ".rdata", kCode, {7, kEnd, kAt, kAt + 4, 0, kEnd, kAt + 8, 0}, 2},
      {"an empty GNU list", ".text", kCode, {kEnd, 0, kEnd, 0}, 0},
      {"addresses outside code", ".data", 0xc0000040, {kEnd, kAt + 0x10, 0, kEnd, 0}, 0},
      {"an address past the image", ".text", kCode, {kEnd, kAt + 0x100000, 0, kEnd, 0}, 0},
      {"an address below the image base", ".text", kCode, {kEnd, 0x1000, 0, kEnd, 0}, 0},
      {"no destructor list after", ".text", kCode, {kEnd, kAt + 0x10, 0, 5}, 0},
      {"a list cut short by the section", ".text", kCode, {kEnd, kAt + 0x10, 0}, 0},
      {"a .CRT section", ".CRT", kCode, {0, kAt + 0x10, kAt + 0x20, 0}, 2},
      {"a .CRT section of zeros", ".CRT", kCode, {0, 0}, 0},
      {"a .CRT section without code", ".CRT", 0x40000040, {kAt + 0x10}, 0},
      {"a section named .CRTX", ".CRTX", kCode, {kAt + 0x10}, 0},
  };
  for (const Case& c : cases) {
    DllBuilder builder = extension();
    // Name and flags apply to the image's single section, so they decide both where the words lie
    // and whether the addresses in them point to code.
    builder.section_name = c.section;
    builder.section_flags = c.flags;
    builder.words = c.words;
    const auto image = read(builder.build().file);
    ASSERT_TRUE(image) << c.label << ": " << reason_of(image);
    EXPECT_EQ(c.constructors, image->constructors) << c.label;
  }
}

TEST(ReadDll, ReadsTheEntryPoint) {
  DllBuilder builder = extension();
  // An entry point of 0 is accepted and passed on as it is, not refused.
  EXPECT_EQ(0u, read(builder.build().file)->entry_point);
  builder.entry_point = 0x1234;
  EXPECT_EQ(0x1234u, read(builder.build().file)->entry_point);
}

TEST(ReadDll, RefusesWhatTheHostCouldNotLoad) {
  struct Case {
    const char* label;
    std::function<void(DllBuilder&)> change;
    std::function<void(Built&)> damage;
    const char* reason;
  };
  const auto none = [](auto&) {};
  // For places whose offset is known before the image is built. Cases that depend on the layout
  // take it from the Built they are given.
  const auto put_at = [](std::size_t at, std::uint32_t value) {
    return [=](Built& b) { put32(b.file, at, value); };
  };
  // The file ends exactly where the header says it does, so a read of a field beyond that size
  // also leaves the buffer. A size of 1 cannot hold the two-byte magic, and 95 is one short of the
  // fixed fields.
  const auto cut_after_optional_header = [](std::uint16_t size) {
    return [=](Built& b) {
      put16(b.file, kFileHeader + 16, size);
      b.file.resize(kOptionalHeader + size);
    };
  };
  const auto delay_one = [](DllBuilder& b) { b.delayed = {{"HOSTKIT", {{true, 205, ""}, {false, 0, "Lookup"}}}}; };
  const std::string long_name(3000, 'n');
  // The RVA just past the section, found by building the unchanged image once. An export directory
  // of 40 bytes placed 20 before it hangs over by 20, and a 20-byte import descriptor placed 10
  // before it by 10.
  const std::uint32_t section_end =
      kSectionRva + static_cast<std::uint32_t>(extension().build().file.size() - kSectionOffset);
  // Each row breaks one thing in an image that would otherwise be read, so the reason can come
  // only from that. Where a field is changed in both ways, by builder and by damage, the second
  // relies on the layout the first produced.
  const Case cases[] = {
      {"too short for a DOS header", none, [](Built& b) { b.file.resize(63); }, "is not a Windows DLL"},
      {"no MZ", none, [](Built& b) { b.file[0] = 'Z'; }, "is not a Windows DLL"},
      {"signature past the end", none, put_at(0x3c, 0x1000000), "is not a Windows DLL"},
      {"signature at the last offset", none, put_at(0x3c, 0xffffffff), "is not a Windows DLL"},
      {"no PE signature", none, [](Built& b) { b.file[kSignature + 3] = 1; }, "is not a Windows DLL"},
      {"x86-64", [](DllBuilder& b) { b.machine = 0x8664; }, none, "is a 64-bit DLL; the host loads 32-bit DLLs"},
      {"PE32+", [](DllBuilder& b) { b.magic = 0x20b; }, none, "is a 64-bit DLL; the host loads 32-bit DLLs"},
      {"ARM64", [](DllBuilder& b) { b.machine = 0xaa64; }, none, "is not a 32-bit x86 DLL"},
      {"unknown optional header", [](DllBuilder& b) { b.magic = 0x107; }, none, "is not a 32-bit x86 DLL"},
      {"x86 program", [](DllBuilder& b) { b.characteristics = 0x0102; }, none, "is a program, not a DLL"},
      {"x86-64 program",
       [](DllBuilder& b) {
         // Both the machine and the missing DLL flag would be grounds for refusal; the expected
         // reason shows that being a program is reported first.
         b.machine = 0x8664;
         b.characteristics = 0x0022;
       },
       none, "is a program, not a DLL"},
      {"optional header past the end", none, [](Built& b) { put16(b.file, kFileHeader + 16, 0xffff); },
       "has an optional header outside the file"},
      {"optional header without a magic", none, cut_after_optional_header(1), "has an optional header too short"},
      {"optional header without its fields", none, cut_after_optional_header(95), "has an optional header too short"},
      {"optional header without the import directory", none,
       [](Built& b) { put16(b.file, kFileHeader + 16, 96 + 8); }, "has an optional header too short"},
      {"too many sections", none, [](Built& b) { put16(b.file, kFileHeader + 2, 0xffff); },
       "has a section table outside the file"},
      {"section past the end", none, [](Built& b) { put32(b.file, b.at.section_header + 20, 0x201); },
       "has a section outside the file"},
      {"section size wrapping around", none,
       [](Built& b) { put32(b.file, b.at.section_header + 16, 0xffffffff); }, "has a section outside the file"},
      {"export directory in no section", none, put_at(kDirectories, 0x9000), "has an export table outside the file"},
      {"export directory across the section's end", none, put_at(kDirectories, section_end - 20),
       "has an export table outside the file"},
      {"export names in no section", none,
       [](Built& b) { put32(b.file, offset_of(b.at.export_directory + 32), 0x9000); },
       "has an export table outside the file"},
      {"export names past the end", none,
       [](Built& b) { put32(b.file, offset_of(b.at.export_directory + 24), 0x40000000); },
       "has an export table outside the file"},
      {"export addresses in no section", none,
       [](Built& b) { put32(b.file, offset_of(b.at.export_directory + 28), 0xfffffff0); },
       "has an export table outside the file"},
      {"export ordinal past the functions", [](DllBuilder& b) { b.names[1].index = 3; }, none,
       "has an export ordinal outside its export table"},
      {"export name in no section", none,
       [](Built& b) { put32(b.file, offset_of(b.at.export_name_pointers), 0x10); },
       "has an export name outside the file"},
      {"export name too long", [&](DllBuilder& b) { b.names[0].name = std::string(4097, 'n'); }, none,
       "has an export name longer than 4096 bytes"},
      {"export names all the one long name",
       [&](DllBuilder& b) {
         // Only the first name is long, and the damage then points the other 199 at it. Each name
         // is within the length limit, but together they come to about 600,000 bytes, far more
         // than the file holds, so the reader needs a limit on the total and not just on each
         // name.
         b.names.assign(200, {"short", 0});
         b.names[0].name = long_name;
       },
       [](Built& b) {
         // Starts at 1, as entry 0 already points to the long name.
         for (std::uint32_t i = 1; i < 200; ++i) {
           // Copies the four bytes of the stored RVA as they are.
           std::memcpy(&b.file[offset_of(b.at.export_name_pointers + 4 * i)],
                       &b.file[offset_of(b.at.export_name_pointers)], 4);
         }
       },
       "has an export table longer than the file"},
      {"import descriptors in no section", none, put_at(kDirectories + 8, 0x9000),
       "has an import table outside the file"},
      {"import descriptors across the section's end", none, put_at(kDirectories + 8, section_end - 10),
       "has an import table outside the file"},
      {"imported DLL name in no section", none,
       [](Built& b) { put32(b.file, offset_of(b.at.import_descriptors + 12), 0x9000); },
       "has an imported DLL name outside the file"},
      {"imported DLL name without its NUL", none, [](Built& b) { b.file.back() = 'x'; },
       "has an imported DLL name outside the file"},
      {"imported DLL name running to the section's end",
       [](DllBuilder& b) { b.dlls[1].name = std::string(4095, 'd'); }, [](Built& b) { b.file.back() = 'd'; },
       "has an imported DLL name outside the file"},
      {"imported DLL name too long", [&](DllBuilder& b) { b.dlls[1].name = std::string(5000, 'd'); }, none,
       "has an imported DLL name longer than 4096 bytes"},
      {"lookup table in no section", none,
       [](Built& b) { put32(b.file, offset_of(b.at.import_descriptors), 0x9000); },
       "has an import table outside the file"},
      {"no lookup table at all", none,
       [](Built& b) { put32(b.file, offset_of(b.at.import_descriptors + 20 + 16), 0); },
       "has an import table outside the file"},
      // Its end overwritten, the lookup table runs on through the address
      // table and the DLL's name, to end mid-entry at the section's end.
      {"lookup table without its end", [](DllBuilder& b) { b.dlls = {{"\xff\xff", {{true, 1, ""}}}}; },
       [](Built& b) {
         // The lookup table holds one entry and its end, so the end is at 4. The address table
         // follows at 8 with its own end at 12, and both ends become further imports by ordinal.
         // After them only the three bytes of the name and its NUL are left, too few for an entry.
         put32(b.file, offset_of(b.at.lookup_tables[0] + 4), 0x80000002);
         put32(b.file, offset_of(b.at.lookup_tables[0] + 12), 0x80000002);
       },
       "has an import table outside the file"},
      {"hint/name entry in no section", none,
       [](Built& b) { put32(b.file, offset_of(b.at.lookup_tables[0] + 4), 0x9000); },
       "has an import name outside the file"},
      {"import name too long", [&](DllBuilder& b) { b.dlls[0].functions[1].name = std::string(4097, 'i'); }, none,
       "has an import name longer than 4096 bytes"},
      {"import descriptors all on the one lookup table",
       [](DllBuilder& b) {
         // Every descriptor but the first is pointed at the first one's 300 entries. Reading them
         // for 20 DLLs would take 24,000 bytes of entries from a file of under 4,000.
         b.dlls.assign(20, {"d", {{true, 1, ""}}});
         b.dlls[0].functions.assign(300, {true, 1, ""});
       },
       [](Built& b) {
         for (std::uint32_t d = 1; d < 20; ++d) {
           put32(b.file, offset_of(b.at.import_descriptors + 20 * d), b.at.lookup_tables[0]);
         }
       },
       "has an import table longer than the file"},
      {"imports all the one long name",
       [&](DllBuilder& b) {
         // The same sharing through hint/name entries: 200 imports of one 3000-byte name, which
         // the file stores once.
         b.dlls = {{HOSTKIT_LIBRARY, std::vector<ImportedFunction>(200, {false, 0, "short"})}};
         b.dlls[0].functions[0].name = long_name;
       },
       [](Built& b) {
         for (std::uint32_t i = 1; i < 200; ++i) {
           // hint_names[0] is the long name's entry, because this import is the first by name.
           put32(b.file, offset_of(b.at.lookup_tables[0] + 4 * i), b.at.hint_names[0]);
         }
       },
       "has an import table longer than the file"},
      {"delay-load descriptors in no section", delay_one, put_at(kDirectories + 8 * 13, 0x9000),
       "has a delay-load import table outside the file"},
      {"delay-loaded DLL name in no section", delay_one,
       [](Built& b) { put32(b.file, offset_of(b.at.delay_descriptors + 4), 0x9000); },
       "has a delay-loaded DLL name outside the file"},
      // The RVA of a descriptor of addresses wraps below zero.
      {"delay-load descriptor of addresses with RVAs",
       [&](DllBuilder& b) {
         delay_one(b);
         // Taking the image base 0x10000000 from the RVA stored below, 0x1040, gives 0xf0001040 in
         // 32 bits, which no section covers.
         b.delayed_by_address = true;
       },
       [](Built& b) { put32(b.file, offset_of(b.at.delay_descriptors + 4), 0x1000 + 32 * 2); },
       "has a delay-loaded DLL name outside the file"},
      {"delay-load lookup table in no section", delay_one,
       [](Built& b) { put32(b.file, offset_of(b.at.delay_descriptors + 16), 0x9000); },
       "has a delay-load import table outside the file"},
      {"delay-loaded import name in no section", delay_one,
       [](Built& b) { put32(b.file, offset_of(b.at.delay_lookup_tables[0] + 4), 0x9000); },
       "has an import name outside the file"},
  };
  for (const Case& c : cases) {
    DllBuilder builder = extension();
    c.change(builder);
    Built built = builder.build();
    c.damage(built);
    // A file that is accepted gives an empty reason, so it fails here just like one refused for
    // the wrong cause.
    EXPECT_EQ(c.reason, reason_of(read(built.file))) << c.label;
  }
}

// Each cut falls in the part of the file the reason names.
// A DLL of bare sections, each its name and bytes, a name longer than
// eight bytes given as "/N" into the COFF string table after them, as GNU ld
// writes it; `debug` is the debug directory's RVA and size.
std::string dll_of_sections(const std::vector<std::pair<std::string, std::string>>& sections,
                            std::pair<std::uint32_t, std::uint32_t> debug = {}) {
  constexpr std::size_t kOptionalSize = 96 + 16 * 8;
  constexpr std::size_t kTable = kOptionalHeader + kOptionalSize;
  // The section table starts at 0x138, so up to 17 headers of 40 bytes fit before the data at
  // 0x400.
  constexpr std::size_t kData = 0x400;
  std::string file(kData, '\0');
  file[0] = 'M';
  file[1] = 'Z';
  put32(file, 0x3c, kSignature);
  file.replace(kSignature, 4, std::string("PE\0\0", 4));
  put16(file, kFileHeader, 0x14c);
  put16(file, kFileHeader + 2, static_cast<std::uint16_t>(sections.size()));
  put16(file, kFileHeader + 16, kOptionalSize);
  put16(file, kFileHeader + 18, 0x2102);
  put16(file, kOptionalHeader, 0x10b);
  put32(file, kOptionalHeader + 28, 0x10000000);
  put32(file, kOptionalHeader + 92, 16);
  // The debug directory has index 6. Left at its default of two zeros, it says the image has none.
  put32(file, kDirectories + 8 * 6, debug.first);
  put32(file, kDirectories + 8 * 6 + 4, debug.second);
  // The string table opens with its own length in four bytes, so the first name in it has offset
  // 4.
  std::string strings(4, '\0');
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::size_t header = kTable + 40 * i;
    std::string name = sections[i].first;
    if (name.size() > 8) {
      strings += name + '\0';
      // The offset is where the name just added begins. For ".debug_info" the table grows from 4
      // to 16 bytes, and 16 - 11 - 1 gives "/4"; a ".debug_aranges" after it becomes "/16".
      name = "/" + std::to_string(strings.size() - name.size() - 1);
    }
    file.replace(header, name.size(), name);
    put32(file, header + 8, static_cast<std::uint32_t>(sections[i].second.size()));
    // Sections are 0x1000 apart in the order given, so the first is at RVA 0x1000 and none may
    // hold more than 0x1000 bytes without overlapping the next.
    put32(file, header + 12, static_cast<std::uint32_t>(0x1000 * (i + 1)));
    put32(file, header + 16, static_cast<std::uint32_t>(sections[i].second.size()));
    // The size before the append is where this section's bytes will start.
    put32(file, header + 20, static_cast<std::uint32_t>(file.size()));
    file += sections[i].second;
  }
  // The stored length includes these four bytes, and can be set only once all names are in.
  put32(strings, 0, static_cast<std::uint32_t>(strings.size()));
  // This is the symbol table's offset. The symbol count stays 0, so the string table starts at the
  // same place, directly after the last section.
  put32(file, kFileHeader + 8, static_cast<std::uint32_t>(file.size()));
  return file + strings;
}

std::string words(std::initializer_list<std::uint32_t> values) {
  std::string bytes(4 * values.size(), '\0');
  std::size_t at = 0;
  for (const std::uint32_t value : values) put32(bytes, (at++) * 4, value);
  return bytes;
}

// A DWARF unit header of `version`: its length, its version, and padding.
std::string unit(std::uint16_t version) {
  // The length leaves out its own four bytes, so a unit takes up 32 in all and the second of two
  // starts at offset 32.
  std::string bytes = words({28, 0, 0, 0, 0, 0, 0, 0});
  put16(bytes, 4, version);
  return bytes;
}

// An arange set of the unit at `offset`: a header of 12 bytes padded to 16,
// one (address, length) pair and the pair of zeros that ends it.
std::string arange_set(std::uint32_t offset, std::uint32_t address, std::uint32_t length) {
  std::string set = words({28, 0, 0, 0, address, length, 0, 0});
  // The unit's offset sits right behind the two-byte version, at byte 6, and the size of an
  // address, 4, at byte 10. The pair starts at byte 16.
  put16(set, 4, 2);
  put32(set, 6, offset);
  set[10] = 4;
  return set;
}

// Which DWARF version each address's unit has, by .debug_aranges, and the
// PDB a CodeView record names: what a report says it could not read.
TEST(ReadDll, ReadsWhatDebugInformationItCarries) {
  const std::string info = unit(5) + unit(4);
  // The first set covers 0x10001000 to 0x1000100f for the unit at 0, of version 5; the second
  // covers 0x10001010 to 0x1000102f for the unit at 32, of version 4. Sets hold addresses with the
  // image base, whereas dwarf_version_at is asked by RVA.
  const std::string aranges = arange_set(0, 0x10001000, 0x10) + arange_set(32, 0x10001010, 0x20);
  const auto image = devhost::pe::read_dll(
      dll_of_sections({{".text", std::string(0x40, '\xc3')}, {".debug_info", info}, {".debug_aranges", aranges}}));
  ASSERT_TRUE(image) << image.error();
  // The four RVAs are the first and last byte of each range. The end is exclusive, so 0x1030,
  // though still inside .text, belongs to no unit and gives 0.
  EXPECT_EQ(5, devhost::pe::dwarf_version_at(image.value(), 0x1000));
  EXPECT_EQ(5, devhost::pe::dwarf_version_at(image.value(), 0x100f));
  EXPECT_EQ(4, devhost::pe::dwarf_version_at(image.value(), 0x1010));
  EXPECT_EQ(4, devhost::pe::dwarf_version_at(image.value(), 0x102f));
  EXPECT_EQ(0, devhost::pe::dwarf_version_at(image.value(), 0x1030));
  EXPECT_FALSE(image->unlisted_dwarf);
  EXPECT_EQ("", image->pdb);

  // A unit of DWARF 2 to 4 that no set lists, as clang writes them, is told
  // apart; an unlisted unit of DWARF 5, as MinGW's run-time has, is not.
  for (const std::uint16_t version : {2, 3, 4, 5}) {
    const auto unlisted = devhost::pe::read_dll(
        dll_of_sections({{".debug_info", info + unit(version)}, {".debug_aranges", aranges}}));
    ASSERT_TRUE(unlisted) << unlisted.error();
    EXPECT_EQ(version != 5, unlisted->unlisted_dwarf) << version;
  }

  // A set longer than its section ends the reading, refusing nothing.
  std::string cut = aranges;
  // The second set starts at byte 32, so this overwrites its length. The first set still answers
  // for 0x1000, but the second is lost: 0x1010 has no version, and its unit of DWARF 4 now counts
  // as unlisted.
  put32(cut, 32, 0x1000);
  const auto damaged = devhost::pe::read_dll(dll_of_sections({{".debug_info", info}, {".debug_aranges", cut}}));
  ASSERT_TRUE(damaged) << damaged.error();
  EXPECT_EQ(5, devhost::pe::dwarf_version_at(damaged.value(), 0x1000));
  EXPECT_EQ(0, devhost::pe::dwarf_version_at(damaged.value(), 0x1010));
  EXPECT_TRUE(damaged->unlisted_dwarf);
  // So does a unit longer than its section, without reading past it.
  std::string long_unit = info + unit(4);
  // The third unit starts at byte 64. No set lists it and its version is 4, yet it is not
  // reported, because its length runs past the section.
  put32(long_unit, 64, 0x1000);
  const auto overlong =
      devhost::pe::read_dll(dll_of_sections({{".debug_info", long_unit}, {".debug_aranges", aranges}}));
  ASSERT_TRUE(overlong) << overlong.error();
  EXPECT_FALSE(overlong->unlisted_dwarf);

  // One debug directory entry of CodeView, at 0x1000, its record at file
  // offset 0x400 + 28: "RSDS", a GUID, an age, the path.
  const std::string record = "RSDS" + std::string(20, '\x01') + "ext.pdb" + '\0';
  // The entry is 28 bytes: type 2 for CodeView, the record's size, an RVA left at 0 and the file
  // offset. With the RVA at 0, the record can be found only through the file offset, 28 bytes into
  // the first section's data at 0x400.
  std::string directory = words({0, 0, 0, 2, static_cast<std::uint32_t>(record.size()), 0, 0x400 + 28});
  const auto linked = devhost::pe::read_dll(dll_of_sections({{".rdata", directory + record}}, {0x1000, 28}));
  ASSERT_TRUE(linked) << linked.error();
  // The path ends at the NUL appended to the record, which is not part of the result.
  EXPECT_EQ("ext.pdb", linked->pdb);
  EXPECT_EQ(0, devhost::pe::dwarf_version_at(linked.value(), 0x1000));
}

TEST(ReadDll, RefusesTheFileCutShortAnywhere) {
  const Built built = extension().build();
  const std::size_t section_table = built.at.section_header;
  struct Part {
    std::size_t end;
    const char* reason;
  };
  // A part's reason holds for the lengths from the previous part's end up to, but not including,
  // its own. The file header ends at 88, the optional header at 312 and the one section header at
  // 352, so a cut at 87 falls in the file header and one at 88 in the optional header.
  const Part parts[] = {
      {kFileHeader, "is not a Windows DLL"},
      {kOptionalHeader, "has a file header outside the file"},
      {section_table, "has an optional header outside the file"},
      {section_table + 40, "has a section table outside the file"},
      {built.file.size(), "has a section outside the file"},
  };
  // Declared outside the loop so that each part goes on where the last one stopped, and every
  // length from 0 to one short of the whole file is tried once.
  std::size_t size = 0;
  for (const Part& part : parts) {
    for (; size < part.end; ++size) {
      EXPECT_EQ(part.reason, reason_of(read(std::string_view(built.file).substr(0, size)))) << "cut at " << size;
    }
  }
}

}  // namespace

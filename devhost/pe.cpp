#include "devhost/pe.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace devhost::pe {
namespace {

constexpr std::uint16_t kMachineI386 = 0x14c;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr std::uint16_t kMagicPe32 = 0x10b;
constexpr std::uint16_t kMagicPe32Plus = 0x20b;
constexpr std::uint32_t kImportByOrdinal = 0x80000000;
constexpr std::uint32_t kSectionExecutable = 0x20000000;
constexpr std::uint32_t kListMarker = 0xffffffff;

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kPe32FieldsSize = 96;  // the optional header up to its data directories
constexpr std::size_t kDirectorySize = 8;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kExportDirectorySize = 40;
constexpr std::size_t kImportDescriptorSize = 20;
constexpr std::size_t kDelayDescriptorSize = 32;
constexpr std::uint32_t kExportDirectory = 0;
constexpr std::uint32_t kImportDirectory = 1;
constexpr std::uint32_t kDelayImportDirectory = 13;
constexpr std::uint32_t kDebugDirectory = 6;
constexpr std::size_t kDebugEntrySize = 28;
constexpr std::uint32_t kDebugCodeView = 2;
constexpr std::size_t kSymbolSize = 18;  // of a COFF symbol, before the string table
// A delay-load descriptor whose first bit is clear holds addresses, not RVAs.
constexpr std::uint32_t kDelayHoldsRvas = 1;
// Far beyond any decorated C++ name, and it bounds the work per name.
constexpr std::size_t kMaxNameLength = 4096;

const Failure kNotWindowsDll{"is not a Windows DLL"};
const Failure k64Bit{"is a 64-bit DLL; the host loads 32-bit DLLs"};
const Failure kNotX86{"is not a 32-bit x86 DLL"};

Failure outside(const std::string& what) { return Failure{"has " + what + " outside the file"}; }
Failure longer(const std::string& what) { return Failure{"has " + what + " longer than the file"}; }

std::uint16_t u16(std::string_view bytes, std::uint64_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32(std::string_view bytes, std::uint64_t at) {
  return static_cast<std::uint32_t>(u16(bytes, at)) | static_cast<std::uint32_t>(u16(bytes, at + 2)) << 16;
}

struct Section {
  std::uint32_t rva;
  std::uint32_t size;    // of its data in the file
  std::uint32_t offset;  // of that data
  bool executable;
  bool crt;              // named .CRT: the MSVC ABI's tables of initialisers
};

// Whether `rva` lies in one of `code`, executable sections sorted by their starts.
bool in_code(const std::vector<Section>& code, std::uint64_t rva) {
  const auto after = std::upper_bound(code.begin(), code.end(), rva,
                                      [](std::uint64_t wanted, const Section& section) { return wanted < section.rva; });
  return after != code.begin() && rva - (after - 1)->rva < (after - 1)->size;
}

// The functions of the longest GNU constructor list in `data`, whose words
// are aligned to 4: -1, addresses in executable sections, 0, and the
// destructor list's -1 right after.
std::size_t gnu_constructors(std::string_view data, const std::vector<Section>& code, std::uint32_t image_base) {
  std::size_t most = 0;
  const std::size_t words = data.size() / 4;
  for (std::size_t start = 0; start < words; ++start) {
    if (u32(data, 4 * start) != kListMarker) continue;
    std::size_t end = start + 1;
    while (end < words && u32(data, 4 * end) != 0 &&
           in_code(code, std::uint64_t{u32(data, 4 * end)} - image_base)) {
      ++end;
    }
    if (end + 1 < words && u32(data, 4 * end) == 0 && u32(data, 4 * (end + 1)) == kListMarker) {
      most = std::max(most, end - start - 1);
    }
    start = end - 1;
  }
  return most;
}

std::size_t constructors(std::string_view file, const std::vector<Section>& sections, std::uint32_t image_base) {
  std::vector<Section> code;
  for (const Section& section : sections) {
    if (section.executable) code.push_back(section);
  }
  std::sort(code.begin(), code.end(), [](const Section& a, const Section& b) { return a.rva < b.rva; });
  std::size_t count = 0;
  for (const Section& section : sections) {
    const std::string_view data = file.substr(section.offset, section.size);
    if (section.crt) {
      for (std::size_t at = 0; at + 4 <= data.size(); at += 4) {
        count += in_code(code, std::uint64_t{u32(data, at)} - image_base);
      }
    } else {
      count += gnu_constructors(data, code, image_base);
    }
  }
  return count;
}

// Reads the image's tables by RVA. Every name and lookup table entry read is
// charged to a budget of the file's size: in a real file they lie in distinct
// bytes, so a file whose entries add up to more has them pointing at each
// other, and reading on would only repeat work and memory.
class Reader {
 public:
  Reader(std::string_view file, std::vector<Section> sections)
      : file_(file), sections_(std::move(sections)), budget_(file.size()) {
    std::sort(sections_.begin(), sections_.end(), [](const Section& a, const Section& b) { return a.rva < b.rva; });
  }

  // The `size` bytes at `rva`, when they lie in one section.
  std::optional<std::string_view> bytes(std::uint64_t rva, std::uint64_t size) const {
    const Section* section = section_of(rva);
    if (section == nullptr || rva - section->rva + size > section->size) return std::nullopt;
    return file_.substr(section->offset + (rva - section->rva), size);
  }

  bool charge(std::uint64_t size) {
    if (size > budget_) return false;
    budget_ -= size;
    return true;
  }

  // The NUL-terminated name at `rva`.
  Result<std::string> name(std::uint64_t rva, const std::string& what, const std::string& table) {
    const Section* section = section_of(rva);
    if (section == nullptr) return outside(what);
    const std::uint64_t left = section->size - (rva - section->rva);
    const std::string_view text =
        file_.substr(section->offset + (rva - section->rva), std::min<std::uint64_t>(left, kMaxNameLength + 1));
    const std::size_t end = text.find('\0');
    if (end == std::string_view::npos) {
      if (left > kMaxNameLength) {
        return Failure{"has " + what + " longer than " + std::to_string(kMaxNameLength) + " bytes"};
      }
      return outside(what);
    }
    if (!charge(end + 1)) return longer(table);
    return std::string(text.substr(0, end));
  }

 private:
  // By their starts, as the loader accepts no sections that overlap; a
  // search, because a file may have 65535 of them.
  const Section* section_of(std::uint64_t rva) const {
    const auto after = std::upper_bound(sections_.begin(), sections_.end(), rva,
                                        [](std::uint64_t wanted, const Section& section) { return wanted < section.rva; });
    if (after == sections_.begin()) return nullptr;
    const Section& section = *(after - 1);
    return rva - section.rva < section.size ? &section : nullptr;
  }

  std::string_view file_;
  std::vector<Section> sections_;
  std::uint64_t budget_;
};

Result<void> read_exports(Reader& reader, std::uint32_t rva, std::vector<Export>& exports) {
  const std::string table = "an export table";
  const auto directory = reader.bytes(rva, kExportDirectorySize);
  if (!directory) return outside(table);
  const std::uint32_t base = u32(*directory, 16);
  const std::uint32_t function_count = u32(*directory, 20);
  const std::uint32_t name_count = u32(*directory, 24);
  if (name_count == 0) return {};
  const auto functions_rva = u32(*directory, 28);
  const auto names = reader.bytes(u32(*directory, 32), std::uint64_t{4} * name_count);
  const auto ordinals = reader.bytes(u32(*directory, 36), std::uint64_t{2} * name_count);
  if (!names || !ordinals) return outside(table);
  for (std::uint32_t i = 0; i < name_count; ++i) {
    const std::uint16_t index = u16(*ordinals, std::uint64_t{2} * i);
    if (index >= function_count) return Failure{"has an export ordinal outside its export table"};
    const auto function = reader.bytes(functions_rva + std::uint64_t{4} * index, 4);
    if (!function) return outside(table);
    auto name = reader.name(u32(*names, std::uint64_t{4} * i), "an export name", table);
    if (!name) return name.failure();
    exports.push_back({std::move(name).value(), base + index, u32(*function, 0)});
  }
  return {};
}

// Reads one DLL's lookup table, a zero-ended list of ordinals and hint/name
// entries, at `thunk`. `bias` is subtracted from every address it holds: the
// image base for a delay-load table of addresses, else 0.
Result<void> read_lookup_table(Reader& reader, const std::string& dll, std::uint64_t thunk, std::uint32_t bias,
                               bool delayed, std::vector<Import>& imports) {
  const std::string table = delayed ? "a delay-load import table" : "an import table";
  for (;; thunk += 4) {
    const auto entry = reader.bytes(thunk, 4);
    if (!entry) return outside(table);
    if (!reader.charge(4)) return longer(table);
    const std::uint32_t value = u32(*entry, 0);
    if (value == 0) return {};
    if (value & kImportByOrdinal) {
      imports.push_back({dll, true, static_cast<std::uint16_t>(value), {}, delayed});
      continue;
    }
    // A hint/name entry: a two-byte hint, then the name.
    auto name = reader.name(std::uint64_t{value - bias} + 2, "an import name", table);
    if (!name) return name.failure();
    imports.push_back({dll, false, 0, std::move(name).value(), delayed});
  }
}

Result<void> read_imports(Reader& reader, std::uint32_t rva, std::vector<Import>& imports) {
  const std::string table = "an import table";
  for (std::uint64_t at = rva;; at += kImportDescriptorSize) {
    const auto descriptor = reader.bytes(at, kImportDescriptorSize);
    if (!descriptor) return outside(table);
    if (descriptor->find_first_not_of('\0') == std::string_view::npos) return {};
    const auto dll = reader.name(u32(*descriptor, 12), "an imported DLL name", table);
    if (!dll) return dll.failure();
    const std::uint32_t original_first_thunk = u32(*descriptor, 0);
    const std::uint32_t thunk = original_first_thunk != 0 ? original_first_thunk : u32(*descriptor, 16);
    if (auto read = read_lookup_table(reader, dll.value(), thunk, 0, false, imports); !read) return read.failure();
  }
}

// The delay-load import table: descriptors of the DLL's name and of a lookup
// table like the import table's, which the linker's helper binds at the
// first call of each function.
Result<void> read_delay_imports(Reader& reader, std::uint32_t rva, std::uint32_t image_base,
                                std::vector<Import>& imports) {
  const std::string table = "a delay-load import table";
  for (std::uint64_t at = rva;; at += kDelayDescriptorSize) {
    const auto descriptor = reader.bytes(at, kDelayDescriptorSize);
    if (!descriptor) return outside(table);
    if (descriptor->find_first_not_of('\0') == std::string_view::npos) return {};
    const std::uint32_t bias = u32(*descriptor, 0) & kDelayHoldsRvas ? 0 : image_base;
    const auto dll = reader.name(u32(*descriptor, 4) - bias, "a delay-loaded DLL name", table);
    if (!dll) return dll.failure();
    auto read = read_lookup_table(reader, dll.value(), u32(*descriptor, 16) - bias, bias, true, imports);
    if (!read) return read.failure();
  }
}

struct Span {
  std::uint64_t offset = 0, size = 0;  // in the file
};

// The code ranges of each compile unit that the sets of .debug_aranges list,
// each set a header (a 32-bit length, a version, the unit's offset in
// .debug_info, the sizes of an address and a segment), then pairs of an
// address and a length, from a multiple of twice the address size, up to a
// pair of zeros. The unit's version is its header's, past its length.
// Each set's unit offset goes to `listed`.
std::vector<DwarfRange> dwarf_ranges(std::string_view file, Span aranges, Span info, std::uint32_t image_base,
                                     std::vector<std::uint64_t>& listed) {
  std::vector<DwarfRange> ranges;
  const std::string_view sets = file.substr(aranges.offset, aranges.size);
  const std::string_view units = file.substr(info.offset, info.size);
  constexpr std::uint64_t kHeader = 12;
  for (std::uint64_t set = 0; set + kHeader <= sets.size();) {
    const std::uint64_t length = u32(sets, set);
    const std::uint64_t end = set + 4 + length;
    if (length < kHeader - 4 || length >= 0xfffffff0 || end > sets.size() || sets[set + 10] != 4) break;
    const std::uint64_t unit = u32(sets, set + 6);
    listed.push_back(unit);
    const std::uint16_t version = unit + 6 <= units.size() ? u16(units, unit + 4) : 0;
    for (std::uint64_t pair = set + 16; pair + 8 <= end; pair += 8) {
      const std::uint32_t address = u32(sets, pair), size = u32(sets, pair + 4);
      if (address == 0 && size == 0) break;
      if (address >= image_base) ranges.push_back({address - image_base, size, version});
    }
    set = end;
  }
  return ranges;
}

// Whether .debug_info holds a compile unit of DWARF 2 to 4 that no set of
// .debug_aranges lists: each unit a 32-bit length, then its version.
bool has_unlisted_unit(std::string_view file, Span info, const std::vector<std::uint64_t>& listed) {
  const std::string_view units = file.substr(info.offset, info.size);
  for (std::uint64_t unit = 0; unit + 6 <= units.size();) {
    const std::uint64_t length = u32(units, unit);
    if (length < 2 || length >= 0xfffffff0 || length > units.size() - unit - 4) break;
    const std::uint16_t version = u16(units, unit + 4);
    const bool unlisted = std::find(listed.begin(), listed.end(), unit) == listed.end();
    if (version >= 2 && version <= 4 && unlisted) return true;
    unit += 4 + length;
  }
  return false;
}

// A section's name: its eight bytes, or "/N", the name at offset N of the
// string table after the COFF symbols, as GNU ld writes the long names.
std::string_view section_name(std::string_view file, std::uint64_t at, std::uint64_t strings) {
  std::string_view name = file.substr(at, 8);
  name = name.substr(0, name.find('\0'));
  if (name.size() < 2 || name[0] != '/' || strings == 0) return name;
  std::uint64_t offset = 0;
  for (const char digit : name.substr(1)) {
    if (digit < '0' || digit > '9') return name;
    offset = offset * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  if (strings + offset >= file.size()) return name;
  const std::string_view rest = file.substr(strings + offset, kMaxNameLength);
  return rest.substr(0, rest.find('\0'));
}

// The PDB path of the CodeView record ("RSDS", a GUID, an age, the path) of
// the debug directory at `rva`.
std::string codeview_pdb(std::string_view file, const Reader& reader, std::uint32_t rva, std::uint32_t size) {
  for (std::uint32_t entry = 0; entry + kDebugEntrySize <= size; entry += kDebugEntrySize) {
    const auto bytes = reader.bytes(std::uint64_t{rva} + entry, kDebugEntrySize);
    // The directory's size is the file's word: past what the file maps, no entry follows.
    if (!bytes) break;
    if (u32(*bytes, 12) != kDebugCodeView) continue;
    const std::uint64_t length = u32(*bytes, 16), offset = u32(*bytes, 24);
    constexpr std::uint64_t kPathAt = 24;
    if (length <= kPathAt || offset + length > file.size() || file.substr(offset, 4) != "RSDS") continue;
    const std::string_view path = file.substr(offset + kPathAt, length - kPathAt);
    return std::string(path.substr(0, path.find('\0')));
  }
  return {};
}

}  // namespace

Result<Image> read_dll(std::string_view file) {
  if (file.size() < kDosHeaderSize || file.substr(0, 2) != "MZ") return kNotWindowsDll;
  const std::uint64_t signature = u32(file, 0x3c);
  if (signature + 4 > file.size() || file.substr(signature, 4) != std::string_view("PE\0\0", 4)) {
    return kNotWindowsDll;
  }
  const std::uint64_t header = signature + 4;
  if (header + kFileHeaderSize > file.size()) return outside("a file header");
  const std::uint16_t machine = u16(file, header);
  const std::uint16_t section_count = u16(file, header + 2);
  const std::uint16_t optional_size = u16(file, header + 16);
  const std::uint16_t characteristics = u16(file, header + 18);
  if (machine != kMachineI386 && machine != kMachineAmd64) return kNotX86;
  if (!(characteristics & kFileDll)) return Failure{"is a program, not a DLL"};
  if (machine == kMachineAmd64) return k64Bit;

  const std::uint64_t optional = header + kFileHeaderSize;
  if (optional + optional_size > file.size()) return outside("an optional header");
  const Failure too_short{"has an optional header too short"};
  if (optional_size < 2) return too_short;
  const std::uint16_t magic = u16(file, optional);
  if (magic == kMagicPe32Plus) return k64Bit;
  if (magic != kMagicPe32) return kNotX86;
  if (optional_size < kPe32FieldsSize) return too_short;
  const std::uint32_t entry_point = u32(file, optional + 16);
  const std::uint32_t image_base = u32(file, optional + 28);
  const std::uint32_t directory_count = u32(file, optional + 92);
  // The export and import directories must be there when counted; a later
  // one is read when the header has room for it.
  if (kPe32FieldsSize + kDirectorySize * std::min<std::uint32_t>(directory_count, 2) > optional_size) {
    return too_short;
  }
  const auto has_directory = [&](std::uint32_t index) {
    return directory_count > index && kPe32FieldsSize + kDirectorySize * (index + 1) <= optional_size;
  };

  const std::uint64_t table = optional + optional_size;
  if (table + kSectionHeaderSize * section_count > file.size()) return outside("a section table");
  const std::uint64_t symbols = u32(file, header + 8);
  const std::uint64_t strings = symbols == 0 ? 0 : symbols + kSymbolSize * u32(file, header + 12);
  std::vector<Section> sections;
  Span aranges, info;
  for (std::uint16_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = table + kSectionHeaderSize * i;
    const std::uint32_t raw_size = u32(file, at + 16);
    const std::uint32_t raw_offset = u32(file, at + 20);
    if (raw_size == 0) continue;
    if (std::uint64_t{raw_offset} + raw_size > file.size()) return outside("a section");
    const bool executable = (u32(file, at + 36) & kSectionExecutable) != 0;
    const bool crt = file.substr(at, 8) == std::string_view(".CRT\0\0\0\0", 8);
    sections.push_back({u32(file, at + 12), raw_size, raw_offset, executable, crt});
    const std::string_view name = section_name(file, at, strings);
    if (name == ".debug_aranges") aranges = {raw_offset, raw_size};
    if (name == ".debug_info") info = {raw_offset, raw_size};
  }

  Image image;
  image.entry_point = entry_point;
  image.constructors = constructors(file, sections, image_base);
  Reader reader(file, std::move(sections));
  std::vector<std::uint64_t> listed;
  image.dwarf = dwarf_ranges(file, aranges, info, image_base, listed);
  image.unlisted_dwarf = has_unlisted_unit(file, info, listed);
  const std::uint64_t directories = optional + kPe32FieldsSize;
  const auto directory = [&](std::uint32_t index) {
    return has_directory(index) ? u32(file, directories + kDirectorySize * index) : 0;
  };
  if (const std::uint32_t rva = directory(kExportDirectory)) {
    if (auto read = read_exports(reader, rva, image.exports); !read) return read.failure();
  }
  if (const std::uint32_t rva = directory(kImportDirectory)) {
    if (auto read = read_imports(reader, rva, image.imports); !read) return read.failure();
  }
  if (const std::uint32_t rva = directory(kDelayImportDirectory)) {
    if (auto read = read_delay_imports(reader, rva, image_base, image.imports); !read) return read.failure();
  }
  if (const std::uint32_t rva = directory(kDebugDirectory)) {
    image.pdb = codeview_pdb(file, reader, rva, u32(file, directories + kDirectorySize * kDebugDirectory + 4));
  }
  return image;
}

std::uint16_t dwarf_version_at(const Image& image, std::uint32_t rva) {
  for (const DwarfRange& range : image.dwarf) {
    if (rva - range.rva < range.size) return range.version;
  }
  return 0;
}

bool same_letters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace devhost::pe

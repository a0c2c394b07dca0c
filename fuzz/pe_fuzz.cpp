// devhost's reader of DLL files on any bytes: no crash, no read outside them,
// and what it accepts is what the file holds.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "devhost/load_failure.h"
#include "devhost/pe.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

std::string le32(std::uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

// A name as read: bounded, and there in the file with its NUL.
void check_name(std::string_view file, const std::string& name) {
  check(name.size() <= 4096);
  check(name.find('\0') == std::string::npos);
  check(file.find(name + '\0') != std::string_view::npos);
}

// A lookup table entry importing `ordinal`: the top bit set, the ordinal below.
bool holds_ordinal_entry(std::string_view file, std::uint16_t ordinal) {
  for (std::size_t at = 0; at + 4 <= file.size(); ++at) {
    if (static_cast<unsigned char>(file[at]) == (ordinal & 0xff) &&
        static_cast<unsigned char>(file[at + 1]) == ordinal >> 8 && (static_cast<unsigned char>(file[at + 3]) & 0x80)) {
      return true;
    }
  }
  return false;
}

using Rows = std::tuple<std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>>,
                        std::vector<std::tuple<std::string, bool, std::uint16_t, std::string, bool>>>;

Rows rows_of(const devhost::pe::Image& image) {
  Rows rows;
  for (const auto& e : image.exports) std::get<0>(rows).emplace_back(e.name, e.ordinal, e.rva);
  for (const auto& i : image.imports) std::get<1>(rows).emplace_back(i.dll, i.by_ordinal, i.ordinal, i.name, i.delayed);
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto image = devhost::pe::read_dll(file);
  if (!image) {
    const std::string& reason = image.error();
    check(reason.rfind("is ", 0) == 0 || reason.rfind("has ", 0) == 0);
    return 0;
  }
  // Each entry stands for at least four bytes of the file.
  check(image->exports.size() <= size / 4 && image->imports.size() <= size / 4);
  std::map<std::uint32_t, std::uint32_t> rva_of_ordinal;
  for (const auto& e : image->exports) {
    check_name(file, e.name);
    check(file.find(le32(e.rva)) != std::string_view::npos);
    // One ordinal is one entry of the address table.
    check(rva_of_ordinal.emplace(e.ordinal, e.rva).first->second == e.rva);
  }
  for (const auto& i : image->imports) {
    check_name(file, i.dll);
    if (i.by_ordinal) {
      check(i.name.empty());
      check(holds_ordinal_entry(file, i.ordinal));
    } else {
      check(i.ordinal == 0);
      check_name(file, i.name);
    }
  }
  // A near miss is an export of another name.
  for (const std::string& miss : devhost::near_misses(image->exports, "OnInit")) {
    bool exported = false;
    for (const auto& e : image->exports) exported = exported || e.name == miss;
    check(exported && miss != "OnInit");
  }
  // The walk to missing DLLs ends where every DLL is this file again, and
  // names each one needed, once in any case, when none is found.
  const devhost::pe::Image& found = image.value();
  check(devhost::missing_dependencies(found, [&](const std::string&) { return std::optional(found); }).empty());
  const auto missing = devhost::missing_dependencies(found, [](const std::string&) { return std::nullopt; });
  std::vector<std::vector<std::string>> needed;
  for (const auto& i : image->imports) {
    bool seen = i.delayed;
    for (const auto& dll : needed) seen = seen || devhost::pe::same_letters(dll.front(), i.dll);
    if (!seen) needed.push_back({i.dll});
  }
  check(missing == needed);
  // A function missing from this file, when every DLL is this file, is one it imports by name and does not export.
  if (const auto text = devhost::missing_function(found, [&](const std::string&) { return std::optional(found); })) {
    check(text->rfind("it imports ", 0) == 0 && !found.exports.empty());
  }
  // Everything it read lies in the file, so bytes past its end change nothing.
  std::string longer(file);
  longer.append(64, '\xff');
  const auto reread = devhost::pe::read_dll(longer);
  check(static_cast<bool>(reread));
  check(rows_of(reread.value()) == rows_of(image.value()));
  return 0;
}

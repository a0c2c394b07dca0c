/*
 * Turns a parsed PE image and its export names into the text of why a load or an export lookup
 * fails. Two depth-first walks go down the import tables, asking the caller's find for each DLL:
 * one gathers the import chains that end at a DLL not found, the other stops at the first imported
 * function that a found DLL does not export. Both share a list of DLLs already seen and a chain of
 * the DLLs above the current one. The rest matches export names by stripping decoration and
 * mangling, then words how each near miss differs.
 */
#include "devhost/load_failure.h"

namespace devhost {
namespace {

// Adds `dll` to `seen`; false when it was there already, in any case, so
// that each DLL is walked once however many import it.
bool first_visit(std::vector<std::string>& seen, const std::string& dll) {
  for (const std::string& name : seen) {
    if (pe::same_letters(name, dll)) return false;
  }
  seen.push_back(dll);
  return true;
}

// Adds to `missing` each DLL below `image` that cannot be found, with the
// DLLs on the way to it in `chain`.
void walk(const pe::Image& image, const FindDll& find, std::vector<std::string>& seen,
          std::vector<std::string>& chain, std::vector<std::vector<std::string>>& missing) {
  for (const pe::Import& import : image.imports) {
    // The delayed test comes first, so a delay-loaded entry does not mark its DLL as seen and a
    // later ordinary import of it is still walked.
    if (import.delayed || !first_visit(seen, import.dll)) continue;
    // Pushed before the search, so that a chain saved as missing ends with the missing DLL itself;
    // the pop below restores the importer's chain for its next import.
    chain.push_back(import.dll);
    const std::optional<pe::Image> found = find(import.dll);
    if (found) {
      walk(*found, find, seen, chain, missing);
    } else {
      missing.push_back(chain);
    }
    chain.pop_back();
  }
}

bool exports_name(const pe::Image& image, const std::string& name) {
  for (const pe::Export& entry : image.exports) {
    // Function names must match exactly, case included, while DLL names are compared by
    // same_letters.
    if (entry.name == name) return true;
  }
  return false;
}

// True at the first function not exported, with the sentence in `text`; `chain` is then left as it
// stood, since the text is already built from it.
bool walk_functions(const pe::Image& image, const FindDll& find, std::vector<std::string>& seen,
                    std::vector<std::string>& chain, std::string& text) {
  for (const pe::Import& import : image.imports) {
    if (import.delayed || !first_visit(seen, import.dll)) continue;
    const std::optional<pe::Image> found = find(import.dll);
    // A DLL that is not found is left to missing_dependencies.
    if (!found) continue;
    if (!found->exports.empty()) {
      // first_visit lets a DLL through once, so its first entry here checks all the named
      // functions this image imports from it.
      for (const pe::Import& function : image.imports) {
        if (function.delayed || function.by_ordinal || !pe::same_letters(function.dll, import.dll)) continue;
        if (exports_name(*found, function.name)) continue;
        text = "it";
        for (const std::string& dll : chain) text += " imports " + dll + ", which";
        text += " imports " + function.name + " from " + import.dll + ", which does not export it";
        return true;
      }
    }
    // Pushed only now, because the sentence above names the DLLs before import.dll and then
    // import.dll itself.
    chain.push_back(import.dll);
    if (walk_functions(*found, find, seen, chain, text)) return true;
    chain.pop_back();
  }
  return false;
}

bool is_digits(std::string_view text) {
  // Without this, a name ending in a bare '@' would lose it as if a byte count followed.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The identifier an Itanium-mangled name begins with after "_Z": the last
// part of a nested name (_ZN3App6OnInitEv), else the first (_Z6OnInitv).
std::string_view itanium_name(std::string_view mangled) {
  const bool nested = !mangled.empty() && mangled.front() == 'N';
  if (nested) mangled.remove_prefix(1);
  std::string_view last;
  while (!mangled.empty() && mangled.front() >= '0' && mangled.front() <= '9') {
    std::size_t length = 0;
    std::size_t digits = 0;
    // The bound on length keeps the number below 40960, so the sum checked below cannot wrap
    // around.
    while (digits < mangled.size() && mangled[digits] >= '0' && mangled[digits] <= '9' && length < 4096) {
      length = length * 10 + static_cast<std::size_t>(mangled[digits] - '0');
      ++digits;
    }
    if (length == 0 || digits + length > mangled.size()) return {};
    last = mangled.substr(digits, length);
    mangled.remove_prefix(digits + length);
    if (!nested) break;
  }
  // For N3App6OnInitEv the loop takes App, then OnInit, and stops at the E, leaving OnInit.
  return last;
}

bool is_mangled(std::string_view name) {
  return name.substr(0, 1) == "?" || name.substr(0, 2) == "_Z" || name.substr(0, 3) == "__Z";
}

// `name` without a compiler's decoration or C++ mangling.
std::string_view undecorated(std::string_view name) {
  if (name.substr(0, 3) == "__Z") name.remove_prefix(1);  // a mangled name with the C underscore
  if (name.substr(0, 2) == "_Z") return itanium_name(name.substr(2));
  if (name.substr(0, 1) == "?") {
    name.remove_prefix(1);
    return name.substr(0, name.find('@'));
  }
  if (!name.empty() && (name.front() == '_' || name.front() == '@')) name.remove_prefix(1);
  const std::size_t at = name.rfind('@');
  // _OnInit@0 has lost its underscore by now and loses @0 here; an '@' followed by anything but
  // digits stays part of the name.
  if (at != std::string_view::npos && is_digits(name.substr(at + 1))) name = name.substr(0, at);
  return name;
}

}  // namespace

std::vector<std::vector<std::string>> missing_dependencies(const pe::Image& image, const FindDll& find) {
  std::vector<std::string> seen;
  std::vector<std::string> chain;
  std::vector<std::vector<std::string>> missing;
  walk(image, find, seen, chain, missing);
  return missing;
}

std::string missing_dependencies_text(const std::vector<std::vector<std::string>>& missing) {
  std::string text;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // The first test wins for a single chain, which starts with a plain "it".
    text += i == 0 ? "it" : i + 1 == missing.size() ? ", and it" : ", it";
    for (const std::string& dll : missing[i]) text += " imports " + dll + ", which";
    text += " Windows cannot find";
  }
  return text;
}

std::optional<std::string> missing_function(const pe::Image& image, const FindDll& find) {
  std::vector<std::string> seen;
  std::vector<std::string> chain;
  std::string text;
  if (walk_functions(image, find, seen, chain, text)) return text;
  return std::nullopt;
}

std::vector<std::string> near_misses(const std::vector<pe::Export>& exports, std::string_view name) {
  std::vector<std::string> misses;
  for (const pe::Export& entry : exports) {
    if (entry.name != name && pe::same_letters(undecorated(entry.name), name)) misses.push_back(entry.name);
  }
  return misses;
}

std::optional<std::string> misnamed_dll(std::string_view path) {
  // With no separator find_last_of gives npos, and adding 1 wraps to 0, so the whole path is the
  // name. Cutting the directories off keeps a dot in one of them from passing for an extension.
  const std::string_view name = path.substr(path.find_last_of("/\\") + 1);
  if (name.find('.') != std::string_view::npos) return std::nullopt;
  return "Windows loads a DLL named without an extension as " + std::string(name) +
         ".dll; name the file with its extension";
}

std::string no_export_text(const std::vector<pe::Export>& exports, std::string_view name) {
  std::string text = "has no " + std::string(name) + " export";
  const std::vector<std::string> misses = near_misses(exports, name);
  for (std::size_t i = 0; i < misses.size(); ++i) {
    const std::string& miss = misses[i];
    text += (i == 0 ? "; it exports " : ", ") + miss + " (";
    const std::string_view bare = undecorated(miss);
    if (is_mangled(miss)) {
      text += "C++-mangled: declare it extern \"C\"";
    } else if (bare.size() != miss.size()) {
      // undecorated only ever removes characters, so a differing size means that something was
      // stripped.
      text += "decorated";
    }
    // Near misses already match `name` by same_letters, so what still differs is case: _oninit
    // reads "(decorated, in another case)".
    if (bare != name) text += std::string(bare.size() != miss.size() ? ", " : "") + "in another case";
    text += ")";
  }
  if (!misses.empty()) text += ": the host looks " + std::string(name) + " up by exactly that name";
  return text;
}

}  // namespace devhost

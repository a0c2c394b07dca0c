// dbghelp.dll is Windows' and Wine's own; devhost ships none. It is loaded
// with LoadLibrary at the first look-up, each module's symbols as a
// look-up first lands in it. dbghelp is not safe across threads: one lock
// covers every call into it.
#include "devhost/win/symbols.h"

#include <windows.h>
#include <dbghelp.h>

#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "devhost/pe.h"
#include "devhost/win/module.h"
#include "hostkit/hostkit_ops.h"

namespace devhost::win {
namespace {

// MinGW-w64's dbghelp.h lacks the functions of inlined frames.
using InlineCountFunction = DWORD(WINAPI*)(HANDLE, DWORD64);
using QueryInlineFunction = BOOL(WINAPI*)(HANDLE, DWORD64, DWORD, DWORD64, DWORD64, LPDWORD, LPDWORD);
using FromInlineFunction = BOOL(WINAPI*)(HANDLE, DWORD64, ULONG, PDWORD64, PSYMBOL_INFO);
using LineFromInlineFunction = BOOL(WINAPI*)(HANDLE, DWORD64, ULONG, DWORD64, PDWORD, PIMAGEHLP_LINE64);

struct Dbghelp {
  decltype(&SymSetOptions) set_options;
  decltype(&SymInitializeW) initialize;
  decltype(&SymSetSearchPathW) set_search_path;
  decltype(&SymLoadModuleExW) load_module;
  decltype(&SymGetModuleInfo64) module_info;
  decltype(&SymFromAddr) from_address;
  decltype(&SymGetLineFromAddr64) line_from_address;
  decltype(&SymGetLineNext64) next_line;
  InlineCountFunction inline_count;
  QueryInlineFunction query_inline;
  FromInlineFunction from_inline;
  LineFromInlineFunction line_from_inline;
};

template <typename Function>
bool find(HMODULE library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return function != nullptr;
}

// dbghelp, initialised for this process, or nullptr when it cannot be.
const Dbghelp* dbghelp() {
  static bool tried = false;
  static Dbghelp api;
  static bool ready = false;
  if (tried) return ready ? &api : nullptr;
  tried = true;
  const HMODULE library = LoadLibraryW(L"dbghelp.dll");
  if (library == nullptr) return nullptr;
  ready = find(library, "SymSetOptions", api.set_options) && find(library, "SymInitializeW", api.initialize) &&
          find(library, "SymSetSearchPathW", api.set_search_path) &&
          find(library, "SymLoadModuleExW", api.load_module) && find(library, "SymGetModuleInfo64", api.module_info) &&
          find(library, "SymFromAddr", api.from_address) &&
          find(library, "SymGetLineFromAddr64", api.line_from_address) &&
          find(library, "SymGetLineNext64", api.next_line);
  // Without the inline functions a place is its outermost function.
  if (!find(library, "SymAddrIncludeInlineTrace", api.inline_count) ||
      !find(library, "SymQueryInlineTrace", api.query_inline) ||
      !find(library, "SymFromInlineContext", api.from_inline) ||
      !find(library, "SymGetLineFromInlineContext", api.line_from_inline)) {
    api.inline_count = nullptr;
  }
  if (!ready) return nullptr;
  api.set_options(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
  ready = api.initialize(GetCurrentProcess(), nullptr, FALSE) != FALSE;
  return ready ? &api : nullptr;
}

std::deque<std::string> texts;  // every text handed out, at an address that stays

const char* kept(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }

struct Module {
  std::uint32_t base;
  const char* name;
  pe::Image image;
  bool loaded;  // into dbghelp
  bool pdb;     // dbghelp read the PDB the module names
  bool system;  // Windows' own, from its folder
};
std::deque<Module> modules;

std::string whole_file(const std::wstring& path) {
  std::string bytes;
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && size.QuadPart < (1LL << 30)) {
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size()) {
      bytes.clear();
    }
  }
  CloseHandle(file);
  return bytes;
}

// The module mapped at `base`, its debug information handed to dbghelp.
const Module& module_at(std::uint32_t base) {
  for (const Module& module : modules) {
    if (module.base == base) return module;
  }
  Module& module = modules.emplace_back(Module{base, kUnnamedModule, {}, false, false, false});
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(base)),
                                          path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return module;
  path.resize(length);
  // Wine names a module devhost loaded by its \\?\unix\ path without the \\?\.
  if (path.rfind(L"unix\\", 0) == 0) path.insert(0, L"\\\\?\\");
  const std::size_t slash = path.find_last_of(L"\\/");
  module.name = kept(utf8(path.substr(slash + 1)));
  wchar_t windows[MAX_PATH + 1];
  const UINT windows_length = GetWindowsDirectoryW(windows, MAX_PATH + 1);
  module.system = windows_length > 0 && windows_length <= MAX_PATH && path.size() > windows_length &&
                  CompareStringOrdinal(path.c_str(), static_cast<int>(windows_length), windows,
                                       static_cast<int>(windows_length), TRUE) == CSTR_EQUAL &&
                  (path[windows_length] == L'\\' || path[windows_length] == L'/');
  if (auto read = pe::read_dll(whole_file(path))) module.image = std::move(read).value();
  const Dbghelp* api = dbghelp();
  if (api == nullptr) return module;
  // A PDB is looked for beside the DLL, then where it was linked.
  api->set_search_path(GetCurrentProcess(), path.substr(0, slash == std::wstring::npos ? 0 : slash).c_str());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(static_cast<std::uintptr_t>(base))->e_lfanew);
  module.loaded = api->load_module(GetCurrentProcess(), nullptr, path.c_str(), nullptr, base,
                                   nt->OptionalHeader.SizeOfImage, nullptr, 0) != 0;
  IMAGEHLP_MODULE64 info{};
  info.SizeOfStruct = sizeof info;
  module.pdb = module.loaded && api->module_info(GetCurrentProcess(), base, &info) && info.SymType == SymPdb;
  return module;
}

// What of the debug information on `address` in `module` devhost could
// not read, when dbghelp gave it no line: the compile unit's DWARF is
// version 5, the PDB was not found, the DWARF is clang's, which places no
// unit in .debug_aranges and of which dbghelp reads no line, or there is none.
DebugInfo debug_info_at(const Module& module, std::uint32_t address) {
  if (!module.image.pdb.empty()) return module.pdb ? DebugInfo::Read : module.loaded ? DebugInfo::PdbNotFound : DebugInfo::Unread;
  const std::uint16_t version = pe::dwarf_version_at(module.image, address - module.base);
  if (version >= 5) return DebugInfo::Dwarf5;
  if (version == 0) return module.image.unlisted_dwarf ? DebugInfo::NoLines : DebugInfo::None;
  return module.loaded ? DebugInfo::Read : DebugInfo::Unread;
}

// The base of the image that holds `address`, or 0.
std::uint32_t image_base_of(std::uint32_t address) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), &region, sizeof region) !=
          sizeof region ||
      region.State != MEM_COMMIT || region.Type != MEM_IMAGE) {
    return 0;
  }
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(region.AllocationBase));
}

// The function and line dbghelp gives `at`, in inline context `context`
// when `inlined`; false when it names no function.
bool read_symbol(const Dbghelp& api, DWORD64 at, bool inlined, DWORD context, SourceLocation& into) {
  alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = MAX_SYM_NAME;
  DWORD64 displacement = 0;
  const HANDLE process = GetCurrentProcess();
  if (!(inlined ? api.from_inline(process, at, context, &displacement, symbol)
                : api.from_address(process, at, &displacement, symbol))) {
    return false;
  }
  into.function = kept(std::string(symbol->Name, symbol->NameLen));
  into.offset = static_cast<std::uint32_t>(displacement) + (into.address - static_cast<std::uint32_t>(at));
  IMAGEHLP_LINE64 line{};
  line.SizeOfStruct = sizeof line;
  DWORD line_displacement = 0;
  if (inlined ? api.line_from_inline(process, at, context, 0, &line_displacement, &line)
              : api.line_from_address(process, at, &line_displacement, &line)) {
    // GCC gives some addresses several rows (the function's line, then its
    // first statement's); dbghelp hands out the first, and the last is the
    // statement that runs there.
    for (IMAGEHLP_LINE64 next = line; api.next_line(process, &next) && next.Address == line.Address;) line = next;
    into.file = kept(line.FileName);
    into.line = line.LineNumber;
  }
  return true;
}

// The nearest export at or before `address` in `module`.
void nearest_export(const Module& module, SourceLocation& into) {
  const std::uint32_t rva = into.address - module.base;
  const pe::Export* nearest = nullptr;
  for (const pe::Export& candidate : module.image.exports) {
    if (candidate.rva <= rva && (nearest == nullptr || candidate.rva > nearest->rva)) nearest = &candidate;
  }
  if (nearest == nullptr) return;
  into.function = nearest->name.c_str();
  into.offset = rva - nearest->rva;
}

std::size_t locate_locked(std::uint32_t address, bool after_call, SourceLocation* into, std::size_t room) {
  if (room == 0) return 0;
  SourceLocation place{address, nullptr, 0, nullptr, 0, nullptr, 0, DebugInfo::None, false};
  const std::uint32_t base = image_base_of(address);
  if (base == 0) {
    into[0] = place;
    return 1;
  }
  const Module& module = module_at(base);
  place.module = module.name;
  place.module_base = base;
  const DWORD64 at = after_call ? address - 1 : address;
  place.debug = debug_info_at(module, static_cast<std::uint32_t>(at));
  const Dbghelp* api = module.loaded ? dbghelp() : nullptr;
  std::size_t count = 0;
  if (api != nullptr && api->inline_count != nullptr) {
    const DWORD inlined = api->inline_count(GetCurrentProcess(), at);
    DWORD context = 0, index = 0;
    if (inlined > 0 && api->query_inline(GetCurrentProcess(), at, 0, at, at, &context, &index)) {
      // The innermost inlined function first, the function it lies in last.
      for (DWORD depth = 0; depth <= inlined && count < room; ++depth) {
        SourceLocation frame = place;
        frame.inlined = depth < inlined;
        if (read_symbol(*api, at, true, context + depth, frame)) into[count++] = frame;
      }
    }
  }
  if (count == 0) {
    if (api == nullptr || !read_symbol(*api, at, false, 0, place)) nearest_export(module, place);
    into[count++] = place;
  }
  // A line is debug information read, whatever the unit's tables say.
  for (std::size_t i = 0; i < count; ++i) {
    if (into[i].file != nullptr) into[i].debug = DebugInfo::Read;
  }
  return count;
}

SRWLOCK lock = SRWLOCK_INIT;

bool in_standin(const SourceLocation& frame) {
  return frame.module != nullptr && lstrcmpiA(frame.module, HOSTKIT_LIBRARY) == 0;
}

bool read_word(std::uint32_t address, std::uint32_t& word) {
  SIZE_T got = 0;
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)),
                           &word, sizeof word, &got) &&
         got == sizeof word;
}

bool read_bytes(std::uint32_t address, std::uint8_t* bytes, std::size_t count) {
  SIZE_T got = 0;
  return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)),
                           bytes, count, &got) &&
         got == count;
}

// Whether `address` follows a call instruction: a relative call, or an
// indirect one through a register or memory (FF /2), as a return address does.
bool after_call_instruction(std::uint32_t address) {
  std::uint8_t code[7] = {};
  if (image_base_of(address) == 0 || !read_bytes(address - sizeof code, code, sizeof code)) return false;
  const auto indirect = [&](std::size_t back) { return code[7 - back] == 0xff && (code[8 - back] & 0x38) == 0x10; };
  return code[2] == 0xe8 || indirect(2) || indirect(3) || indirect(6) || indirect(7);
}

// Where the innermost frame's return address is, in a function starting at
// `start` (0: not known): at the stack pointer before or just after its
// prologue pushed the frame pointer, above the frame pointer after it; in a
// function that keeps none, the first word up the stack that a call left.
std::uint32_t innermost_return_slot(const CONTEXT& context, std::uint32_t start) {
  const std::uint32_t pc = context.Eip;
  constexpr std::uint32_t kScanned = 64;  // words
  std::uint8_t first = 0;
  if (start != 0 && read_bytes(start, &first, 1) && first != 0x55) {
    for (std::uint32_t slot = context.Esp; slot < context.Esp + 4 * kScanned; slot += 4) {
      std::uint32_t word = 0;
      if (!read_word(slot, word)) break;
      if (after_call_instruction(word)) return slot;
    }
  }
  std::uint8_t code[3] = {};
  if ((start != 0 && pc == start) || (start == 0 && read_bytes(pc, code, 1) && code[0] == 0x55)) return context.Esp;
  if ((start != 0 && pc == start + 1) ||
      (start == 0 && read_bytes(pc - 1, code, 3) && code[0] == 0x55 &&
       ((code[1] == 0x89 && code[2] == 0xe5) || (code[1] == 0x8b && code[2] == 0xec)))) {
    return context.Esp + 4;
  }
  // A function not known, as without debug information, may keep no frame,
  // as a leaf often does: then a call left its return address below the
  // frame pointer, which is its caller's.
  for (std::uint32_t slot = context.Esp; start == 0 && slot < context.Ebp && slot < context.Esp + 4 * kScanned;
       slot += 4) {
    std::uint32_t word = 0;
    if (!read_word(slot, word)) break;
    if (after_call_instruction(word)) return slot;
  }
  return 0;
}

}  // namespace

std::size_t locate(std::uint32_t address, bool after_call, SourceLocation* into, std::size_t room) {
  AcquireSRWLockExclusive(&lock);
  const std::size_t count = locate_locked(address, after_call, into, room);
  ReleaseSRWLockExclusive(&lock);
  return count;
}

std::size_t walk_stack(const CONTEXT& context, const HostCall* standin_call, SourceLocation* frames,
                       std::size_t room) {
  static const std::uint8_t kShimReturn[] = {HOSTKIT_SHIM_RETURN};
  const auto devhost_base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)));
  std::uint32_t pc = context.Eip, frame = context.Ebp;
  std::size_t count = 0;
  AcquireSRWLockExclusive(&lock);
  for (bool first = true, last = false; count < room && pc != 0 && image_base_of(pc) != devhost_base;
       first = false) {
    const std::size_t found = locate_locked(pc, !first, frames + count, room - count);
    const SourceLocation& function = frames[count + found - 1];
    const std::uint32_t start = function.function != nullptr && function.file != nullptr ? pc - function.offset : 0;
    // The stand-in's frames are one, its innermost, named after the operation.
    if (!in_standin(frames[count + found - 1])) {
      count += found;
    } else if (count == 0 || !in_standin(frames[count - 1])) {
      if (standin_call != nullptr) {
        const SourceLocation& inner = frames[count];
        frames[count] = {inner.address, inner.module, inner.module_base, op_name(standin_call->op), 0, nullptr, 0,
                         inner.debug,   false};
      }
      ++count;
    }
    if (last) break;
    std::uint32_t at = first ? innermost_return_slot(context, start) : 0;
    if (at == 0) {
      at = frame + 4;
      std::uint32_t outer = 0;
      if (frame % 4 != 0 || !read_word(frame, outer)) break;
      // Each frame is above the one it called; a chain that turns back ends here.
      last = outer <= frame;
      frame = outer;
    }
    if (!read_word(at, pc)) break;
    // Out of the stand-in into the SDK's shim, which keeps no frame: on to
    // the shim's caller, which the stand-in recorded.
    std::uint8_t shim[sizeof kShimReturn] = {};
    if (standin_call != nullptr && standin_call->through_shim && read_bytes(pc, shim, sizeof shim) &&
        std::memcmp(shim, kShimReturn, sizeof shim) == 0) {
      pc = standin_call->call_site;
    }
  }
  ReleaseSRWLockExclusive(&lock);
  return count;
}

std::string located_report(const Finding& finding) {
  if (finding.call_site == 0) return located_text(finding, {nullptr, 0});
  // The stack kept, each frame a return address, down to devhost's call of
  // the entry; or the call site alone.
  const auto devhost_base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)));
  const std::vector<std::uint32_t> returns =
      finding.stack.empty() ? std::vector<std::uint32_t>{finding.call_site} : finding.stack;
  std::vector<SourceLocation> frames;
  AcquireSRWLockExclusive(&lock);
  for (const std::uint32_t address : returns) {
    if (image_base_of(address) == devhost_base) break;
    SourceLocation found[8];
    const std::size_t count = locate_locked(address, true, found, std::size(found));
    frames.insert(frames.end(), found, found + count);
  }
  ReleaseSRWLockExclusive(&lock);
  Finding located = finding;
  if (const SourceLocation* at = extension_frame(frames.data(), frames.size())) located.at = *at;
  return located_text(located, {frames.data(), finding.stack.empty() ? 0 : frames.size()});
}

const SourceLocation* extension_frame(const SourceLocation* frames, std::size_t count) {
  // The frames' modules are known by now. A walk that is still under way,
  // stuck on a lock the extension holds, holds this one: then without them.
  const bool locked = count > 0 && TryAcquireSRWLockExclusive(&lock);
  const SourceLocation* found = nullptr;
  for (std::size_t i = 0; i < count && found == nullptr; ++i) {
    if (frames[i].module != nullptr && !in_standin(frames[i]) &&
        !(locked && module_at(frames[i].module_base).system)) {
      found = &frames[i];
    }
  }
  if (locked) ReleaseSRWLockExclusive(&lock);
  for (const SourceLocation* named = found; found != nullptr && found->function == nullptr &&
                                            ++named < frames + count && named->module_base == found->module_base;) {
    if (named->function != nullptr) return named;
  }
  return found;
}

}  // namespace devhost::win

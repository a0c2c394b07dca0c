// Why an extension cannot be used, said from its file: the DLL it needs that
// the loader cannot find, and the exports that are nearly the entry the host
// looks up. Free of Windows: finding a DLL is the caller's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devhost/pe.h"

namespace devhost {

// A DLL found as the loader would find it, by the name an import table
// gives: its image, or nullopt when it is nowhere the loader looks.
using FindDll = std::function<std::optional<pe::Image>(const std::string& dll)>;

// The imports from `image` down to the first DLL that cannot be found, each
// DLL once: {"libstdc++-6.dll"}, or {"liba.dll", "libgcc_s_dw2-1.dll"} when
// liba.dll is found and needs the missing one. Empty when every DLL is found.
// Delay-loaded DLLs are not needed to load.
std::vector<std::string> missing_dependency(const pe::Image& image, const FindDll& find);

// "it imports libstdc++-6.dll, which Windows cannot find", naming each DLL on the way.
std::string missing_dependency_text(const std::vector<std::string>& chain);

// Why a load fails for a function not found: "it imports Foo from
// KERNEL32.dll, which does not export it", or "it imports liba.dll, which
// imports Foo from libb.dll, ..." through the DLLs on the way. Only imports
// by name are judged, and only from DLLs whose exports are known (a found
// DLL with no named exports says nothing). Nullopt when none is missing.
std::optional<std::string> missing_function(const pe::Image& image, const FindDll& find);

// The exports that are `name` but for a compiler's decoration (_OnInit,
// OnInit@0, @OnInit@0), C++ mangling (_Z6OnInitv, ?OnInit@@YAHXZ) or case,
// in the export table's order.
std::vector<std::string> near_misses(const std::vector<pe::Export>& exports, std::string_view name);

// Why the DLL at `path` cannot be loaded by that name: the loader adds
// ".dll" to a file name without an extension, and would look for another
// file. Nullopt for a name with an extension.
std::optional<std::string> misnamed_dll(std::string_view path);

// Why `name` is not found among `exports`: "has no OnInit export", and its
// near misses when there are any ("; it exports _OnInit: the host looks
// OnInit up by that name, undecorated").
std::string no_export_text(const std::vector<pe::Export>& exports, std::string_view name);

}  // namespace devhost

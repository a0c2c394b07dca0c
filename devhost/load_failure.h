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

// Every DLL below `image` that cannot be found, each as the imports down to
// it, and each DLL searched for once: {{"libstdc++-6.dll"}}, or
// {{"liba.dll", "libgcc_s_dw2-1.dll"}} when liba.dll is found and needs the
// missing one. Empty when every DLL is found. Delay-loaded DLLs are not
// needed to load.
std::vector<std::vector<std::string>> missing_dependencies(const pe::Image& image, const FindDll& find);

// "it imports libstdc++-6.dll, which Windows cannot find", naming each DLL
// on the way, and ", and it imports ..." for each further missing DLL.
std::string missing_dependencies_text(const std::vector<std::vector<std::string>>& missing);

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
// near misses when there are any, each with how it differs ("; it exports
// _OnInit (decorated), oninit (in another case): the host looks OnInit up by
// exactly that name"); a C++-mangled one is told to be extern "C".
std::string no_export_text(const std::vector<pe::Export>& exports, std::string_view name);

}  // namespace devhost

/*
 * Checks how a failed DLL load is explained: a dependency that is not found, a function that a DLL
 * does not export, an entry point exported under a similar name, and a file name without an
 * extension. No real DLL is read. The helpers importing and exporting build images in memory, and
 * Machine plays the disk, handing those images out through its finder and logging each search. The
 * tests pass an image and a finder, or a plain export list, path or chain of names, to the
 * function under test and compare its whole result.
 */
#include "devhost/load_failure.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using devhost::pe::Image;
using devhost::pe::Import;

// Each DLL gets one import by name, of a function called F, so a DLL meant to satisfy that import
// has to export F. The list is taken by value because its strings are moved into the image.
Image importing(std::vector<std::string> dlls, bool delayed = false) {
  Image image;
  for (std::string& dll : dlls) image.imports.push_back({std::move(dll), false, 0, "F", delayed});
  return image;
}

// The DLLs on a machine, by the names their importers spell, and each search made.
struct Machine {
  std::map<std::string, Image> dlls;
  // Names in the order they were asked for, with the DLLs that were not found among them.
  std::vector<std::string> searched;

  // The returned function keeps a pointer to this Machine, so the Machine must stay alive and in
  // place while it is used. The name is logged before the lookup, so a failed search counts too.
  devhost::FindDll finder() {
    return [this](const std::string& dll) -> std::optional<Image> {
      searched.push_back(dll);
      // The map compares names exactly: a.dll and A.DLL are different keys here. Where a test
      // expects them to count as one DLL, the function under test has to match them itself,
      // because this lookup will not.
      const auto found = dlls.find(dll);
      if (found == dlls.end()) return std::nullopt;
      return found->second;
    };
  }
};

TEST(MissingDependency, FollowsTheImportsToTheFirstDllNotFound) {
  struct Case {
    const char* label;
    Image extension;
    std::map<std::string, Image> dlls;
    // Each inner list is one chain, from a DLL the extension imports itself down to the DLL that
    // was not found, in the spelling each importer used.
    std::vector<std::vector<std::string>> missing;
  };
  // Has no imports, so the walk ends at any DLL that maps to it.
  const Image system;
  // The order of the chains is depth first. In the third case a.dll is found and its own imports
  // are followed before libstdc++-6.dll is looked at. Its B.DLL is reported there, so the
  // extension's later b.dll adds no second chain. In the fourth case b.dll imports A.DLL, which
  // closes a cycle: the walk must stop there, and a search for A.DLL would fail in the
  // case-sensitive map and give a false chain.
  const Case cases[] = {
      {"imported directly", importing({"KERNEL32.dll", "libstdc++-6.dll", "libgcc_s_dw2-1.dll"}),
       {{"KERNEL32.dll", system}},
       {{"libstdc++-6.dll"}, {"libgcc_s_dw2-1.dll"}}},
      {"through a DLL that is there", importing({"KERNEL32.dll", "libstdc++-6.dll"}),
       {{"KERNEL32.dll", system}, {"libstdc++-6.dll", importing({"KERNEL32.dll", "libgcc_s_dw2-1.dll"})}},
       {{"libstdc++-6.dll", "libgcc_s_dw2-1.dll"}}},
      {"one directly and one through a DLL that is there", importing({"a.dll", "libstdc++-6.dll", "b.dll"}),
       {{"a.dll", importing({"libgcc_s_dw2-1.dll", "B.DLL"})}},
       {{"a.dll", "libgcc_s_dw2-1.dll"}, {"a.dll", "B.DLL"}, {"libstdc++-6.dll"}}},
      {"every DLL there, importing each other", importing({"a.dll"}),
       {{"a.dll", importing({"b.dll"})}, {"b.dll", importing({"A.DLL"})}},
       {}},
      {"a missing DLL that is only delay-loaded", importing({"absent.dll"}, true), {}, {}},
      {"no imports", Image(), {}, {}},
  };
  for (const Case& c : cases) {
    // A new Machine for each case keeps the search log of one case out of the next.
    Machine machine{c.dlls, {}};
    EXPECT_EQ(c.missing, devhost::missing_dependencies(c.extension, machine.finder())) << c.label;
  }
}

TEST(MissingDependency, SearchesForEachDllOnceInAnyCase) {
  Machine machine{{{"KERNEL32.dll", Image()}, {"a.dll", importing({"kernel32.DLL", "B.dll"})}}, {}};
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"a.dll", "B.dll"}}),
            devhost::missing_dependencies(importing({"KERNEL32.dll", "a.dll", "KERNEL32.DLL"}), machine.finder()));
  // Five imports are met but three searches are made: kernel32.DLL inside a.dll and the
  // extension's last KERNEL32.DLL both match the first KERNEL32.dll. B.dll is searched for even
  // though it is absent.
  EXPECT_EQ((std::vector<std::string>{"KERNEL32.dll", "a.dll", "B.dll"}), machine.searched);
}

TEST(MissingDependency, SaysEachDllOnTheWay) {
  EXPECT_EQ("it imports libstdc++-6.dll, which Windows cannot find",
            devhost::missing_dependencies_text({{"libstdc++-6.dll"}}));
  EXPECT_EQ("it imports a.dll, which imports libgcc_s_dw2-1.dll, which Windows cannot find",
            devhost::missing_dependencies_text({{"a.dll", "libgcc_s_dw2-1.dll"}}));
  // Two chains are joined by a comma and "and". With three, as below, the "and" stands before the
  // last one only.
  EXPECT_EQ("it imports libstdc++-6.dll, which Windows cannot find, and it imports libgcc_s_dw2-1.dll, which "
            "Windows cannot find",
            devhost::missing_dependencies_text({{"libstdc++-6.dll"}, {"libgcc_s_dw2-1.dll"}}));
  EXPECT_EQ("it imports a.dll, which Windows cannot find, it imports b.dll, which imports c.dll, which Windows "
            "cannot find, and it imports d.dll, which Windows cannot find",
            devhost::missing_dependencies_text({{"a.dll"}, {"b.dll", "c.dll"}, {"d.dll"}}));
}

// The exports differ in name only, since each gets the same two numbers. Any DLLs given become
// imports of F, through importing.
Image exporting(std::vector<std::string> names, std::vector<std::string> dlls = {}) {
  Image image = importing(std::move(dlls));
  for (std::string& name : names) image.exports.push_back({std::move(name), 1, 0x1000});
  return image;
}

TEST(MissingFunction, NamesTheFunctionAndTheDllThatLacksIt) {
  Image extension;
  // An import by ordinal has no name to look for: it is never the missing function.
  extension.imports = {{"KERNEL32.dll", false, 0, "Sleep"}, {"liba.dll", false, 0, "A"}, {"liba.dll", true, 7, ""}};
  struct Case {
    const char* label;
    std::map<std::string, Image> dlls;
    // Empty when no function can be said to be missing.
    std::optional<std::string> text;
  };
  // In the third case the extension's own imports are satisfied, and the gap is one level down:
  // liba.dll imports F from libb.dll, which exports only G. The last two cases give no text
  // because nothing can be concluded: an image with an empty export list counts as unknown, not as
  // lacking Sleep, and a DLL that was not found has no exports to check.
  const Case cases[] = {
      {"every function there", {{"KERNEL32.dll", exporting({"Sleep"})}, {"liba.dll", exporting({"A"})}}, std::nullopt},
      {"a function the DLL does not export",
       {{"KERNEL32.dll", exporting({"Sleep"})}, {"liba.dll", exporting({"B"})}},
       "it imports A from liba.dll, which does not export it"},
      {"a function a dependency's dependency lacks",
       {{"KERNEL32.dll", exporting({"Sleep"})},
        {"liba.dll", exporting({"A"}, {"libb.dll"})},
        {"libb.dll", exporting({"G"})}},
       "it imports liba.dll, which imports F from libb.dll, which does not export it"},
      {"a DLL whose exports are not known", {{"KERNEL32.dll", Image()}, {"liba.dll", exporting({"A"})}}, std::nullopt},
      {"a DLL not found", {{"KERNEL32.dll", exporting({"Sleep"})}}, std::nullopt},
  };
  for (const Case& c : cases) {
    Machine machine{c.dlls, {}};
    EXPECT_EQ(c.text, devhost::missing_function(extension, machine.finder())) << c.label;
  }
}

TEST(NearMisses, FindsTheNameDecoratedMangledOrInAnotherCase) {
  struct Case {
    const char* exported;
    bool near;
  };
  // After _Z a decimal length precedes each name, so _Z6OnInitv holds the six letters OnInit,
  // while _Z7OnInitXv holds OnInitX. A length past the end of the string must not match, as in
  // _Z99OnInit and _Z6OnIni. The long number is 2 to the 64th plus 6: arithmetic that wrapped
  // around would read it as 6 and find OnInit. The exact name OnInit is no near miss, and after a
  // trailing @ only digits count as decoration.
  const Case cases[] = {
      {"OnInit@0", true},          {"_OnInit@0", true},        {"@OnInit@0", true},
      {"_OnInit", true},           {"oninit", true},           {"ONINIT", true},
      {"_Z6OnInitv", true},        {"__Z6OnInitv", true},      {"_ZN3App6OnInitEv", true},
      {"?OnInit@@YAHXZ", true},    {"?OnInit@App@@QAEHXZ", true}, {"_Z6oninitv", true},
      {"OnInit", false},           {"OnInitialize", false},    {"OnInit@x", false},
      {"_Z7OnInitXv", false},      {"_Z99OnInit", false},      {"_ZN3App4Initv6OnInitEv", false},
      {"_Z", false},               {"?", false},               {"", false},
      {"MyOnInit", false},         {"_Z6OnIni", false},        {"_Z18446744073709551622OnInit", false},
  };
  for (const Case& c : cases) {
    const std::vector<devhost::pe::Export> exports = {{c.exported, 1, 0x1000}};
    // The list holds one export, so the result is either that name, spelled as exported, or
    // nothing.
    EXPECT_EQ(c.near ? std::vector<std::string>{c.exported} : std::vector<std::string>{},
              devhost::near_misses(exports, "OnInit"))
        << c.exported;
  }
}

TEST(NearMisses, KeepsTheExportTablesOrder) {
  const std::vector<devhost::pe::Export> exports = {
      {"_Z6OnInitv", 1, 0x1000}, {"DateDiff", 2, 0x1010}, {"OnInit@0", 3, 0x1020}};
  // The mangled name stays ahead of the decorated one, as in the table: matches are not grouped by
  // kind, and DateDiff is dropped from between them.
  EXPECT_EQ((std::vector<std::string>{"_Z6OnInitv", "OnInit@0"}), devhost::near_misses(exports, "OnInit"));
}

TEST(NoExportText, SaysHowEachNearMissDiffers) {
  struct Case {
    std::vector<std::string> exported;
    const char* text;
  };
  // The kind of decoration and the difference in case are judged separately, so one name can carry
  // both remarks, with the case remark last. Unrelated exports such as DateDiff are not listed,
  // and when no near miss is left the text ends after its first clause.
  const Case cases[] = {
      {{"_Z6OnInitv", "DateDiff", "OnInit@0"},
       "has no OnInit export; it exports _Z6OnInitv (C++-mangled: declare it extern \"C\"), OnInit@0 (decorated): "
       "the host looks OnInit up by exactly that name"},
      {{"_OnInit"}, "has no OnInit export; it exports _OnInit (decorated): the host looks OnInit up by exactly that name"},
      {{"oninit"}, "has no OnInit export; it exports oninit (in another case): the host looks OnInit up by exactly "
                   "that name"},
      {{"_ONINIT@0"}, "has no OnInit export; it exports _ONINIT@0 (decorated, in another case): the host looks OnInit "
                      "up by exactly that name"},
      {{"?OnInit@@YAHXZ", "__Z6oninitv"},
       "has no OnInit export; it exports ?OnInit@@YAHXZ (C++-mangled: declare it extern \"C\"), __Z6oninitv "
       "(C++-mangled: declare it extern \"C\", in another case): the host looks OnInit up by exactly that name"},
      {{"DateDiff"}, "has no OnInit export"},
  };
  for (const Case& c : cases) {
    std::vector<devhost::pe::Export> exports;
    for (const std::string& name : c.exported) exports.push_back({name, 1, 0x1000});
    // The first name labels a failure, so every case needs at least one exported name.
    EXPECT_EQ(c.text, devhost::no_export_text(exports, "OnInit")) << c.exported.front();
  }
}

TEST(MisnamedDll, NamesTheFileTheLoaderWouldLookFor) {
  struct Case {
    const char* path;
    std::optional<std::string> reason;
  };
  // Only a dot in the last part of the path counts, after either kind of slash: a.b/ext still has
  // no extension. A trailing dot, as in ext., is accepted because it tells the Windows loader not
  // to append .dll.
  const Case cases[] = {
      {"ext", "Windows loads a DLL named without an extension as ext.dll; name the file with its extension"},
      {"a.b/ext", "Windows loads a DLL named without an extension as ext.dll; name the file with its extension"},
      {"C:\\a.b\\ext", "Windows loads a DLL named without an extension as ext.dll; name the file with its extension"},
      {"ext.dll", std::nullopt},
      {"dir/ext.bin", std::nullopt},
      {"C:\\dir\\ext.", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reason, devhost::misnamed_dll(c.path)) << c.path;
}

}  // namespace

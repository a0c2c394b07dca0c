#include "devhost/unix_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(UnixLocation, HandsWineEachLinuxPathWhole) {
  struct Case {
    const char* path;
    std::optional<std::string> location;
  };
  // With "../b//./x.dll" the ".." drops a from /home/a, leaving /home/b/x.dll; at the root, ".."
  // stays there.
  const Case cases[] = {
      {"/srv/ext/x.dll", R"(\\?\unix\srv\ext\x.dll)"},
      {"x.dll", R"(\\?\unix\home\a\x.dll)"},
      {"aux", R"(\\?\unix\home\a\aux)"},
      {"sub/nul.calls", R"(\\?\unix\home\a\sub\nul.calls)"},
      {"./a?b*.dll", R"(\\?\unix\home\a\a?b*.dll)"},
      {"trailing.", R"(\\?\unix\home\a\trailing.)"},
      {"../b//./x.dll", R"(\\?\unix\home\b\x.dll)"},
      {"/../../x.dll", R"(\\?\unix\x.dll)"},
      {"/", R"(\\?\unix\)"},
      {"日本 Ä/x.dll", "\\\\?\\unix\\home\\a\\日本 Ä\\x.dll"},
      {"C:\\x.dll", std::nullopt},
      {"z:/x.dll", std::nullopt},
      {"\\\\server\\share\\x.dll", std::nullopt},
      {"\\x.dll", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.location, devhost::unix_location("/home/a", c.path)) << c.path;
}

}  // namespace

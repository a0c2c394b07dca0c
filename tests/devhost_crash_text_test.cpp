#include "devhost/crash_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string crash(const char* what, std::uint32_t code, std::size_t size = 512) {
  char line[512];
  return std::string(line, devhost::crash_line(line, size, what, code));
}

std::string exit(const char* what, std::size_t size = 512) {
  char line[512];
  return std::string(line, devhost::exit_line(line, size, what));
}

TEST(CrashText, NamesTheFunctionAndTheException) {
  struct Case {
    const char* what;
    std::uint32_t code;
    const char* line;
  };
  const Case cases[] = {
      {"Crashes", 0xc0000005, "contract violation: Crashes crashed with exception 0xc0000005 (access violation)\n"},
      {"Deep", 0xc00000fd, "contract violation: Deep crashed with exception 0xc00000fd (stack overflow)\n"},
      {"OnInit", 0xc0000094, "contract violation: OnInit crashed with exception 0xc0000094 (integer division by zero)\n"},
      {"Throws", 0xe06d7363, "contract violation: Throws crashed with exception 0xe06d7363 (C++ exception)\n"},
      {"Raises", 0xe0000001, "contract violation: Raises crashed with exception 0xe0000001\n"},
      {"F", 0x0000000a, "contract violation: F crashed with exception 0x0000000a\n"},
      {nullptr, 0xc0000005,
       "contract violation: code outside any extension call crashed with exception 0xc0000005 (access violation)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(crash(c.what, c.code), c.line) << c.line;
}

TEST(CrashText, NamesWhoCalledExitProcess) {
  EXPECT_EQ(exit("OnInit"), "contract violation: OnInit called ExitProcess\n");
  EXPECT_EQ(exit("the DllMain of a.dll at load"), "contract violation: the DllMain of a.dll at load called ExitProcess\n");
  EXPECT_EQ(exit(nullptr), "contract violation: code outside any extension call called ExitProcess\n");
}

TEST(CrashText, CutsToTheBufferAndStillEndsTheLine) {
  EXPECT_EQ(crash("Crashes", 0xc0000005, 24), "contract violation: Cra\n");
  EXPECT_EQ(exit("OnInit", 2), "c\n");
  const std::string fits = "contract violation: F called ExitProcess\n";
  EXPECT_EQ(exit("F", fits.size()), fits);
  EXPECT_EQ(exit("F", fits.size() - 1), fits.substr(0, fits.size() - 2) + "\n");
}

TEST(CrashText, TellsExceptionsFromOtherLoadFailures) {
  struct Case {
    std::uint32_t status;
    bool exception;
  };
  const Case cases[] = {
      {0xc0000005, true},   // access violation
      {0xc00000fd, true},   // stack overflow
      {0x80000003, true},   // breakpoint
      {0xe06d7363, true},   // a C++ throw
      {0xe0000001, true},   // raised by a program
      {0xc0000142, false},  // a DllMain returned FALSE
      {0xc0000135, false},  // a dependency is missing
      {0xc0000139, false},  // an imported name is missing
      {0xc000007b, false},  // not a valid image
      {0x00000000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(devhost::is_exception(c.status), c.exception) << std::hex << c.status;
}

}  // namespace

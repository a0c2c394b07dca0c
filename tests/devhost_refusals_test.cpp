// devhost's own refusals: every kind, in, its sentence exactly as devhost
// prints it after "devhost: ", out; and refuse() ending the run with it.
#include "devhost/refusals.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using devhost::Refusal;
namespace refused = devhost::refused;

const std::string kError = "Windows error 5 (Access denied)";

// Pairs one refusal with the sentence expected from refusal_text(), without the "devhost: " that
// refuse() puts in front of it.
struct Case {
  Refusal refusal;
  std::string text;
};

// Both table tests below walk these rows. A kind has two rows where its fields change the wording:
// Unopenable's flag replaces the given error with "No such file or directory", and BadCall with an
// empty place loses the "place: " in front.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {refused::StandinUnloadable{"C:\\dh\\stdcall\\" HOSTKIT_LIBRARY, kError},
       "cannot load the stand-in service library C:\\dh\\stdcall\\" HOSTKIT_LIBRARY ": Windows error 5 (Access denied)"},
      {refused::NotStandin{"C:\\dh\\cdecl\\" HOSTKIT_LIBRARY}, "C:\\dh\\cdecl\\" HOSTKIT_LIBRARY " is not devhost's stand-in"},
      {refused::Unusable{"ext.dll", "does not export OnInit"}, "ext.dll does not export OnInit"},
      {refused::ExtensionUnloadable{"ext.dll", "it imports libstdc++-6.dll, which Windows cannot find"},
       "cannot load the extension ext.dll: it imports libstdc++-6.dll, which Windows cannot find"},
      {refused::Unfreeable{"b.dll", kError}, "cannot free b.dll: Windows error 5 (Access denied)"},
      {refused::Unopenable{"missing.dll", true, "Windows error 2"}, "cannot open missing.dll: No such file or directory"},
      {refused::Unopenable{"locked.dll", false, kError}, "cannot open locked.dll: Windows error 5 (Access denied)"},
      {refused::Device{"/dev/zero"}, "cannot read /dev/zero: it is a device, not a file"},
      {refused::Folder{"tests/"}, "cannot read tests/: it is a folder, not a file"},
      {refused::Unreadable{"-", kError}, "cannot read -: Windows error 5 (Access denied)"},
      {refused::Unwritable{"out/t.xml", kError}, "cannot write out/t.xml: Windows error 5 (Access denied)"},
      {refused::BadLine{"in.calls", 12, "expected '(' after Add"}, "in.calls:12: expected '(' after Add"},
      {refused::BadCall{"in.calls:3", "no function Nope is registered"},
       "in.calls:3: no function Nope is registered"},
      {refused::BadCall{"", "no function Nope is registered"}, "no function Nope is registered"},
      {refused::RegisteredTwice{"NoOp", "ext.dll", "Numeric NoOp()", "String NoOp(Numeric V)"},
       "NoOp is registered twice by ext.dll, as \"Numeric NoOp()\" and as \"String NoOp(Numeric V)\""},
      {refused::RegisteredByTwo{"NoOp", "a.dll", "b.dll"},
       "NoOp is registered by a.dll and again by b.dll; a name may be registered once"},
      {refused::OneModule{"a\\ext.dll", "b\\ext.dll"},
       "cannot compare a\\ext.dll with b\\ext.dll: Windows loads them as one module"},
      {refused::NoTlsSlot{64}, "no TLS slot below 64 is free"},
      {refused::ThreadUnstartable{"Windows error 8 (Not enough memory)"},
       "cannot start a thread: Windows error 8 (Not enough memory)"},
      {refused::ChildUnstartable{"C:\\bin\\devhost.exe", "Windows error 2 (File not found)"},
       "cannot start C:\\bin\\devhost.exe to explore: Windows error 2 (File not found)"},
  };
  return all;
}

TEST(Refusals, EachKindHasItsSentence) {
  for (const Case& c : cases()) {
    // Names the row in a failure message, since the loop would otherwise not show which one
    // failed.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(devhost::refusal_text(c.refusal), c.text);
  }
}

// index() is the position of the held kind in the variant, and the set drops repeats, so the two
// Unopenable rows count once. The size matches only when no kind lacks a row: adding a kind to
// Refusal fails here until cases() has an example of it.
TEST(Refusals, TheTableHoldsEveryKind) {
  std::set<std::size_t> kinds;
  for (const Case& c : cases()) kinds.insert(c.refusal.index());
  EXPECT_EQ(kinds.size(), std::variant_size_v<Refusal>);
}

// Written as they are, by code that cannot mend them: each must be one whole line of devhost's.
TEST(Refusals, FixedLinesAreEachOneLineOfDevhosts) {
  namespace fixed = devhost::fixed_line;
  for (const std::string line : {fixed::kOutOfMemory, fixed::kOutOfMemoryRecording, fixed::kResultsUnwritten,
                                 fixed::kInterrupted, fixed::kNoCrashReporter}) {
    SCOPED_TRACE(line);
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(line.rfind("devhost: ", 0), 0u);
    // The first newline must also be the last character, which rules out both a missing newline
    // and a second one. An empty string would pass this check alone, because size() - 1 wraps
    // round to npos, but the prefix check fails it.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
}

TEST(Refusals, RefuseStopsAsMisuseWithOneLine) {
  try {
    devhost::refuse(refused::NoTlsSlot{64});
    // Reached only if refuse() comes back to its caller; the test needs it to leave by throwing
    // Stop.
    FAIL() << "refuse returned";
  } catch (const devhost::Stop& stop) {
    EXPECT_EQ(stop.status, devhost::kMisuse);
    // The prefix is part of the stored line here, but the newline is not, unlike the fixed lines
    // above.
    EXPECT_EQ(stop.lines, std::vector<std::string>{"devhost: no TLS slot below 64 is free"});
    EXPECT_TRUE(stop.findings.empty());
  }
}

}  // namespace

// The printer: every kind of finding, in, its line exactly as devhost
// writes it, out; the layout every line shares; and the texts of the
// phases and DllMain subjects these lines and the stand-in name.
#include "devhost/findings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using devhost::Finding;
using devhost::Op;
namespace found = devhost::found;
using Breach = devhost::MachineBreach::What;

// Builds a write to address zero: access_address is never set, so the braces leave it zero, and
// that zero is what the line prints as "writing address 0x00000000". The place comes from the
// difference of the two addresses: 0x10001638 less the module base 0x10000000 gives
// "ext.dll+0x1638".
devhost::Fault writing_null_at(std::uint32_t instruction) {
  devhost::Fault fault{};
  fault.code = 0xc0000005;
  fault.located = true;
  fault.instruction = instruction;
  fault.module = "ext.dll";
  fault.module_base = 0x10000000;
  fault.has_access = true;
  // Windows numbers the kinds of access in an access violation: 0 is a read, 1 a write and 8 an
  // execution. The 1 here is what puts "writing" in the line; smashed_below uses 8 for
  // "executing".
  fault.access = 1;
  return fault;
}

// Where an address lies, without what symbols say of it.
devhost::SourceLocation placed(std::uint32_t address, const char* module, std::uint32_t base) {
  // The null function name and null file make the printer fall back to module and offset:
  // 0x10001e81 in a module based at 0x10000000 becomes "ext.dll+0x1e81". With a null module as
  // well, the bare address is printed, followed by "outside any module".
  return {address, module, base, nullptr, 0, nullptr, 0, devhost::DebugInfo::None};
}

// A reading taken right after one host call. The 4 is the distance the stack pointer ended too
// high, and the line names the operation by op. The last member, 2, does not appear in the
// expected line, so changing it would not change this row.
devhost::ConventionReading popped_after(Op op) {
  return {true, true, 4, false, op, 2};
}

// A reading taken when the function returns. The sign of moved chooses nothing visible but the
// size is printed without it: -8 over 1 call reads "pushed 8 bytes of arguments for its 1 host
// call" and "8 bytes too low". The operation given here fills its place; the expected lines name
// only the number of calls, which also decides between "operation" and "operations".
devhost::ConventionReading moved_at_return(std::int32_t moved, std::size_t calls) {
  return {true, false, moved, true, Op::RegisterUserFunction, calls};
}

// The text that GCC's run-time library prints when an uncaught exception ends the process. The
// message spans two lines on purpose: the finding must stay on one line, so only "no" is expected
// after what(), and "date" is dropped. Callers pass sizeof less one to leave out the terminating
// null.
const char kAborted[] = "terminate called after throwing an instance of 'std::runtime_error'\n  what():  no\ndate\n";

// Runs each row through both printers, then checks that the two tables together hold at least one
// row for every alternative of found::Facts. Adding a kind of finding therefore means adding a row
// here, with or without the prefix depending on what is_violation says of it.
TEST(Findings, WordsEveryKindInOneLine) {
  struct Case {
    Finding finding;
    // In the first table this leaves out "contract violation: ", which the loop puts in front; in
    // the unprefixed table it is the entire line. Moving a row from one table to the other
    // therefore needs no change to its text, only to what is_violation answers.
    const char* line;
  };
  const std::string call = "t.calls:3: F(1)";
  // Many rows differ from a neighbour by one value, to hold both sides of a choice: 1 against 8
  // for the plural, an empty export name against a named one, -8 against +4 for the sign. CallGrew
  // divides growth by calls and keeps two significant digits: 2360000 / 101000000 gives 0.023,
  // 23596 / 1000 gives 24, and 5950 / 1000, which is 5.95, gives 6. Its call counts are grouped
  // with commas, while the rounds of ThreadEnded are not.
  const Case cases[] = {
      {{"ext.dll", found::ImportByName{false, "GetDateArg", HOSTKIT_LIBRARY}},
       "ext.dll imports GetDateArg from " HOSTKIT_LIBRARY " by name; the service library's operations are imported by "
       "ordinal"},
      {{"ext.dll", found::UnknownOrdinal{true, 206, "hostkit"}},
       "ext.dll delay-loads ordinal 206 from hostkit, which is none of its operations (205, 215, 219, 228, 235)"},
      {{"ext.dll", found::UnrunConstructors{3}},
       "ext.dll has 3 C++ static constructors but no entry point to run them, so the objects stay zero: make them "
       "constexpr, or link a run-time and its entry point"},
      {{"OnInit", found::OnInitCall{Op::GetNumericArg}}, "OnInit called GetNumericArg; it only registers functions"},
      {{"the DllMain of ext.dll at load", found::DllMainCall{Op::RegisterUserFunction}},
       "the DllMain of ext.dll at load called RegisterUserFunction; only OnInit and the functions it registers call "
       "the service library"},
      {{call, found::DirectionFlagAtCall{Op::SetStringResult}},
       "t.calls:3: F(1) called SetStringResult with the direction flag set"},
      {{call, found::X87StackAtCall{Op::SetNumericResult, 8}},
       "t.calls:3: F(1) called SetNumericResult with 8 values on the x87 register stack"},
      {{"OnInit", found::X87StackAtCall{Op::RegisterUserFunction, 1}},
       "OnInit called RegisterUserFunction with 1 value on the x87 register stack"},
      {{call, found::StandardStreamChanged{true, found::StandardStreamChanged::What::Closed}},
       "t.calls:3: F(1) closed the process's standard output handle; the standard handles are the host's"},
      {{"OnInit", found::StandardStreamChanged{false, found::StandardStreamChanged::What::Redirected}},
       "OnInit redirected the process's standard error handle; the standard handles are the host's"},
      {{call, found::StandardStreamChanged{false, found::StandardStreamChanged::What::StreamClosed}},
       "t.calls:3: F(1) closed the C run-time's stderr; the standard handles are the host's"},
      {{call, found::StandardStreamChanged{true, found::StandardStreamChanged::What::StreamRedirected}},
       "t.calls:3: F(1) redirected the C run-time's stdout; the standard handles are the host's"},
      {{call, found::ServiceLibraryFreed{}},
       "t.calls:3: F(1) freed " HOSTKIT_LIBRARY ", the service library, which the host keeps loaded while it runs"},
      {{"the DllMain of ext.dll at load", found::DllMainFailed{}}, "the DllMain of ext.dll at load returned FALSE"},
      {{"F", found::MachineBreach{Breach::StackPointer, 0, 0, -8}},
       "F moved the stack pointer by -8 bytes across its call"},
      {{"F", found::MachineBreach{Breach::StackPointer, 0, 0, 4}},
       "F moved the stack pointer by +4 bytes across its call"},
      {{"F", found::MachineBreach{Breach::Ebx, 0xbbbbbbbb, 1}},
       "F did not preserve ebx (0xbbbbbbbb before, 0x00000001 after)"},
      {{"F", found::MachineBreach{Breach::Esi, 0x55555555, 0}},
       "F did not preserve esi (0x55555555 before, 0x00000000 after)"},
      {{"F", found::MachineBreach{Breach::Edi, 7, 0xdddddddd}},
       "F did not preserve edi (0x00000007 before, 0xdddddddd after)"},
      {{"F", found::MachineBreach{Breach::Ebp, 0x0061fe40, 0x0061fe08}},
       "F did not preserve ebp (0x0061fe40 before, 0x0061fe08 after)"},
      {{"F", found::MachineBreach{Breach::ExceptionChain, 0x0061fe40, 0x0061fd80}},
       "F left fs:[0], the head of the thread's exception handler chain, other than it found it"},
      {{"F", found::MachineBreach{Breach::DirectionFlag}}, "F left the direction flag set"},
      {{"F", found::MachineBreach{Breach::X87Stack, 0, 0, 1}}, "F left 1 value on the x87 register stack"},
      {{"F", found::MachineBreach{Breach::X87Stack, 0, 0, 8}}, "F left 8 values on the x87 register stack"},
      {{"F", found::MachineBreach{Breach::X87Pending, 0, 0x0084}},
       "F left an unmasked x87 exception pending (status word 0x0084)"},
      {{"F", found::MachineBreach{Breach::X87Control, 0x037f, 0x027f}},
       "F changed the x87 control word from 0x037f to 0x027f"},
      {{"F", found::MachineBreach{Breach::Mxcsr, 0x1f80, 0x9fc0}}, "F changed MXCSR from 0x1f80 to 0x9fc0"},
      {{"registration 13", found::UnreadableDeclaration{0x6d710ff8}},
       "registration 13 passed a declaration text at 0x6d710ff8 that cannot be read"},
      {{"registration 1", found::NullDeclaration{}}, "registration 1 passed a null pointer as its declaration text"},
      {{"registration 2", found::LongDeclaration{}},
       "registration 2 passed a declaration text longer than 1023 bytes"},
      {{"registration 3", found::MalformedDeclaration{"Text\tF()", "unknown type"}},
       "registration 3 declares \"Text\\x09F()\", which is malformed: unknown type"},
      {{"registration 4", found::UnfetchableArgument{"String F(String S)", 1, "String", "S"}},
       "registration 4 declares \"String F(String S)\": no host operation fetches argument 1 (String S)"},
      {{"registration 5", found::UnsettableResult{"Date F()", "Date"}},
       "registration 5 declares \"Date F()\": no result operation sets a Date"},
      {{"registration 6", found::NullEntry{"Numeric F()"}},
       "registration 6 (\"Numeric F()\") passed a null entry point"},
      {{"registration 7", found::NotExported{"Numeric Hidden()", "Hidden", "ext.dll"}},
       "registration 7 declares \"Numeric Hidden()\", but Hidden is not an export of ext.dll"},
      {{"registration 8", found::OtherEntry{"Numeric F()", "G", "F"}},
       "registration 8 declares \"Numeric F()\" with the entry point of export G, not export F"},
      {{"registration 9", found::OtherEntry{"Numeric F()", "", "F"}},
       "registration 9 declares \"Numeric F()\" with an entry point that is not exported, not export F"},
      {{"registration 2", found::DeclarationUnreadable{"Numeric F()"}},
       "the declaration text of registration 2, \"Numeric F()\", can no longer be read while the extension is "
       "loaded"},
      {{"registration 2", found::DeclarationRewritten{"Numeric F()", "Numeric G()"}},
       "the declaration text of registration 2, \"Numeric F()\", was rewritten while the extension was loaded: it "
       "now reads \"Numeric G()\""},
      {{"", found::StrayCall{Op::GetNumericArg, "during F(1)"}},
       "GetNumericArg was called on a thread that ran no call of the host's, during F(1); the host takes calls only "
       "on the thread it calls the extension on"},
      {{"", found::MoreStrayCalls{1}}, "1 more such call"},
      {{"", found::MoreStrayCalls{14}}, "14 more such calls"},
      {{call, found::NullPointer{Op::GetDateArg}}, "t.calls:3: F(1) passed a null pointer to GetDateArg"},
      {{call, found::FetchAfterResult{Op::GetNumericArg}},
       "t.calls:3: F(1) called GetNumericArg after its result call"},
      {{call, found::ExtraFetch{2, Op::GetNumericArg, 1}},
       "t.calls:3: F(1) fetched argument 2 with GetNumericArg, but it declares 1 argument"},
      {{call, found::ExtraFetch{1, Op::GetDateArg, 0}},
       "t.calls:3: F(1) fetched argument 1 with GetDateArg, but it declares 0 arguments"},
      {{call, found::WrongFetch{1, "Date", "V", Op::GetNumericArg, Op::GetDateArg}},
       "t.calls:3: F(1) fetched argument 1 (Date V) with GetNumericArg; a Date is fetched with GetDateArg"},
      {{call, found::SecondResult{Op::SetNumericResult}},
       "t.calls:3: F(1) made a second result call (SetNumericResult); it makes exactly one"},
      {{call, found::EarlyResult{1, 2}}, "t.calls:3: F(1) set its result after fetching 1 of its 2 arguments"},
      {{call, found::WrongResult{Op::SetNumericResult, "String", Op::SetStringResult}},
       "t.calls:3: F(1) set its result with SetNumericResult, but it is declared String; a String result is set "
       "with SetStringResult"},
      {{call, found::OtherCall{Op::RegisterUserFunction}},
       "t.calls:3: F(1) called RegisterUserFunction during its evaluation"},
      {{call, found::TooFewFetched{0, 1}}, "t.calls:3: F(1) fetched 0 of its 1 argument"},
      {{call, found::NoResult{Op::SetStringResult}},
       "t.calls:3: F(1) returned without a result call; it ends with one call of SetStringResult"},
      {{call, found::ResultChanged{"\"b\"", "\"a\"", ""}}, "t.calls:3: F(1) gave \"b\", not \"a\""},
      {{call, found::ResultChanged{"2", "1", "when loaded again"}}, "t.calls:3: F(1) gave 2 when loaded again, not 1"},
      {{"OnInit", found::OtherRegistrations{}}, "OnInit registered other functions when loaded again"},
      {{"the thread", found::ThreadEnded{call, 7, 10000}, "in thread 3 of 4"},
       "in thread 3 of 4: the thread ended during t.calls:3: F(1), after 7 of 10000 rounds"},
      {{"", found::HandlesGrew{1, 16, 21, 4}},
       "1 load grew the process's open handles from 16 to 21, by more than the 4 devhost allows"},
      {{"", found::MemoryGrew{1000, 9216, 61440, 1024}},
       "1000 loads grew the process's private memory from 9216 KiB to 61440 KiB, by more than the 1024 KiB devhost "
       "allows"},
      {{call, found::CallGrew{found::Held::PrivateMemory, 1600000, 100000, ""}},
       "t.calls:3: F(1) grew the process's private memory by 16 bytes a call over 100,000 calls"},
      {{call, found::CallGrew{found::Held::Handles, 80000, 80000, "in 8 threads"}},
       "t.calls:3: F(1) grew the process's open handles by 1 a call over 80,000 calls in 8 threads"},
      {{call, found::CallGrew{found::Held::HeapAllocations, 2360000, 101000000, "when benchmarked"}},
       "t.calls:3: F(1) grew the process's heap allocations by 0.023 bytes a call over 101,000,000 calls when "
       "benchmarked"},
      {{call, found::CallGrew{found::Held::HeapAllocations, 1000, 1000, ""}},
       "t.calls:3: F(1) grew the process's heap allocations by 1 byte a call over 1,000 calls"},
      {{call, found::CallGrew{found::Held::PrivateMemory, 23596, 1000, ""}},
       "t.calls:3: F(1) grew the process's private memory by 24 bytes a call over 1,000 calls"},
      {{call, found::CallGrew{found::Held::PrivateMemory, 5950, 1000, ""}},
       "t.calls:3: F(1) grew the process's private memory by 6 bytes a call over 1,000 calls"},
      {{call, found::CallGrew{found::Held::HeapAllocations, 2360000, 10000000, ""}},
       "t.calls:3: F(1) grew the process's heap allocations by 0.24 bytes a call over 10,000,000 calls"},
      {{call, found::Crashed{writing_null_at(0x10001638)}},
       "t.calls:3: F(1) crashed with exception 0xc0000005 (access violation) at ext.dll+0x1638, writing address "
       "0x00000000"},
      {{"OnInit", found::Exited{"ExitThread"}}, "OnInit called ExitThread"},
      {{"F", found::Aborted{devhost::read_abort(kAborted, sizeof kAborted - 1)}},
       "F let a C++ exception escape: std::runtime_error (what(): no)"},
      {{"F", found::Aborted{devhost::read_abort("", 0)}}, "F called abort"},
      {{"F", found::TimedOut{10}}, "F did not return within 10 s"},
      {{call, found::Convention{popped_after(Op::GetNumericArg)}},
       "t.calls:3: F(1) calls the service library's operations as __cdecl, but this stand-in's are __stdcall: it "
       "pushed 4 bytes of arguments for GetNumericArg and popped them itself, though __stdcall operations pop their "
       "own arguments, so its stack pointer was 4 bytes too high after the call; include hostkit.h and link "
       "libhostkit.a (MinGW) or hostkit.lib (MSVC), whose shims work under either convention (--convention cdecl "
       "only checks it against a host whose operations are __cdecl)"},
      {{"F", found::Convention{moved_at_return(-8, 1)}},
       "F calls the service library's operations as __stdcall, but this stand-in's are __cdecl: it pushed 8 bytes "
       "of arguments for its 1 host call and expected the operation to pop them, but __cdecl operations leave that "
       "to the caller, so its stack pointer was 8 bytes too low when it returned; include hostkit.h and link "
       "libhostkit.a (MinGW) or hostkit.lib (MSVC), whose shims work under either convention (--convention stdcall "
       "only checks it against a host whose operations are __stdcall)"},
      {{"F", found::Convention{moved_at_return(-16, 2)}},
       "F calls the service library's operations as __stdcall, but this stand-in's are __cdecl: it pushed 16 bytes "
       "of arguments for its 2 host calls and expected the operations to pop them, but __cdecl operations leave "
       "that to the caller, so its stack pointer was 16 bytes too low when it returned; include hostkit.h and link "
       "libhostkit.a (MinGW) or hostkit.lib (MSVC), whose shims work under either convention (--convention stdcall "
       "only checks it against a host whose operations are __stdcall)"},
      {{call, found::BadPointer{Op::GetNumericArg, 0, true, 0x10, 0x10, placed(0x10001e81, "ext.dll", 0x10000000)}},
       "t.calls:3: F(1): GetNumericArg was given 0x00000010, which cannot be written, by ext.dll+0x1e81"},
      {{"F", found::BadPointer{Op::GetDateArg, 1, true, 0x20, 0x20, placed(0x10001e81, "ext.dll", 0x10000000)}},
       "F: GetDateArg was given 0x00000020 as its argument 2 (second), which cannot be written, by ext.dll+0x1e81"},
      {{"F", found::BadPointer{Op::SetStringResult, 0, false, 0x00a0fff0, 0x00a10000, placed(0x00512345, nullptr, 0)}},
       "F: SetStringResult was given 0x00a0fff0, a text that runs into memory that cannot be read at 0x00a10000, "
       "by 0x00512345, outside any module"},
  };
  // Collects the variant index of each row's facts. Several rows share a kind, and the set folds
  // these duplicates, so its size at the end is the number of different kinds seen rather than the
  // number of rows.
  std::set<std::size_t> kinds;
  for (const Case& c : cases) {
    EXPECT_EQ(std::string("contract violation: ") + c.line, devhost::finding_text(c.finding));
    // write_finding cuts to the size it is given, so this buffer must hold the longest row with
    // its prefix and newline. The __stdcall row with two host calls already takes more than 500 of
    // these bytes; a longer wording there needs a larger buffer, or the comparison fails on a cut
    // line.
    char line[512];
    // The string is built from the returned length, not from a terminator. The two printers differ
    // in one thing here: write_finding ends its line with a newline and finding_text does not.
    EXPECT_EQ(std::string("contract violation: ") + c.line + "\n",
              std::string(line, devhost::write_finding(line, sizeof line, c.finding)));
    kinds.insert(c.finding.facts.index());
  }
  // A result other than a calls file expects, a line --strict wants an
  // expectation on, the tally of a run's calls and what two builds do
  // differently break no contract: their lines have no prefix.
  const Case unprefixed[] = {
      {{call, found::NotExpected{"2", "2.50"}}, "t.calls:3: F(1) gave 2, expected 2.50"},
      {{call, found::Unchecked{"\"a\""}}, "t.calls:3: F(1) gave \"a\" and expects nothing, which --strict does not allow"},
      {{"", found::Tallied{72, 70, 1, 0, 1}}, "72 calls: 70 passed, 1 failed, 1 unchecked"},
      {{"", found::Tallied{1, 1, 0, 0, 0}}, "1 call: 1 passed"},
      {{"", found::Tallied{4, 0, 0, 4, 0}}, "4 calls: 0 passed, 4 broke the contract"},
      {{"", found::Tallied{9, 2, 3, 1, 3}}, "9 calls: 2 passed, 3 failed, 1 broke the contract, 3 unchecked"},
      {{call, found::BuildsDiffer{"1.5", "1.4999999999999998", "old\\ext.dll"}},
       "t.calls:3: F(1): this build 1.5, old\\ext.dll 1.4999999999999998"},
      {{call, found::BuildsDiffer{"", "\"a\"", "old.dll"}}, "t.calls:3: F(1): this build broke the contract, old.dll \"a\""},
      {{call, found::BuildsDiffer{"2", "", "old.dll"}}, "t.calls:3: F(1): this build 2, old.dll broke the contract"},
      {{call, found::BrokenDifferently{"old.dll"}},
       "t.calls:3: F(1): this build and old.dll broke the contract in different ways"},
      {{"OnInit", found::RegisteredByOne{true, "Numeric F(Date V)", "old.dll"}},
       "OnInit: this build registers \"Numeric F(Date V)\", old.dll does not"},
      {{"OnInit", found::RegisteredByOne{false, "Numeric G()", "old.dll"}},
       "OnInit: old.dll registers \"Numeric G()\", this build does not"},
      {{"OnInit", found::DeclaredDifferently{"Numeric F(Date V)", "String F(Date V)", "old.dll"}},
       "OnInit: this build registers \"Numeric F(Date V)\", old.dll \"String F(Date V)\""},
      {{"ext.dll", found::ExploreFailed{"Roman(4000)", "Roman(10000)"}},
       "ext.dll: explore: Roman(4000) fails, shrunk from Roman(10000)"},
      {{"ext.dll", found::ExploreFailed{"Count(0)", "Count(0)"}}, "ext.dll: explore: Count(0) fails"},
      {{"ext.dll", found::OddResult{"Half(-1)", "-0"}},
       "ext.dll: explore: Half(-1) gave -0, and a -0, a NaN or an infinity is seldom what a function means to give"},
      {{"ext.dll", found::Explored{3, 3123, 2, 0, 1}},
       "ext.dll: explored 3 functions with 3,123 calls, each evaluated twice, from --seed 1: 2 failed"},
      {{"ext.dll", found::Explored{1, 1, 0, 0, 2147483647}},
       "ext.dll: explored 1 function with 1 call, each evaluated twice, from --seed 2147483647: none failed"},
      {{"ext.dll", found::Explored{1, 2, 0, 1, 1}},
       "ext.dll: explored 1 function with 2 calls, each evaluated twice, from --seed 1: none failed; 1 violation of "
       "no one call"},
      {{"ext.dll", found::Explored{2, 9, 1, 2, 1}},
       "ext.dll: explored 2 functions with 9 calls, each evaluated twice, from --seed 1: 1 failed; 2 violations of "
       "no one call"},
  };
  // These rows go through finding_text alone. They still feed the set of kinds, so the count below
  // must come after this loop as well as the first one.
  for (const Case& c : unprefixed) {
    EXPECT_FALSE(devhost::is_violation(c.finding.facts)) << c.line;
    EXPECT_EQ(c.line, devhost::finding_text(c.finding));
    kinds.insert(c.finding.facts.index());
  }
  // The other half of the check on is_violation: it must answer true for the prefixed table and
  // false for the unprefixed one, so a kind that changes sides fails in one of the two loops.
  for (const Case& c : cases) EXPECT_TRUE(devhost::is_violation(c.finding.facts)) << c.line;
  // The index set can hold no more than the variant has alternatives, so equality means none was
  // left out. When it fails, the numbers show how many kinds lack a row but not which ones.
  EXPECT_EQ(std::variant_size_v<found::Facts>, kinds.size()) << "a kind of finding whose text is not in the table";
}

// Makes a location whose address never varies, so its module part reads "ext.dll+0x1638" whatever
// function is named. The offset counts from the start of the function and is printed only when
// there is no file and line to show: 0x1c gives "Spins+0x1c", 0 gives the bare name, and 8 with a
// file gives "helper_deep (ext.c:41)".
devhost::SourceLocation in_ext(const char* function, std::uint32_t offset, const char* file, std::uint32_t line,
                               devhost::DebugInfo debug = devhost::DebugInfo::Read, bool inlined = false) {
  return {0x10001638, "ext.dll", 0x10000000, function, offset, file, line, debug, inlined};
}

// A jump to "MMMM" below the frame `whole`.
devhost::Fault smashed_below(const devhost::SourceLocation& whole) {
  devhost::Fault fault{};
  fault.code = 0xc0000005;
  fault.located = true;
  // The byte 0x4d is the letter M in ASCII, so the four bytes of the address read as "MMMM", which
  // is what leads the printer to suspect an overwritten return address. Both addresses are the
  // same because fetching the instruction is itself what failed.
  fault.instruction = fault.access_address = 0x4d4d4d4d;
  fault.has_access = true;
  fault.access = 8;
  // Takes the place of a module for the reader: the fault has none, so the line says "outside any
  // module" and then where this frame returns to.
  fault.whole_frame = whole;
  return fault;
}

// Where a crash, a call that did not return and a host call happened, at
// the end of its line: a crash or a hang is in a function, a host call at
// its call site; the file's folders are left out, under either separator.
TEST(Findings, EndsALineWithWhereItHappened) {
  struct Case {
    found::Facts facts;
    // Separate from any location held inside the facts. BadPointer carries its caller and Crashed
    // may carry a whole frame, so a row can hold two places, and the expected line shows when they
    // are merged and when both are written.
    devhost::SourceLocation at;
    const char* line;
  };
  // The place is added only if it tells something new. A BadPointer whose caller is already named
  // as week_day gets no second mention, while one placed merely as ext.dll+0x1638 gains "at
  // Fetches+0x1c". A location without any function name adds nothing, as in the bare TimedOut row.
  // The second member of BadPointer counts from zero, so 0 with GetDateArg is worded "argument 1
  // (first)".
  const Case cases[] = {
      {found::Crashed{writing_null_at(0x10001638)}, in_ext("helper_deep", 8, "Z:\\src\\ext.c", 41),
       "F crashed with exception 0xc0000005 (access violation) at ext.dll+0x1638, writing address 0x00000000, in "
       "helper_deep (ext.c:41)"},
      {found::TimedOut{1}, in_ext("spin", 2, "/src/lib/ext.c", 7), "F did not return within 1 s, in spin (ext.c:7)"},
      {found::SecondResult{Op::SetNumericResult}, in_ext("two_results", 0x1c, "ext.c", 12),
       "F made a second result call (SetNumericResult); it makes exactly one, at two_results (ext.c:12)"},
      {found::TimedOut{1}, in_ext("Spins", 0x1c, nullptr, 0, devhost::DebugInfo::None),
       "F did not return within 1 s, in Spins+0x1c"},
      {found::NullPointer{Op::GetDateArg}, in_ext("Fetches", 0, nullptr, 0, devhost::DebugInfo::None),
       "F passed a null pointer to GetDateArg, at Fetches"},
      {found::TimedOut{1}, in_ext(nullptr, 0, nullptr, 0, devhost::DebugInfo::None), "F did not return within 1 s"},
      // A caller without a name is placed by its module, then by the frame that has one.
      {found::BadPointer{Op::GetDateArg, 0, true, 0x10, 0x10, in_ext(nullptr, 0, nullptr, 0, devhost::DebugInfo::None)},
       in_ext("Fetches", 0x1c, nullptr, 0, devhost::DebugInfo::None),
       "F: GetDateArg was given 0x00000010 as its argument 1 (first), which cannot be written, by ext.dll+0x1638, at "
       "Fetches+0x1c"},
      // A return address written over names the last whole frame, placed, in its stead.
      {found::Crashed{smashed_below(in_ext("smash_caller", 0x5, "ext.c", 77))},
       in_ext("smash_caller", 0x5, "ext.c", 77),
       "F crashed with exception 0xc0000005 (access violation) at 0x4d4d4d4d, outside any module, executing address "
       "0x4d4d4d4d, which reads as the text \"MMMM\": a return address or function pointer was likely overwritten, "
       "as by a buffer overrun; the last whole frame on the stack returns to smash_caller (ext.c:77)"},
      {found::Crashed{smashed_below(in_ext(nullptr, 0, nullptr, 0, devhost::DebugInfo::None))},
       in_ext("Smashes", 0x5, nullptr, 0, devhost::DebugInfo::None),
       "F crashed with exception 0xc0000005 (access violation) at 0x4d4d4d4d, outside any module, executing address "
       "0x4d4d4d4d, which reads as the text \"MMMM\": a return address or function pointer was likely overwritten, "
       "as by a buffer overrun; the last whole frame on the stack returns to ext.dll+0x1638, in Smashes+0x5"},
      // A pointer an operation could not use names its caller, which is where it happened.
      {found::BadPointer{Op::GetNumericArg, 0, true, 0x10, 0x10, in_ext("week_day", 0x10, "src/datefuncs.c", 88)},
       in_ext("week_day", 0x10, "src/datefuncs.c", 88),
       "F: GetNumericArg was given 0x00000010, which cannot be written, by week_day (datefuncs.c:88)"},
      {found::BadPointer{Op::SetStringResult, 0, false, 0x20, 0x20,
                         in_ext("Texts", 0x1c, nullptr, 0, devhost::DebugInfo::None)},
       in_ext("Texts", 0x1c, nullptr, 0, devhost::DebugInfo::None),
       "F: SetStringResult was given 0x00000020, which cannot be read, by Texts+0x1c"},
  };
  for (const Case& c : cases) {
    char line[512];
    EXPECT_EQ(std::string("contract violation: ") + c.line + "\n",
              std::string(line, devhost::write_finding(line, sizeof line, "F", c.facts, nullptr, &c.at)));
    EXPECT_EQ(std::string("contract violation: ") + c.line, devhost::finding_text({"F", c.facts, "", c.at}));
  }
}

// A call stack's frames, one a line, and the line that says how to get
// more of a module whose debug information was not read, with why.
TEST(Findings, WordsFramesAndHowToGetMore) {
  using devhost::DebugInfo;
  struct Case {
    devhost::SourceLocation frame;
    const char* frame_line;
    const char* hint;  // empty: none
  };
  // Each frame line ends with module and offset, even when function, file and line are known. The
  // hint depends on the debug state, and no hint is given when the lines were read. The last row
  // has the same Unread state as the one before it but no module, and so there is nothing to give
  // advice about.
  const Case cases[] = {
      {in_ext("helper_deep", 8, "Z:\\src\\ext.c", 41), "  #3 helper_deep (ext.c:41) ext.dll+0x1638", ""},
      {in_ext("read_through", 8, "ext.c", 12, DebugInfo::Read, true),
       "  #3 read_through (ext.c:12) ext.dll+0x1638, inlined", ""},
      {in_ext("ReadsNull", 0x1c, nullptr, 0, DebugInfo::None), "  #3 ReadsNull+0x1c ext.dll+0x1638",
       "  ext.dll has no debug information: build it with -gdwarf-4 (MinGW GCC), -g -gcodeview -fuse-ld=lld "
       "-Wl,--pdb= (clang) or /Z7 and /debug (clang-cl) for functions, files and lines"},
      {in_ext(nullptr, 0, nullptr, 0, DebugInfo::Dwarf5), "  #3 ext.dll+0x1638",
       "  ext.dll has DWARF 5 debug information, which dbghelp does not read: build it with -gdwarf-4 (MinGW GCC) or "
       "-g -gcodeview -fuse-ld=lld -Wl,--pdb= (clang) for functions, files and lines"},
      {in_ext("read_deep", 8, nullptr, 0, DebugInfo::NoLines), "  #3 read_deep+0x8 ext.dll+0x1638",
       "  ext.dll has DWARF of which dbghelp reads no lines, as clang writes it: build it with -g -gcodeview "
       "-fuse-ld=lld -Wl,--pdb= (clang) for functions, files and lines"},
      {in_ext("F", 0, nullptr, 0, DebugInfo::PdbNotFound), "  #3 F ext.dll+0x1638",
       "  the PDB of ext.dll was not found beside it or where it was linked: put it beside the DLL for functions, "
       "files and lines"},
      {in_ext("F", 4, nullptr, 0, DebugInfo::Unread), "  #3 F+0x4 ext.dll+0x1638",
       "  dbghelp.dll could not read the symbols of ext.dll"},
      {{0x0badc0de, nullptr, 0, nullptr, 0, nullptr, 0, DebugInfo::Unread, false},
       "  #3 0x0badc0de, outside any module", ""},
  };
  for (const Case& c : cases) {
    char line[512];
    EXPECT_EQ(std::string(c.frame_line) + "\n", std::string(line, devhost::write_frame(line, sizeof line, 3, c.frame)));
    // Reuses the buffer, which is fine only because the frame line has been compared by now. Keep
    // the two calls in this order, or give the hint a buffer of its own.
    const std::size_t hint = devhost::write_debug_hint(line, sizeof line, c.frame);
    // Without a hint nothing at all is written, not even a newline, so the expected length is
    // zero. Otherwise the hint is a full line of its own.
    EXPECT_EQ(*c.hint == '\0' ? std::string() : std::string(c.hint) + "\n", std::string(line, hint));
  }
  // Cut to the buffer, still ending with a newline.
  char small[12];
  // Twelve bytes hold "  #3 helper", which is eleven characters, and the newline. The cut falls
  // inside the name helper_deep: the newline takes the last byte, and no room is kept for a
  // terminating null.
  EXPECT_EQ("  #3 helper\n", std::string(small, devhost::write_frame(small, sizeof small, 3, cases[0].frame)));
}

// A report located: its line naming where, then the call stack when the
// debug information of where's module was read, else the line on how to
// get it; only the line is kept to one line.
TEST(Findings, WritesAReportWithItsStackOrHowToGetMore) {
  using devhost::DebugInfo;
  // The innermost frame, used both as the place of the finding and as frame 0 of the stack, so the
  // function on the report's first line and the one at #0 agree.
  const devhost::SourceLocation helper = in_ext("second_result", 4, "src/ext.c", 62);
  const devhost::SourceLocation read[] = {helper, in_ext("TwoResults", 0x10, "src/ext.c", 94)};
  // The innermost frame has no name here and the next one does. The row that uses these passes
  // unread[1] as the place, which is why its line says "at TwoResults+0x1b" although the stack
  // begins one frame deeper.
  const devhost::SourceLocation unread[] = {in_ext(nullptr, 0, nullptr, 0, DebugInfo::None),
                                            in_ext("TwoResults", 0x1b, nullptr, 0, DebugInfo::None)};
  const found::Facts second = found::SecondResult{Op::SetNumericResult};
  // The subject passed below contains the control byte 1, and the line shows it as the four
  // characters \x01. The newlines between stack frames are the report's own and are not escaped.
  const std::string line = "contract violation: F\\x01 made a second result call (SetNumericResult); it makes exactly one";
  struct Case {
    const char* what;
    std::optional<devhost::SourceLocation> at;
    devhost::Stack stack;
    std::string report;
  };
  // The debug state of the place decides what follows the line, not the stack alone: Read gives
  // the frames, None gives the hint in their stead. An empty stack with Read gives neither.
  // Without a place the two frames passed in are not printed, since there is no module to judge
  // by.
  const Case cases[] = {
      {"with debug information, the stack", helper, {read, 2},
       line + ", at second_result (ext.c:62)\n  #0 second_result (ext.c:62) ext.dll+0x1638\n"
              "  #1 TwoResults (ext.c:94) ext.dll+0x1638\n"},
      {"with debug information and no stack kept", helper, {nullptr, 0}, line + ", at second_result (ext.c:62)\n"},
      {"without, the nearest export and the hint", unread[1], {unread, 2},
       line + ", at TwoResults+0x1b\n  ext.dll has no debug information: build it with -gdwarf-4 (MinGW GCC), -g "
              "-gcodeview -fuse-ld=lld -Wl,--pdb= (clang) or /Z7 and /debug (clang-cl) for functions, files and lines\n"},
      {"nowhere", std::nullopt, {read, 2}, line + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.report, devhost::located_text({"F\x01", second, "", c.at}, c.stack)) << c.what;
  }
  // Written into a buffer, cut to it and ended with a newline.
  char small[40];
  // Forty bytes hold the 20 characters of the prefix, 19 more of the line and the newline. The
  // first line alone uses up the buffer, so nothing of the two frames passed here is written.
  const std::size_t length =
      devhost::write_located(small, sizeof small, "F", second, nullptr, &helper, {read, 2});
  EXPECT_EQ("contract violation: F made a second res\n", std::string(small, length));
}

// A line longer than the first buffer finding_text tries is written whole.
TEST(Findings, KeepsALongLineWhole) {
  // Each of the 1000 control bytes grows to four characters, so the escapes alone take 4000, far
  // beyond the 512 bytes that serve the other lines. The same length also shows that no character
  // is lost or doubled where the text outgrows a buffer.
  const std::string declaration = "Numeric F(" + std::string(1000, '\x01') + ")";
  std::string escaped;
  for (int i = 0; i < 1000; ++i) escaped += "\\x01";
  EXPECT_EQ("contract violation: registration 1 declares \"Numeric F(" + escaped + ")\", which is malformed: x",
            devhost::finding_text({"registration 1", found::MalformedDeclaration{declaration, "x"}}));
}

TEST(Findings, CutsToTheBufferAndStillEndsTheLine) {
  // The context in the third member goes in front of the subject, after the prefix: "contract
  // violation: in thread 1 of 2: the thread ended".
  const Finding finding{"the thread", found::ThreadEnded{"F(1)", 0, 10}, "in thread 1 of 2"};
  const std::string whole = devhost::finding_text(finding) + "\n";
  // Size 2 leaves one character and the newline. Size 24 keeps 23 characters and so cuts just
  // after "in " in the context. One byte short of the whole loses a single character, and the
  // exact size loses none; whole already counts its newline.
  for (const std::size_t size : {std::size_t{2}, std::size_t{24}, whole.size() - 1, whole.size()}) {
    char line[256];
    const std::size_t length = devhost::write_finding(line, size, finding);
    // Taking size less one characters and adding a newline holds for the full size too: there the
    // cut removes the line's own newline, and the addition puts it back.
    EXPECT_EQ(whole.substr(0, size - 1) + "\n", std::string(line, length)) << size;
  }
  // A crash outside any call of devhost's has no subject.
  char line[256];
  // A null subject is not the same as an empty one. Null is worded "code outside any extension
  // call", while the rows above with an empty subject, such as StrayCall, start straight with
  // their facts.
  EXPECT_EQ("contract violation: code outside any extension call called ExitProcess\n",
            std::string(line, devhost::write_finding(line, sizeof line, nullptr, found::Exited{"ExitProcess"})));
}

// What the runs after the calls print as they end.
TEST(Findings, SaysWhatTheRunsAfterTheCallsFound) {
  // Each pair is the text produced, then the text wanted. Times are rounded to two decimals and
  // ratios to three: 24.126 becomes 24.13 and -0.0626 becomes -0.063. A negative own cost is
  // printed as it is, not raised to zero. In reload_text the two handle counts come before the two
  // memory sizes, which are given in KiB.
  const std::pair<std::string, std::string> lines[] = {
      {devhost::repeats_held_text(100000),
       "100000 more evaluations of every call: every result as its first, and none grew the process"},
      {devhost::threads_held_text(4, 10000), "4 threads x 10000 rounds of every call: every result as in one thread"},
      {devhost::threads_context(4), "in 4 threads"},
      {devhost::reload_text(1000, 19, 21, 8820, 8968),
       "1000 loads: handles 19 -> 21, private memory 8820 KiB -> 8968 KiB"},
      {devhost::bench_empty_text(4.004), "an empty call: 4.00 ns/call"},
      {devhost::bench_call_text("FormatasTime(3725)", 28.6, 2.5, 24.126, 3.0),
       "FormatasTime(3725): 28.60 ns/call, 2.500 x the first call; own cost 24.13 ns, 3.000 x the first call's"},
      {devhost::bench_call_text("NoOp()", 1234.5678, 1, -0.5, -0.0626),
       "NoOp(): 1234.57 ns/call, 1.000 x the first call; own cost -0.50 ns, -0.063 x the first call's"},
  };
  for (const auto& [got, want] : lines) EXPECT_EQ(want, got);
}

// The stand-in tells a stray host call what devhost was doing; a DllMain's
// findings name it by the extension's path and the moment.

TEST(Findings, NamesEachPhaseAndEachDllMain) {
  using devhost::Phase;
  // During, Returned and Freed work the subject into their text. The other phases cover many calls
  // at once, so their rows pass an empty subject and expect a fixed text. The results have the
  // form a StrayCall finding carries, as in "during F(1)".
  const struct {
    Phase phase;
    const char* subject;
    const char* text;
  } phases[] = {
      {Phase::During, "t.calls:3: F(1)", "during t.calls:3: F(1)"},
      {Phase::During, "OnInit", "during OnInit"},
      {Phase::During, "the DllMain of ext.dll at load", "during the DllMain of ext.dll at load"},
      {Phase::Returned, "F(1)", "after F(1) returned"},
      {Phase::Returned, "OnInit", "after OnInit returned"},
      {Phase::Freed, "C:\\ext.dll", "after C:\\ext.dll was freed"},
      {Phase::Repeats, "", "during the repeats"},
      {Phase::Benchmark, "", "during the benchmark"},
      {Phase::ThreadRounds, "", "during the threads' rounds"},
      {Phase::AfterStress, "", "after the repeats, the threads' rounds and the benchmark"},
  };
  for (const auto& p : phases) EXPECT_EQ(p.text, devhost::phase_text(p.phase, p.subject)) << p.text;
  EXPECT_EQ("the DllMain of ext.dll at load", devhost::dllmain_subject("ext.dll", devhost::DllMainAt::Load));
  // The path is kept as given, folders included, unlike the source files in a location, which are
  // cut down to their last part.
  EXPECT_EQ("the DllMain of C:\\x\\ext.dll at unload",
            devhost::dllmain_subject("C:\\x\\ext.dll", devhost::DllMainAt::Unload));
}

// Lays out five calls that each take a different path through the trace: a number, a date, a null
// pointer, a fetch beyond the last argument, and a text result. The order matters, because whether
// a fetch has an argument left depends on the fetches before it.
TEST(Findings, TracesEachHostCallOfAnEvaluation) {
  const char texts[] = "1:02:05";
  devhost::HostCall calls[5] = {};
  calls[0].op = Op::GetNumericArg;
  calls[0].value.numeric = 3725;
  calls[1].op = Op::GetDateArg;
  // The number is unused here; the date has 1 as its first word, which marks it present, and 86400
  // seconds as its second. That is one day after the default epoch of zero, hence 1970-01-02.
  calls[1].value = {0, {1, 86400}};
  calls[2].op = Op::GetDateArg;
  calls[2].null_pointer = true;
  // Same operation as the first call, but two arguments have been fetched by now and write_trace
  // is told there are only 2. The line must say that nothing is left rather than show the zero
  // this call's value holds.
  calls[3].op = Op::GetNumericArg;
  calls[4].op = Op::SetStringResult;
  // The text itself lies in the separate texts buffer, and the call holds its length. Seven is the
  // length of "1:02:05" without the terminating null.
  calls[4].text_length = 7;
  std::vector<std::string> traced;
  char line[64];
  // Lines are handed to the callback one by one, and one buffer serves them all, so the callback
  // copies each line into a string at once. The longest, the date with its instant, takes 52 of
  // the 64 bytes.
  devhost::write_trace(line, sizeof line, calls, 5, texts, 2, {},
                       [&](const char* text, std::size_t length) { traced.emplace_back(text, length); });
  EXPECT_EQ((std::vector<std::string>{"  GetNumericArg -> 3725\n",
                                      "  GetDateArg -> date(1,86400) (1970-01-02T00:00:00)\n", "  GetDateArg(null)\n",
                                      "  GetNumericArg -> nothing: no argument is left\n",
                                      "  SetStringResult(\"1:02:05\")\n"}),
            traced);
  // The room is for one line at a time, not for the whole trace: 80 bytes for the fixed part,
  // whatever the number of calls, and four for each of the 7 bytes of text, since an escaped byte
  // such as \x01 takes four characters.
  EXPECT_EQ(80u + 4 * 7, devhost::trace_room(calls, 5));
}

// A present Date is traced with its instant on the run's epoch, at both ends
// of the second word; a missing one with its words alone.
TEST(Findings, TracesADateOnItsEpoch) {
  struct Case {
    // Seconds from 1970 to the instant that a second word of zero stands for; -11644473600 is the
    // start of 1601.
    std::int64_t epoch;
    HostkitDate date;
    const char* line;
  };
  // A first word other than zero means the date is present, whether it is 1 or 7. The second word
  // is added to the epoch as an unsigned number, so 4294967295 reaches 2106 from 1970 and 1737
  // from 1601 instead of going back a second. In the last row the epoch is the final second of
  // year 9999, so the year grows to five digits and the time ends at :14, not :15.
  const Case cases[] = {
      {0, {1, 0}, "  GetDateArg -> date(1,0) (1970-01-01T00:00:00)\n"},
      {0, {1, 4294967295u}, "  GetDateArg -> date(1,4294967295) (2106-02-07T06:28:15)\n"},
      {-11644473600, {1, 0}, "  GetDateArg -> date(1,0) (1601-01-01T00:00:00)\n"},
      {-11644473600, {1, 4294967295u}, "  GetDateArg -> date(1,4294967295) (1737-02-07T06:28:15)\n"},
      {-11644473600, {7, 86400}, "  GetDateArg -> date(7,86400) (1601-01-02T00:00:00)\n"},
      {-11644473600, {0, 86400}, "  GetDateArg -> date(0,86400)\n"},
      // The longest line without a text fits in the room of a trace without texts.
      {253402300799, {4294967295u, 4294967295u},
       "  GetDateArg -> date(4294967295,4294967295) (10136-02-07T06:28:14)\n"},
  };
  for (const Case& c : cases) {
    devhost::HostCall call{};
    call.op = Op::GetDateArg;
    call.value.date = c.date;
    // Sized by trace_room rather than by a generous constant, so each row also checks that the
    // room is enough: were it too small for a line, the text would not match.
    std::vector<char> line(devhost::trace_room(&call, 1));
    // The true says that an argument was there to fetch; without it the line would report that
    // none is left. The texts are empty because a date needs none, and the epoch goes in the last
    // parameter, which the trace above left at its default.
    EXPECT_EQ(c.line, std::string(line.data(), devhost::write_trace_line(line.data(), line.size(), call, "", true,
                                                                          {c.epoch})));
  }
}

}  // namespace

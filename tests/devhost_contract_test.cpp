// The host contract as devhost judges it: a declaration and the host calls
// an evaluation made, in, the exact lines devhost reports, out.
#include "devhost/contract.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using devhost::EntryRun;
using devhost::HostCall;
using devhost::Op;

// A machine state as a well-behaved call leaves it: the x87 register stack empty.
devhost::MachineState clean() {
  devhost::MachineState state{};
  // The x87 tag word holds two bits for each of the eight registers, and 11 marks a register
  // empty, so sixteen set bits mean an empty stack. Zero would mean eight registers in use.
  state.x87_tags = 0xffff;
  return state;
}

// Starts from a value-initialised HostCall and assigns fields by name, so whatever is not a
// parameter here (stack, popped, call_site, the flags) keeps its initial value until one of the
// Calls modifiers sets it.
HostCall host_call(Op op, bool null_pointer, devhost::Value value, double number, std::size_t text_offset,
                   std::size_t text_length) {
  HostCall call{};
  call.op = op;
  call.null_pointer = null_pointer;
  call.value = value;
  call.number = number;
  call.text_offset = text_offset;
  call.text_length = text_length;
  return call;
}

// Recorded host calls, built the way the stand-in records them: by default
// made with their arguments at one place, the direction flag clear.
struct Calls {
  std::vector<HostCall> calls;
  // The texts of the recorded SetStringResult calls, joined without a separator; a call finds its
  // own by text_offset and text_length. Two results of "0:00:05" lie at offsets 0 and 7, each 7
  // bytes long.
  std::string texts;

  // One number serves both kinds of fetch: it becomes the Numeric value and also the second word
  // of a date whose first word is 1, so the date does not count as missing. fetch(Op::GetDateArg,
  // 86400) is therefore traced as date(1,86400).
  Calls& fetch(Op op, std::int32_t numeric = 0) {
    calls.push_back(host_call(op, false, {numeric, 1, static_cast<std::uint32_t>(numeric)}, 0.0, 0, 0));
    return *this;
  }
  Calls& null(Op op) {
    calls.push_back(host_call(op, true, {}, 0.0, 0, 0));
    return *this;
  }
  Calls& number(double value) {
    calls.push_back(host_call(Op::SetNumericResult, false, {}, value, 0, 0));
    return *this;
  }
  Calls& text(const std::string& value) {
    // The offset is the size of texts before this text is appended, so the call has to be recorded
    // first and the text added after it.
    calls.push_back(host_call(Op::SetStringResult, false, {}, 0.0, texts.size(), value.size()));
    texts += value;
    return *this;
  }
  Calls& registers() {
    calls.push_back(host_call(Op::RegisterUserFunction, false, {}, 0.0, 0, 0));
    return *this;
  }
  // The last call's arguments started at `stack`, and the operation popped `popped` bytes.
  Calls& at(std::uint32_t stack, std::uint8_t popped) {
    // This and the modifiers below change the call recorded last, so they follow the call they
    // describe in the chain. With no call recorded, back() on the empty vector would be undefined
    // behaviour.
    calls.back().stack = stack;
    calls.back().popped = popped;
    return *this;
  }
  Calls& through_shim() {
    calls.back().through_shim = true;
    return *this;
  }
  Calls& direction_flag_set() {
    calls.back().direction_flag = true;
    return *this;
  }
  Calls& x87_values(std::uint8_t values) {
    calls.back().x87_values = values;
    return *this;
  }
  // The last call returns to `site` in the extension.
  Calls& from(std::uint32_t site) {
    calls.back().call_site = site;
    return *this;
  }
  EntryRun run(const devhost::MachineState& after = clean()) const {
    // The run points into this object's vector and string and owns neither. It holds only while
    // the Calls object lives and nothing more is recorded, since an append may move the storage. A
    // temporary Calls() lasts to the end of the full expression, long enough for a check called in
    // it. The state before the entry is clean(); the caller chooses the one after.
    return {calls.data(), calls.size(), texts.data(), clean(), after};
  }
};

devhost::Function function_of(const std::string& declaration) {
  // The text has to be a well-formed declaration, as value() is taken without a check. Entry
  // 0x1000, export name F and ordinal 1 are the same for whatever name is declared; the subject in
  // a finding's line comes from the string handed to the check instead.
  const auto parsed = devhost::parse_declaration(declaration);
  return {declaration, parsed.value(), 0x1000, "F", 1};
}

// The findings as the printer words them, each checked to be one line of
// the violation's layout and given without its prefix.
std::vector<std::string> lines(const devhost::Findings& findings) {
  const std::string prefix = "contract violation: ";
  std::vector<std::string> texts;
  for (const devhost::Finding& finding : findings) {
    const std::string text = devhost::finding_text(finding);
    EXPECT_EQ(prefix, text.substr(0, prefix.size()));
    EXPECT_EQ(std::string::npos, text.find('\n')) << text;
    texts.push_back(text.substr(prefix.size()));
  }
  return texts;
}

// The trace lines --trace prints for `run`, without their indent and newline.
std::vector<std::string> trace(const devhost::Function& function, const EntryRun& run) {
  std::vector<std::string> traced;
  // write_trace works in this caller-supplied buffer and hands over one line at a time, so the
  // callback copies the text out before the buffer is used again.
  char line[256];
  devhost::write_trace(line, sizeof line, run.calls, run.call_count, run.texts, function.parsed.arguments.size(), {},
                       [&](const char* text, std::size_t length) {
                         EXPECT_EQ("  ", std::string(text, 2));
                         EXPECT_EQ('\n', text[length - 1]);
                         // Drops the two leading spaces and the final newline, three characters in
                         // all. "  SetNumericResult(1.5)" with its newline has length 24, and the
                         // 21 characters from text + 2 are kept.
                         traced.emplace_back(text + 2, length - 3);
                       });
  return traced;
}

// The rows also fix what counts as fetched or set. A fetch by the wrong operation or with a null
// pointer still uses up its argument, and a null SetStringResult is still the result call, so
// those rows expect one line and no second one about something missing.
TEST(CheckEvaluation, ReportsEachWayOfBreakingTheCallProtocol) {
  struct Case {
    const char* declaration;
    Calls calls;
    std::vector<std::string> lines;
  };
  // Findings about single calls come in call order, and a missing result comes last. When the
  // result is set too early, the shortfall is reported at that call ("after fetching 0 of its 1
  // argument") and not again at the end; the late fetch then gets a line of its own.
  const Case cases[] = {
      {"String F(Numeric V)", Calls().fetch(Op::GetNumericArg, 5).text("0:00:05"), {}},
      {"Numeric F(Date A, Date B)", Calls().fetch(Op::GetDateArg).fetch(Op::GetDateArg).number(1), {}},
      {"Numeric F()", Calls().number(0), {}},
      {"Numeric F(Date V)", Calls().fetch(Op::GetNumericArg).number(0),
       {"F fetched argument 1 (Date V) with GetNumericArg; a Date is fetched with GetDateArg"}},
      {"Numeric F(Numeric V)", Calls().fetch(Op::GetNumericArg).number(1).number(1),
       {"F made a second result call (SetNumericResult); it makes exactly one"}},
      {"Numeric F(Numeric V)", Calls().fetch(Op::GetNumericArg),
       {"F returned without a result call; it ends with one call of SetNumericResult"}},
      {"Numeric F(Numeric A, Numeric B)", Calls().fetch(Op::GetNumericArg),
       {"F fetched 1 of its 2 arguments",
        "F returned without a result call; it ends with one call of SetNumericResult"}},
      {"String F(Numeric V)", Calls().fetch(Op::GetNumericArg).number(1),
       {"F set its result with SetNumericResult, but it is declared String; a String result is set with "
        "SetStringResult"}},
      {"Numeric F(Numeric V)", Calls().number(0).fetch(Op::GetNumericArg),
       {"F set its result after fetching 0 of its 1 argument", "F called GetNumericArg after its result call"}},
      {"Numeric F(Numeric V)", Calls().fetch(Op::GetNumericArg).fetch(Op::GetNumericArg).number(0),
       {"F fetched argument 2 with GetNumericArg, but it declares 1 argument"}},
      {"Numeric F(Numeric V)", Calls().null(Op::GetNumericArg).number(0),
       {"F passed a null pointer to GetNumericArg"}},
      {"String F()", Calls().null(Op::SetStringResult), {"F passed a null pointer to SetStringResult"}},
      {"Numeric F()", Calls().registers().number(0), {"F called RegisterUserFunction during its evaluation"}},
  };
  for (const Case& c : cases) {
    // Whole lists are compared, so an extra finding or another order fails a row just as a missing
    // finding does. The empty lists of the first three rows prove that correct evaluations raise
    // nothing.
    EXPECT_EQ(c.lines, lines(devhost::check_evaluation(function_of(c.declaration), c.calls.run(), "F")))
        << c.declaration;
  }
}

TEST(CheckEvaluation, ReportsTheMachineStateLeftBehind) {
  devhost::MachineState moved = clean();
  // The shift is signed, and the line prints it with its sign, as +4. The subject is printed as
  // given, which is how a line of a calls file gets to the front of the message.
  moved.stack_shift = 4;
  EXPECT_EQ(std::vector<std::string>{"t.calls:3: F() moved the stack pointer by +4 bytes across its call"},
            lines(devhost::check_evaluation(function_of("Numeric F()"), Calls().number(0).run(moved),
                                            "t.calls:3: F()")));
}

TEST(CheckEvaluation, NamesAHostCallMadeWithTheDirectionFlagSetOrValuesOnTheX87Stack) {
  // The flag belongs to the fetch, the call before the modifier, so only GetNumericArg is named
  // although SetStringResult follows. The x86 conventions want the flag clear at a call, since
  // string instructions run backwards while it is set.
  EXPECT_EQ((std::vector<std::string>{"F called GetNumericArg with the direction flag set"}),
            lines(devhost::check_evaluation(function_of("String F(Numeric V)"),
                                      Calls().fetch(Op::GetNumericArg).direction_flag_set().text("x").run(), "F")));
  // Of two registrations only the second carries the flag, and one line results: check_on_init
  // applies the same machine rules to each host call as check_evaluation does.
  EXPECT_EQ((std::vector<std::string>{"OnInit called RegisterUserFunction with the direction flag set"}),
            lines(devhost::check_on_init(Calls().registers().registers().direction_flag_set().run())));
  // Eight values fill the whole x87 register stack, so the next load would overflow it. The case
  // below, with one value, shows that a single leftover is enough for a finding, and that the
  // wording turns singular.
  EXPECT_EQ((std::vector<std::string>{"F called SetStringResult with 8 values on the x87 register stack"}),
            lines(devhost::check_evaluation(function_of("String F(Numeric V)"),
                                            Calls().fetch(Op::GetNumericArg).text("x").x87_values(8).run(), "F")));
  EXPECT_EQ((std::vector<std::string>{"OnInit called RegisterUserFunction with 1 value on the x87 register stack"}),
            lines(devhost::check_on_init(Calls().registers().x87_values(1).registers().run())));
}

// The stack pointer at each host call (where its arguments start) and at
// the return, as code built for either convention leaves it under either
// stand-in: arguments stored at one place (as GCC does) or pushed for each
// call (as MSVC does), and the function's return through its frame pointer
// (shift 0) or its stack pointer.
TEST(CheckEvaluation, ReadsACallingConventionMismatchFromTheStackPointer) {
  // A base address for the rows below. Only the distances between calls matter to the reading, and
  // no expected line shows the address itself.
  constexpr std::uint32_t S = 0x60f000;
  // Trace of __cdecl code that pushes 8 bytes a call under __stdcall operations: the push puts the
  // arguments at S - 8, the operation pops them (S), the caller pops again (S + 8), and the next
  // push starts at S. Each call thus begins 8 bytes higher than the one before: S - 8, S, S + 8.
  const std::string to_cdecl = "F calls the service library's operations as __cdecl, but this stand-in's are "
                               "__stdcall: it pushed ";
  // The opposite trace: __stdcall code pushes 8 bytes to S - 8, the __cdecl operation leaves them,
  // and the caller does not remove them either, so the next push starts at S - 16 and the third at
  // S - 24. With arguments stored at one place, the code makes up for a pop that never came, and
  // the place sinks from S to S - 4.
  const std::string to_stdcall = "F calls the service library's operations as __stdcall, but this stand-in's are "
                                 "__cdecl: it pushed ";
  const std::string popped = " and popped them itself, though __stdcall operations pop their own arguments, so its "
                             "stack pointer was ";
  const std::string left = " and expected the operation to pop them, but __cdecl operations leave that to the "
                           "caller, so its stack pointer was ";
  // An expected line is put together from the accusation, the bytes and operation, the
  // explanation, the drift, and this advice with the --convention value that matches how the code
  // was built.
  const std::string fix = "; include hostkit.h and link libhostkit.a (MinGW) or hostkit.lib (MSVC), whose shims work "
                          "under either convention (--convention ";
  const std::string checks_cdecl = fix + "cdecl only checks it against a host whose operations are __cdecl)";
  const std::string checks_stdcall = fix + "stdcall only checks it against a host whose operations are __stdcall)";
  struct Case {
    const char* what;
    const char* declaration;
    Calls calls;
    // How far the stack pointer moved across the whole function. With a single host call there is
    // no second call to compare with, so this is the only evidence: 8 popped bytes and a shift of
    // 8 agree and are read as a mismatch, while 8 popped and a shift of 4 give just the line about
    // the moved stack pointer.
    std::int32_t shift;
    std::vector<std::string> lines;
  };
  // Several rows guard against false alarms. A distance that is not the size of the arguments,
  // such as the 44 bytes of a helper's frame, proves nothing. In the row of three calls at S, S -
  // 8 and S - 8, the first pair looks like __stdcall code, but the second pair did not move, and
  // that one pair withdraws the reading. Calls marked through_shim are not read for a mismatch at
  // all.
  const Case cases[] = {
      {"matched, arguments stored, __stdcall", "String F(Numeric V)",
       Calls().fetch(Op::GetNumericArg).at(S, 4).text("x").at(S, 4), 0, {}},
      {"matched, arguments pushed, __cdecl", "Numeric F(Date A, Date B)",
       Calls().fetch(Op::GetDateArg).at(S - 8, 0).fetch(Op::GetDateArg).at(S - 8, 0).number(1).at(S - 8, 0), 0,
       {}},
      {"matched, pushed, sizes differ", "String F(Numeric V)",
       Calls().fetch(Op::GetNumericArg).at(S - 4, 4).number(1).at(S - 8, 4), 0,
       {"F set its result with SetNumericResult, but it is declared String; a String result is set with "
        "SetStringResult"}},
      {"__cdecl code, __stdcall stand-in, stored, frame pointer", "String F(Numeric V)",
       Calls().fetch(Op::GetNumericArg).at(S, 4).text("x").at(S + 4, 4), 0,
       {to_cdecl + "4 bytes of arguments for GetNumericArg" + popped + "4 bytes too high after the call" + checks_cdecl}},
      {"__cdecl code, __stdcall stand-in, pushed", "Numeric F(Date A, Date B)",
       Calls().fetch(Op::GetDateArg).at(S - 8, 8).fetch(Op::GetDateArg).at(S, 8).number(1).at(S + 8, 8), 0,
       {to_cdecl + "8 bytes of arguments for GetDateArg" + popped + "8 bytes too high after the call" + checks_cdecl}},
      {"__cdecl code, __stdcall stand-in, one host call, returned through its stack pointer", "Numeric F()",
       Calls().number(0).at(S, 8), 8,
       // Alone: the moved stack pointer follows from it.
       {to_cdecl + "8 bytes of arguments for its 1 host call" + popped + "8 bytes too high when it returned" +
        checks_cdecl}},
      {"__stdcall code, __cdecl stand-in, stored", "String F(Numeric V)",
       Calls().fetch(Op::GetNumericArg).at(S, 0).text("x").at(S - 4, 0), 0,
       {to_stdcall + "4 bytes of arguments for GetNumericArg" + left + "4 bytes too low after the call" + checks_stdcall}},
      {"__stdcall code, __cdecl stand-in, pushed", "Numeric F(Date A, Date B)",
       Calls().fetch(Op::GetDateArg).at(S - 8, 0).fetch(Op::GetDateArg).at(S - 16, 0).number(1).at(S - 24, 0), 0,
       {to_stdcall + "8 bytes of arguments for GetDateArg" + left + "8 bytes too low after the call" + checks_stdcall}},
      {"a helper's host call at another depth is no mismatch", "String F(Numeric V)",
       Calls().fetch(Op::GetNumericArg).at(S, 4).text("x").at(S - 44, 4), 0, {}},
      {"one pair either convention explains clears the reading", "Numeric F(Date A, Date B)",
       Calls().fetch(Op::GetDateArg).at(S, 0).fetch(Op::GetDateArg).at(S - 8, 0).number(1).at(S - 8, 0), 0, {}},
      // A shim pushes its caller's arguments again: pushed by the caller too,
      // they move by twice the difference of the two calls' sizes.
      {"calls through the shims, arguments pushed", "Numeric F(Numeric V)",
       Calls().number(0).at(S - 24, 8).through_shim().fetch(Op::GetNumericArg).at(S - 16, 8).through_shim(), 0,
       {"F set its result after fetching 0 of its 1 argument", "F called GetNumericArg after its result call"}},
      {"calls through the shims, stack pointer moved at return", "Numeric F()",
       Calls().number(0).at(S, 8).through_shim(), 8, {"F moved the stack pointer by +8 bytes across its call"}},
      {"a stack pointer moved otherwise at return is no mismatch", "Numeric F()", Calls().number(0).at(S, 8), 4,
       {"F moved the stack pointer by +4 bytes across its call"}},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh clean state with only the shift changed, so no other register can add
    // a finding to the expected lines.
    devhost::MachineState after = clean();
    after.stack_shift = c.shift;
    EXPECT_EQ(c.lines, lines(devhost::check_evaluation(function_of(c.declaration), c.calls.run(after), "F"))) << c.what;
  }
}

// A finding about one host call carries that call's site, for devhost to
// locate in the extension's source; one about the whole evaluation, none.
TEST(CheckEvaluation, GivesEachFindingAboutAHostCallItsSite) {
  // F declares no arguments, so even the first fetch is one too many. The first result call, at
  // 0x10001020, breaks nothing and its site is absent below. The null fetch and the second result
  // call each break two rules, so each of their sites appears twice.
  const Calls calls = Calls()
                          .fetch(Op::GetNumericArg, 1).from(0x10001010)
                          .number(1).from(0x10001020)
                          .null(Op::GetNumericArg).from(0x10001030)
                          .number(2).from(0x10001040).direction_flag_set();
  const devhost::Findings findings = devhost::check_evaluation(function_of("Numeric F()"), calls.run(), "F");
  std::vector<std::pair<std::string, std::uint32_t>> sites;
  for (const devhost::Finding& finding : findings) sites.emplace_back(devhost::finding_text(finding), finding.call_site);
  // A fetch after the result call is reported as late and not also as one argument too many, which
  // is why the site ending in 1030 has two findings and not three.
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"contract violation: F fetched argument 1 with GetNumericArg, but it declares 0 arguments", 0x10001010},
      {"contract violation: F passed a null pointer to GetNumericArg", 0x10001030},
      {"contract violation: F called GetNumericArg after its result call", 0x10001030},
      {"contract violation: F made a second result call (SetNumericResult); it makes exactly one", 0x10001040},
      {"contract violation: F called SetNumericResult with the direction flag set", 0x10001040},
  };
  EXPECT_EQ(expected, sites);
  // Fetching too little and setting no result are about no one call.
  const devhost::Findings none = devhost::check_evaluation(function_of("Numeric F(Numeric V)"),
                                                           Calls().registers().from(0x10001050).run(), "F");
  // The three are the registration during an evaluation, the unfetched argument and the missing
  // result. The size is asserted first because the lines below index the vector.
  ASSERT_EQ(3u, none.size());
  // Only the first finding stems from a recorded call and has its site; a site of 0 stands for no
  // particular call.
  EXPECT_EQ(0x10001050u, none[0].call_site);
  EXPECT_EQ(0u, none[1].call_site);
  EXPECT_EQ(0u, none[2].call_site);
}

TEST(CheckStrayCalls, NamesEachCallWithWhatDevhostDidThen) {
  // Each record holds the operation, the phase in which it arrived and the evaluation concerned.
  // During is worded "during FormatasTime(5)" and Returned "after FormatasTime(5) returned".
  devhost::StrayCall calls[2] = {{Op::GetNumericArg, devhost::Phase::During, "FormatasTime(5)"},
                                 {Op::SetNumericResult, devhost::Phase::Returned, "FormatasTime(5)"}};
  const std::string rule = "; the host takes calls only on the thread it calls the extension on";
  // The first count says how many records of the array to read and the second how many stray calls
  // there were in all. With both at 0 the filled array is ignored.
  EXPECT_EQ(std::vector<std::string>{}, lines(devhost::check_stray_calls(calls, 0, 0)));
  EXPECT_EQ((std::vector<std::string>{
                "GetNumericArg was called on a thread that ran no call of the host\'s, during FormatasTime(5)" + rule,
                "SetNumericResult was called on a thread that ran no call of the host\'s, after FormatasTime(5) returned" + rule}),
            lines(devhost::check_stray_calls(calls, 2, 2)));
  // One record is kept of two calls, so the second is not described, though it is in the array;
  // the difference, 2 - 1, becomes the line "1 more such call".
  EXPECT_EQ((std::vector<std::string>{
                "GetNumericArg was called on a thread that ran no call of the host\'s, during FormatasTime(5)" + rule,
                "1 more such call"}),
            lines(devhost::check_stray_calls(calls, 1, 2)));
}

TEST(CheckKeptDeclaration, ComparesWithTheCopyFromRegistration) {
  devhost::Function function = function_of("Numeric F()");
  // The number quoted in the messages, which tells apart registrations that share a name or a
  // text.
  function.registration = 2;
  EXPECT_EQ(std::vector<std::string>{}, lines(devhost::check_kept_declaration(function, std::string("Numeric F()"))));
  EXPECT_EQ(std::vector<std::string>{"the declaration text of registration 2, \"Numeric F()\", was rewritten while "
                                     "the extension was loaded: it now reads \"Numeric G()\""},
            lines(devhost::check_kept_declaration(function, std::string("Numeric G()"))));
  // nullopt stands for text that could not be read at the kept pointer, for instance because its
  // memory was freed. That is worded differently from text that was read and differs.
  EXPECT_EQ(std::vector<std::string>{"the declaration text of registration 2, \"Numeric F()\", can no longer be "
                                     "read while the extension is loaded"},
            lines(devhost::check_kept_declaration(function, std::nullopt)));
}

// The arguments are the number of loads, then the handles before and after, then the private
// memory before and after in KiB. The bounds are for the whole run and not for each load: the same
// 4 handles and 1024 KiB apply to 1000 loads and to one.
TEST(CheckReloadGrowth, AllowsALittleOnceAndNamesALeak) {
  EXPECT_EQ(std::vector<std::string>{}, lines(devhost::check_reload_growth(1000, 16, 16, 9216, 9216)));
  // Exactly at both bounds: 20 - 16 is 4 handles and 10240 - 9216 is 1024 KiB, and growth has to
  // exceed a bound to be reported.
  EXPECT_EQ(std::vector<std::string>{}, lines(devhost::check_reload_growth(1000, 16, 20, 9216, 10240)));
  // A process that holds less afterwards is no finding; only growth counts.
  EXPECT_EQ(std::vector<std::string>{}, lines(devhost::check_reload_growth(1000, 20, 16, 10240, 9216)));
  EXPECT_EQ((std::vector<std::string>{
                "1000 loads grew the process's open handles from 16 to 66, by more than the 4 devhost allows",
                "1000 loads grew the process's private memory from 9216 KiB to 61440 KiB, by more than the 1024 "
                "KiB devhost allows"}),
            lines(devhost::check_reload_growth(1000, 16, 66, 9216, 61440)));
  // One handle past the bound, 21 - 16 = 5, while the memory grew by exactly 1024 KiB, so only the
  // handles are named.
  EXPECT_EQ(std::vector<std::string>{"1 load grew the process's open handles from 16 to 21, by more than the 4 "
                                     "devhost allows"},
            lines(devhost::check_reload_growth(1, 16, 21, 9216, 10240)));
}

// A call's repetitions grew a measure only when both halves grew it past
// its bound: a step that comes once, in either half, is no leak.
TEST(CheckCallGrowth, NamesAMeasureBothHalvesGrewPastItsBound) {
  using devhost::Holdings;
  // The fields are open handles, private bytes and heap bytes: here 40 handles, 9 MiB and 300,000
  // bytes. Only differences from these enter the results.
  const Holdings start{40, 9 << 20, 300000};
  // Growth is counted from start for both samples, so the end figure includes the first half.
  // Handles of 16 at half time and 32 at the end mean 16 in each half.
  const auto grown = [&](long long handles, long long bytes, long long heap) {
    return Holdings{start.handles + handles, start.private_bytes + bytes, start.heap_bytes + heap};
  };
  struct Case {
    const char* what;
    Holdings half, end;
    std::vector<std::string> lines;
  };
  // The bounds for one half are 16 handles, 256 KiB of private memory and 64 KiB of heap, and a
  // half at a bound passes. A reported rate spreads the growth of both halves over all calls: 34
  // handles / 100,000 = 0.00034, 524,290 bytes / 100,000 = 5.2 and 131,074 / 100,000 = 1.3. In the
  // row that shrank first, only the second half grew, by 20 handles, so it stays silent.
  const Case cases[] = {
      {"nothing grew", start, start, {}},
      {"a step in the first half", grown(5, 4 << 20, 1 << 20), grown(5, 4 << 20, 1 << 20), {}},
      {"a step in the second half", start, grown(20, 1 << 20, 100000), {}},
      {"shrank, then grew", grown(-20, -(1 << 20), -100000), start, {}},
      {"each half just at the bounds", grown(16, 256 << 10, 64 << 10), grown(32, 512 << 10, 128 << 10), {}},
      {"each half one past the bounds", grown(17, (256 << 10) + 1, (64 << 10) + 1),
       grown(34, (512 << 10) + 2, (128 << 10) + 2),
       {"F(1) grew the process's open handles by 0.00034 a call over 100,000 calls",
        "F(1) grew the process's private memory by 5.2 bytes a call over 100,000 calls",
        "F(1) grew the process's heap allocations by 1.3 bytes a call over 100,000 calls"}},
      {"16 bytes a call", grown(0, 1200000, 800000), grown(0, 2400000, 1600000),
       {"F(1) grew the process's private memory by 24 bytes a call over 100,000 calls",
        "F(1) grew the process's heap allocations by 16 bytes a call over 100,000 calls"}},
      {"a handle a call", grown(50000, 0, 0), grown(100000, 0, 0),
       {"F(1) grew the process's open handles by 1 a call over 100,000 calls"}},
  };
  for (const Case& c : cases) {
    // The record is the sample at the start, at half time and at the end, then the number of calls
    // that the rate is divided by.
    EXPECT_EQ(c.lines, lines(devhost::check_call_growth("F(1)", {start, c.half, c.end, 100000}, ""))) << c.what;
  }
  // The last argument is a phrase added to the end of the line, and an empty one adds nothing.
  // 20,000 handles over 20,000 calls give the rate of 1.
  EXPECT_EQ(std::vector<std::string>{"F(1) grew the process's open handles by 1 a call over 20,000 calls in 2 "
                                     "threads"},
            lines(devhost::check_call_growth("F(1)", {start, grown(10000, 0, 0), grown(20000, 0, 0), 20000},
                                             "in 2 threads")));
}

TEST(CheckOnInit, AllowsOnlyRegistrations) {
  EXPECT_EQ(std::vector<std::string>{}, lines(devhost::check_on_init(Calls().registers().registers().run())));
  // Each call that is no registration gets its own line, in call order; the valid registration
  // before them does not excuse them.
  EXPECT_EQ((std::vector<std::string>{"OnInit called GetNumericArg; it only registers functions",
                                      "OnInit called SetStringResult; it only registers functions"}),
            lines(devhost::check_on_init(Calls().registers().fetch(Op::GetNumericArg).text("x").run())));
}

// A registered function as its declaration, entry, export and ordinal.
using FunctionRow = std::tuple<std::string, devhost::EntryAddress, std::string, std::uint32_t>;

// Reduces each function to a tuple, which already has the equality that EXPECT_EQ needs. The
// parsed declaration and the path are left out, so a test that cares about them checks them
// separately.
std::vector<FunctionRow> rows_of(const std::vector<devhost::Function>& functions) {
  std::vector<FunctionRow> rows;
  for (const devhost::Function& f : functions) rows.emplace_back(f.declaration, f.entry, f.export_name, f.ordinal);
  return rows;
}

TEST(CheckRegistrations, AcceptsExportedEntriesAndNamesEveryFault) {
  // Name, ordinal and address of each export. The received entries are looked up by these
  // addresses and their declared names by these names, and both have to lead to the same export.
  const std::vector<devhost::LoadedExport> exports = {{"DateDiff", 1, 0x1010}, {"FormatasTime", 2, 0x1020},
                                                      {"Other", 3, 0x1030}};
  // A finding numbers a registration by its place here, counted from 1. Rows 1 and 2 are good and
  // the rest break one rule after another. Row 4 has both an unknown name and an unknown address,
  // and the name is what gets reported. Row 5 pairs DateDiff with 0x1030, the address of Other.
  // Rows 10 and 13 both lack a text, but the last also sets a flag and an address, which makes it
  // unreadable rather than null.
  const std::vector<devhost::Received> received = {
      {0x1020, "String FormatasTime(Numeric V)"},
      {0x1010, "Numeric DateDiff(Date V1, Date V2)"},
      {0x1010, "Numeric  DateDiff(Date V1,Date V2)"},
      {0x1040, "Numeric Hidden()"},
      {0x1030, "Numeric DateDiff()"},
      {0x1050, "Numeric FormatasTime()"},
      {0x1010, "Text NoOp()"},
      {0x1010, "Date DateDiff()"},
      {0x1010, "String DateDiff(String S, Numeric N)"},
      {0x1010, std::nullopt},
      {0, "Numeric DateDiff()"},
      {0x1010, std::string(devhost::kLongestDeclaration + 1, 'x')},
      {0x1010, std::nullopt, true, 0x6d710ff8},
  };
  const devhost::Registered registered = devhost::check_registrations(received, exports, "ext.dll");
  // The good registrations are kept in the order received, not in export order, and a faulty one
  // neither enters the list nor stops the checks of those after it.
  EXPECT_EQ((std::vector<FunctionRow>{{"String FormatasTime(Numeric V)", 0x1020, "FormatasTime", 2},
                                      {"Numeric DateDiff(Date V1, Date V2)", 0x1010, "DateDiff", 1}}),
            rows_of(registered.functions));
  // A clean evaluation's host calls: each argument's fetch, then the result.
  EXPECT_EQ((std::vector<Op>{Op::GetNumericArg, Op::SetStringResult}), registered.functions[0].path);
  // The path follows from the declaration alone: two Date arguments give two GetDateArg calls, and
  // the Numeric result gives the closing SetNumericResult.
  EXPECT_EQ((std::vector<Op>{Op::GetDateArg, Op::GetDateArg, Op::SetNumericResult}), registered.functions[1].path);
  // Columns count from 1. In "Numeric  DateDiff" the type fills columns 1 to 7 and the one
  // permitted space column 8, so the second space is found at column 9. The 1023 in the line for
  // registration 12 is kLongestDeclaration, which that text exceeds by one byte.
  EXPECT_EQ((std::vector<std::string>{
                "registration 3 declares \"Numeric  DateDiff(Date V1,Date V2)\", which is malformed: expected a "
                "single space after the result type at column 9, found \" \"",
                "registration 4 declares \"Numeric Hidden()\", but Hidden is not an export of ext.dll",
                "registration 5 declares \"Numeric DateDiff()\" with the entry point of export Other, not export "
                "DateDiff",
                "registration 6 declares \"Numeric FormatasTime()\" with an entry point that is not exported, not "
                "export FormatasTime",
                "registration 7 declares \"Text NoOp()\", which is malformed: unknown type \"Text\" at column 1; the "
                "types are String, Numeric and Date",
                "registration 8 declares \"Date DateDiff()\": no result operation sets a Date",
                "registration 9 declares \"String DateDiff(String S, Numeric N)\": no host operation fetches "
                "argument 1 (String S)",
                "registration 10 passed a null pointer as its declaration text",
                "registration 11 (\"Numeric DateDiff()\") passed a null entry point",
                "registration 12 passed a declaration text longer than 1023 bytes",
                "registration 13 passed a declaration text at 0x6d710ff8 that cannot be read",
            }),
            lines(registered.findings));
}

TEST(CheckRegistrations, KeepsAnyNumberOfRegistrations) {
  const std::vector<devhost::LoadedExport> exports = {{"F", 1, 0x1010}};
  // The same registration 200 times over: no duplicate is dropped and there is no limit at this
  // count. A repeated OnInit is told from a clash of names elsewhere, by registered_twice.
  const std::vector<devhost::Received> received(200, devhost::Received{0x1010, "Numeric F()"});
  const devhost::Registered registered = devhost::check_registrations(received, exports, "ext.dll");
  EXPECT_EQ(std::vector<std::string>{}, lines(registered.findings));
  EXPECT_EQ(std::vector<FunctionRow>(200, FunctionRow{"Numeric F()", 0x1010, "F", 1}), rows_of(registered.functions));
}

// Each registration of its own export: looked up one by one among all the
// exports, these would take hours; each lookup is to cost the same however
// many there are, so the case ends in well under its time limit.
TEST(CheckRegistrations, CostsLinearTimeInRegistrationsAndExports) {
  // Comparing each registration with the exports in turn would take about 300,000 * 300,000 / 2,
  // or 45 thousand million, name comparisons.
  constexpr std::size_t kCount = 300000;
  std::vector<devhost::LoadedExport> exports;
  std::vector<devhost::Received> received;
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::string name = "F" + std::to_string(i);
    // Ordinals start at 1 and addresses at 0x10000, so no export has ordinal 0 or a null address,
    // and no two share either.
    exports.push_back({name, static_cast<std::uint32_t>(i + 1), 0x10000 + i});
    received.push_back({0x10000 + i, "Numeric " + name + "()"});
  }
  const devhost::Registered registered = devhost::check_registrations(received, exports, "ext.dll");
  EXPECT_EQ(std::vector<std::string>{}, lines(registered.findings));
  // Has to hold before the last row is taken below, as back() on an empty vector is undefined
  // behaviour.
  ASSERT_EQ(kCount, registered.functions.size());
  // The last registration has i = 299999, hence the address 0x10000 + 299999 and the ordinal
  // 300000, which is kCount. If it is right, the lookup did not lose its way at the far end.
  EXPECT_EQ((FunctionRow{"Numeric F299999()", 0x10000 + kCount - 1, "F299999", kCount}),
            rows_of(registered.functions).back());
}

// A name registered again: under another declaration by the same extension,
// or at all by another; the same declaration again is OnInit called again.
TEST(RegisteredTwice, RefusesANameWithTwoDeclarationsOrTwoExtensions) {
  // Sets the declaration and its parsed form and leaves the entry, export name and ordinal at
  // their initial values: the names and texts declared are what this check compares.
  const auto function = [](const std::string& declaration) {
    devhost::Function f{};
    f.declaration = declaration;
    f.parsed = devhost::parse_declaration(declaration).value();
    return f;
  };
  const devhost::Function noop = function("Numeric NoOp()");
  const devhost::Function noop_text = function("String NoOp(Numeric V)");
  const devhost::Function other = function("Numeric Other()");
  struct Case {
    const char* what;
    // loaded holds the functions of extensions accepted earlier, and added those of b.dll, the one
    // being judged.
    std::vector<devhost::Function> loaded, added;
    std::string refused;  // empty: none
  };
  // Within b.dll the same declaration may come back, but another text for the same name is
  // refused, and the message quotes the two in the order registered. Against an earlier extension
  // even an identical declaration is refused, as the host could not tell which one to call.
  const Case cases[] = {
      {"one of each", {}, {noop, other}, ""},
      {"OnInit twice", {}, {noop, other, noop, other}, ""},
      {"two declarations", {}, {noop, other, noop_text},
       "NoOp is registered twice by b.dll, as \"Numeric NoOp()\" and as \"String NoOp(Numeric V)\""},
      {"two declarations, the first again", {}, {noop_text, noop_text, noop},
       "NoOp is registered twice by b.dll, as \"String NoOp(Numeric V)\" and as \"Numeric NoOp()\""},
      {"another extension's", {other, noop}, {noop},
       "NoOp is registered by a2.dll and again by b.dll; a name may be registered once"},
      {"another extension's, declared alike", {noop}, {other, noop},
       "NoOp is registered by a1.dll and again by b.dll; a name may be registered once"},
      {"beside another extension's", {other}, {noop, noop}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> loaded_by;
    // Runs parallel to loaded: the function at index i came from "a" followed by i + 1. In the row
    // that loads other and then noop, the clash is at index 1, so the message names a2.dll.
    for (std::size_t i = 0; i < c.loaded.size(); ++i) loaded_by.push_back("a" + std::to_string(i + 1) + ".dll");
    const auto twice = devhost::registered_twice(c.loaded, loaded_by, c.added, "b.dll");
    // An empty result from registered_twice turns into an empty string, which equals the empty
    // refused of the rows that expect no clash.
    EXPECT_EQ(c.refused, twice ? devhost::refusal_text(*twice) : std::string()) << c.what;
  }
}

// What an entry did to standard output and error, each way once: a stream
// closed or reopened carries its Windows handle along, and is one finding;
// one whose handle was closed under it is the handle's.
TEST(CheckStandardStreams, NamesEachHandleOrStreamClosedOrRedirected) {
  using devhost::StandardStream;
  // One event can clear several of the five flags. handle_closed has four cleared and
  // stream_closed all five, yet the rows below expect a single line for each, so the check has to
  // pick the one cause that explains the rest.
  const StandardStream kept{true, true, true, true, true};
  const StandardStream handle_closed{false, false, true, false, false};
  const StandardStream handle_redirected{false, true, true, true, true};
  const StandardStream stream_reopened{false, true, true, false, true};
  const StandardStream stream_closed{false, false, false, false, false};
  const std::string tail = "; the standard handles are the host's";
  struct Case {
    // Each pair is standard output first, then standard error. The findings come from comparing
    // before with after, one stream at a time and output first, so the row that changes both
    // expects two lines.
    devhost::StandardStreams before, after;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{kept, kept}, {kept, kept}, {}},
      {{kept, kept}, {handle_closed, kept}, {"F(1) closed the process's standard output handle" + tail}},
      {{kept, kept}, {kept, handle_redirected}, {"F(1) redirected the process's standard error handle" + tail}},
      {{kept, kept}, {stream_reopened, kept}, {"F(1) redirected the C run-time's stdout" + tail}},
      {{kept, kept}, {kept, stream_closed}, {"F(1) closed the C run-time's stderr" + tail}},
      {{kept, kept}, {handle_closed, stream_reopened},
       {"F(1) closed the process's standard output handle" + tail, "F(1) redirected the C run-time's stderr" + tail}},
      // What an earlier call did is not this one's doing.
      {{handle_closed, stream_closed}, {handle_closed, stream_closed}, {}},
      {{handle_redirected, kept}, {handle_redirected, kept}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.lines, lines(devhost::check_standard_streams(c.before, c.after, "F(1)")));
  }
}

TEST(CheckImports, AllowsTheFiveOrdinalsOnly) {
  using devhost::pe::Import;
  // The fields are the library, whether it is imported by ordinal, the ordinal and the name. The
  // KERNEL32 imports pass by name and by ordinal 17, because only imports from the service library
  // are judged. Ordinal 205 is an operation and 206 is not.
  const std::vector<Import> imports = {
      {HOSTKIT_LIBRARY, true, 205, ""}, {"KERNEL32.dll", false, 0, "ExitProcess"}, {"KERNEL32.dll", true, 17, ""},
      {HOSTKIT_LIBRARY, true, 206, ""}, {HOSTKIT_LIBRARY, false, 0, "GetDateArg"},
  };
  // GetDateArg is the name of a real operation and is refused all the same: importing it by name
  // is the fault, whatever the name.
  EXPECT_EQ((std::vector<std::string>{
                "ext.dll imports ordinal 206 from " HOSTKIT_LIBRARY ", which is none of its operations (205, 215, "
                "219, 228, 235)",
                "ext.dll imports GetDateArg from " HOSTKIT_LIBRARY " by name; the service library's operations are "
                "imported by ordinal",
            }),
            lines(devhost::check_imports(imports, "ext.dll")));
}

// Every spelling the loader takes for the service library is judged, an
// operation's ordinal allowed and another refused; other DLLs are not.
TEST(CheckImports, KnowsTheServiceLibraryInEveryFormTheLoaderTakes) {
  using devhost::pe::Import;
  struct Case {
    // The library name as an import table might spell it. Case does not matter and a missing
    // extension is taken as .dll, but a doubled extension, another extension, a prefix or a
    // missing letter makes it another library.
    const char* dll;
    bool delayed;
    bool is_service_library;
  };
  const Case cases[] = {
      {HOSTKIT_LIBRARY, false, true},    {"hostkit.DLL", false, true},     {"HostKit.Dll", false, true},
      {"HOSTKIT", false, true},          {"hostkit", false, true},         {HOSTKIT_LIBRARY, true, true},
      {"hostkit", true, true},           {HOSTKIT_LIBRARY ".dll", false, false}, {"HOSTKIT2.dll", false, false},
      {"HOSTKITdll", false, false},      {"x" HOSTKIT_LIBRARY, false, false},   {"HOSTKIT.exe", false, false},
      {"HOSTKI", false, false},
  };
  for (const Case& c : cases) {
    // Two imports from the same spelling, one of an operation (235) and one of none (206). A
    // spelling that is recognised gives exactly one finding, and one that is not gives none, so
    // the row shows at once that the library was known and that the good ordinal passed.
    const std::vector<Import> imports = {{c.dll, true, 235, "", c.delayed}, {c.dll, true, 206, "", c.delayed}};
    std::vector<std::string> expected;
    if (c.is_service_library) {
      // The line repeats the spelling found in the DLL and not the usual name, and a delayed
      // import changes the verb to "delay-loads".
      expected.push_back(std::string("ext.dll ") + (c.delayed ? "delay-loads" : "imports") + " ordinal 206 from " +
                         c.dll + ", which is none of its operations (205, 215, 219, 228, 235)");
    }
    EXPECT_EQ(expected, lines(devhost::check_imports(imports, "ext.dll"))) << c.dll;
  }
}

// Constructors are judged only where the loader runs none of the DLL's code.
TEST(CheckConstructors, FindsATableNoEntryPointRuns) {
  struct Case {
    std::uint32_t entry_point;
    std::size_t constructors;
    std::vector<std::string> lines;
  };
  // An entry point of 0 means the DLL has none. Both conditions have to meet for a finding:
  // constructors behind an entry point can be run by it, and without constructors nothing needs
  // running.
  const Case cases[] = {
      {0, 2, {"ext.dll has 2 C++ static constructors but no entry point to run them, so the objects stay zero: "
              "make them constexpr, or link a run-time and its entry point"}},
      {0, 1, {"ext.dll has 1 C++ static constructor but no entry point to run it, so the objects stay zero: "
              "make them constexpr, or link a run-time and its entry point"}},
      {0x1010, 2, {}},
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    devhost::pe::Image image;
    // Only these two fields matter to the check, so the rest of the image stays as it was
    // constructed.
    image.entry_point = c.entry_point;
    image.constructors = c.constructors;
    EXPECT_EQ(c.lines, lines(devhost::check_constructors(image, "ext.dll"))) << c.entry_point << " " << c.constructors;
  }
}

TEST(PrintedResultAndTrace, ShowWhatPassedThroughTheHost) {
  const devhost::Function format = function_of("String F(Numeric V)");
  const Calls formatted = Calls().fetch(Op::GetNumericArg, 3725).text("1:02:05");
  // A String result is printed in quotes, so that an empty text or a trailing space shows, while
  // the Numeric result further down is printed bare.
  EXPECT_EQ("\"1:02:05\"", devhost::printed_result(format, formatted.run()));
  EXPECT_EQ((std::vector<std::string>{"GetNumericArg -> 3725", "SetStringResult(\"1:02:05\")"}),
            trace(format, formatted.run()));

  const devhost::Function diff = function_of("Numeric F(Date A)");
  // F declares one Date, and the first fetch takes it. The date lies 86400 seconds, one day, after
  // 1970-01-01. The null fetch is shown as the call it was, and the third fetch finds no argument
  // left, so the trace says so and does not print the recorded value.
  const Calls diffed = Calls().fetch(Op::GetDateArg, 86400).null(Op::GetDateArg).fetch(Op::GetDateArg).number(1.5);
  EXPECT_EQ("1.5", devhost::printed_result(diff, diffed.run()));
  EXPECT_EQ((std::vector<std::string>{"GetDateArg -> date(1,86400) (1970-01-02T00:00:00)", "GetDateArg(null)",
                                      "GetDateArg -> nothing: no argument is left", "SetNumericResult(1.5)"}),
            trace(diff, diffed.run()));
}

TEST(SameAs, TellsARepeatFromAnyChangeInTheCallsOrTheMachine) {
  const Calls first = Calls().fetch(Op::GetNumericArg, 5).text("0:00:05");
  // Keeps what the later runs are compared with: the calls and machine state of the first
  // evaluation, with its result as printed.
  const devhost::Expected expected = devhost::expected_of(first.run(), "\"0:00:05\"");
  EXPECT_TRUE(devhost::same_as(expected, first.run()));
  // The same text at another place in the record is the same result.
  Calls moved = Calls().fetch(Op::GetNumericArg, 5);
  // Seven bytes ahead of the result put its text at offset 7 instead of 0. The runs still have to
  // match, so the bytes of the text are compared and not its offset.
  moved.texts = "padding";
  moved.text("0:00:05");
  EXPECT_TRUE(devhost::same_as(expected, moved.run()));

  devhost::MachineState clobbered = clean();
  // A function has to hand ebx back unchanged under both x86 conventions, so a new value here is a
  // change although the calls are the same.
  clobbered.ebx = 1;
  // Each variant departs from the first run in one respect: the text, an extra or a missing
  // result, another result operation, a null fetch, the direction flag at either call, or the x87
  // stack. A comparison that skipped one of these would let its variant pass.
  const Calls others[] = {
      Calls().fetch(Op::GetNumericArg, 5).text("0:00:06"),
      Calls().fetch(Op::GetNumericArg, 5).text("0:00:05").text("0:00:05"),
      Calls().fetch(Op::GetNumericArg, 5),
      Calls().fetch(Op::GetNumericArg, 5).number(5),
      Calls().null(Op::GetNumericArg).text("0:00:05"),
      // The same calls, one made with the direction flag set, though the flag was clear again at the return.
      Calls().fetch(Op::GetNumericArg, 5).direction_flag_set().text("0:00:05"),
      Calls().fetch(Op::GetNumericArg, 5).text("0:00:05").direction_flag_set(),
      // And one made with a value on the x87 register stack.
      Calls().fetch(Op::GetNumericArg, 5).x87_values(1).text("0:00:05"),
  };
  for (const Calls& other : others) EXPECT_FALSE(devhost::same_as(expected, other.run()));
  EXPECT_FALSE(devhost::same_as(expected, first.run(clobbered)));
  // same_calls looks at the host calls alone, so the run that same_as has just refused for its ebx
  // passes here.
  EXPECT_TRUE(devhost::same_calls(expected, first.run(clobbered)));

  const devhost::Expected numeric = devhost::expected_of(Calls().number(0.5).run(), "0.5");
  EXPECT_TRUE(devhost::same_as(numeric, Calls().number(0.5).run()));
  // The two numbers differ in sign only, which a comparison of the calls without their values
  // would miss.
  EXPECT_FALSE(devhost::same_as(numeric, Calls().number(-0.5).run()));
}

// A repeat is judged against the first evaluation: what it broke, else
// that it gave another result; a timed batch's machine state only when the
// batch found a breach.
TEST(CheckRepeat, JudgesTheRepeatThenComparesItsResult) {
  const devhost::Function function = function_of("String F(Numeric V)");
  const Calls first = Calls().fetch(Op::GetNumericArg, 5).text("0:00:05");
  const devhost::Expected expected = devhost::expected_of(first.run(), "\"0:00:05\"");
  devhost::MachineState clobbered = clean();
  // Like ebx, esi has to survive a call, and the finding prints its value before and after: 0 from
  // clean() and 7 from here.
  clobbered.esi = 7;
  struct Case {
    const char* what;
    Calls calls;
    devhost::MachineState after;
    std::vector<std::string> lines;
  };
  // A breach takes the place of the comparison: the run without a result call also differs from
  // the expected result, yet only the breach is reported. Another result is reported only for a
  // run that keeps the contract.
  const Case cases[] = {
      {"the same", first, clean(), {}},
      {"another result", Calls().fetch(Op::GetNumericArg, 5).text("0:00:06"), clean(),
       {"F(5) gave \"0:00:06\" when loaded again, not \"0:00:05\""}},
      {"a breach", Calls().fetch(Op::GetNumericArg, 5), clean(),
       {"F(5) returned without a result call; it ends with one call of SetStringResult"}},
      {"the machine", first, clobbered, {"F(5) did not preserve esi (0x00000000 before, 0x00000007 after)"}},
  };
  for (const Case& c : cases) {
    // The last argument says on which occasion the repeat ran, and it is worked into the line
    // about another result; the lines about a breach or the machine do not carry it.
    EXPECT_EQ(c.lines, lines(devhost::check_repeat(function, expected, c.calls.run(c.after), "F(5)",
                                                   "when loaded again")))
        << c.what;
  }
  // Under --threads a repeat says no more than that.
  EXPECT_EQ(std::vector<std::string>{"F(5) gave \"0:00:06\", not \"0:00:05\""},
            lines(devhost::check_repeat(function, expected, cases[1].calls.run(), "F(5)", "")));

  // A batch that found no breach left no machine state to judge.
  devhost::MachineState unrecorded{};
  EXPECT_EQ(std::vector<std::string>{},
            lines(devhost::check_batch(function, expected, first.run(unrecorded), "F(5)", -1, 100)));
  // The -1 says that the batch noticed no breach. The result is compared even so, and a different
  // one is reported.
  EXPECT_EQ(std::vector<std::string>{"F(5) gave \"0:00:06\" when benchmarked, not \"0:00:05\""},
            lines(devhost::check_batch(function, expected, cases[1].calls.run(unrecorded), "F(5)", -1, 100)));
  // The index counts from 0, so 2 is printed as evaluation 3. Now the machine state counts, and
  // the changed esi is named.
  EXPECT_EQ(std::vector<std::string>{"F(5) when benchmarked, in evaluation 3 of a batch, did not preserve esi "
                                     "(0x00000000 before, 0x00000007 after)"},
            lines(devhost::check_batch(function, expected, first.run(clobbered), "F(5)", 2, 100)));
  // An index equal to the batch size points past the last evaluation: the breach was noticed but
  // belongs to no single one, so the line speaks of the batch of 100 as a whole.
  EXPECT_EQ(std::vector<std::string>{"F(5) when benchmarked, in a batch of 100 evaluations, did not preserve esi "
                                     "(0x00000000 before, 0x00000007 after)"},
            lines(devhost::check_batch(function, expected, first.run(clobbered), "F(5)", 100, 100)));
}

TEST(CheckExpected, ComparesThePrintedResultWithTheLines) {
  // The expectation is held twice: as it was written, "1.50", and as a result would be printed,
  // "1.5". The second is compared, and the first is quoted in the finding, so the reader sees what
  // they wrote.
  const devhost::Expectation number{"1.50", "1.5"};
  EXPECT_TRUE(devhost::check_expected("t.calls:2: F()", "1.5", &number).empty());
  // A null expectation means that none was given for the call, and any result passes.
  EXPECT_TRUE(devhost::check_expected("t.calls:2: F()", "2", nullptr).empty());
  const devhost::Findings found = devhost::check_expected("t.calls:2: F()", "2", &number);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("t.calls:2: F() gave 2, expected 1.50", devhost::finding_text(found[0]));
}

TEST(CheckThreads, SaysEachThreadsFirstFindingOrWhereItEnded) {
  // Two findings for one thread; the expected lines below have only the first, which is usually
  // the cause of the rest.
  const devhost::Findings two = {{"F(1)", devhost::found::NullPointer{Op::GetNumericArg}},
                                 {"F(1)", devhost::found::NoResult{Op::SetNumericResult}}};
  // Each outcome holds the findings, the rounds finished and the call in progress. Thread 1
  // finished its 10 rounds and gives no line. Thread 2 also stopped at 3 rounds, but its finding
  // explains that. Threads 3 and 4 have no finding, so falling short of 10 is itself reported,
  // with the call they were in.
  const std::vector<devhost::ThreadOutcome> threads = {
      {{}, 10, "F(1)"},
      {two, 3, "F(1)"},
      {{}, 3, "t.calls:2: G()"},
      {{}, 0, "no call"},
  };
  EXPECT_EQ((std::vector<std::string>{
                "in thread 2 of 4: F(1) passed a null pointer to GetNumericArg",
                "in thread 3 of 4: the thread ended during t.calls:2: G(), after 3 of 10 rounds",
                "in thread 4 of 4: the thread ended during no call, after 0 of 10 rounds",
            }),
            lines(devhost::check_threads(threads, 10)));
  EXPECT_EQ(std::vector<std::string>{}, lines(devhost::check_threads({threads[0]}, 10)));
}

TEST(CheckDllMainCalls, NamesEachHostCall) {
  // RegisterUserFunction is welcome in OnInit but not here: during DllMain no host call is
  // allowed, so both calls are reported.
  const Calls calls = Calls().registers().fetch(Op::GetDateArg);
  EXPECT_EQ((std::vector<std::string>{
                "the DllMain of a.dll at load called RegisterUserFunction; only OnInit and the functions it "
                "registers call the service library",
                "the DllMain of a.dll at load called GetDateArg; only OnInit and the functions it registers call "
                "the service library",
            }),
            lines(devhost::check_dllmain_calls(calls.calls.data(), calls.calls.size(), nullptr,
                                               "the DllMain of a.dll at load")));
  // With a count of 0 the null pointer is not read, and a DllMain that calls nothing is in order.
  EXPECT_EQ(std::vector<std::string>{},
            lines(devhost::check_dllmain_calls(nullptr, 0, nullptr, "the DllMain of a.dll at load")));
}

// The stack a host call kept goes with each finding about that call, and
// with none about the whole evaluation.
TEST(CheckEvaluation, AFindingCarriesItsCallsStack) {
  Calls calls = Calls().number(1).from(0x1100).number(2).from(0x1200);
  // Stacks are numbered from 1, so 2 selects stacks[1], and 0 is left to mean that no stack was
  // kept. The first entry, with 0x1300, is there to show up if the number were taken as a plain
  // index or the first stack were always used.
  calls.calls[1].kept_stack = 2;
  devhost::CallStack stacks[devhost::kKeptStacks] = {{1, {0x1300}}, {3, {0x1200, 0x1250, 0x1290}}};
  EntryRun run = calls.run();
  // The run points to the local array and does not own it, so the array has to outlive the check;
  // the finding holds its own copy of the addresses.
  run.stacks = stacks;
  const devhost::Findings second = devhost::check_evaluation(function_of("Numeric F()"), run, "F");
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(0x1200u, second[0].call_site);
  EXPECT_EQ((std::vector<std::uint32_t>{0x1200, 0x1250, 0x1290}), second[0].stack);
  // A record's stacks are not read through a call that kept none, nor past their number.
  calls.calls[1].kept_stack = devhost::kKeptStacks + 1;
  const devhost::Findings unread = devhost::check_evaluation(function_of("Numeric F()"), calls.run(), "F");
  ASSERT_EQ(1u, unread.size());
  EXPECT_EQ(std::vector<std::uint32_t>{}, unread[0].stack);
  const devhost::Findings none = devhost::check_evaluation(function_of("Numeric F(Numeric V)"), Calls().run(), "F");
  // An argument not fetched and a result not set: neither belongs to a call, so there is no site
  // and no stack to carry.
  ASSERT_EQ(2u, none.size());
  EXPECT_EQ(std::vector<std::uint32_t>{}, none[1].stack);
  EXPECT_EQ(0u, none[1].call_site);
}

TEST(PrintedResult, KeepsALongTextWhole) {
  // Far longer than the 256 bytes that trace gives to a line, so a printer with a fixed buffer
  // would cut the text short.
  const std::string long_text(100000, 'x');
  const Calls calls = Calls().text(long_text);
  EXPECT_EQ("\"" + long_text + "\"", devhost::printed_result(function_of("String F()"), calls.run()));
}

// The differences of two builds as the printer words them, without a
// violation's prefix.
std::vector<std::string> differences(const devhost::Findings& findings) {
  std::vector<std::string> texts;
  for (const devhost::Finding& finding : findings) {
    // A difference between two builds is not in itself a breach of the contract, so it has to be
    // of a kind that is_violation denies.
    EXPECT_FALSE(devhost::is_violation(finding.facts));
    texts.push_back(devhost::finding_text(finding));
  }
  return texts;
}

TEST(CompareBuilds, NamesTheOneDifferenceOfACall) {
  const std::string call = "t.calls:4: F(1)";
  // The subject names the build, here a.dll, while the facts say what went wrong. compared_lines
  // has to reduce findings to something without the subject, or the same breach in a.dll and b.dll
  // would look like two different ones.
  const devhost::Findings broke = {{call + " in a.dll", devhost::found::NoResult{Op::SetNumericResult}}};
  // Shares its second finding with broke but has one more before it. The lists count as different
  // breaches, as they are compared whole.
  const devhost::Findings broke_otherwise = {{call + " in b.dll", devhost::found::TooFewFetched{0, 1}},
                                             {call + " in b.dll", devhost::found::NoResult{Op::SetNumericResult}}};
  // none stays an empty list and stands for a build that kept the contract.
  const std::vector<std::string> none, broken = devhost::compared_lines(broke);
  // An outcome is the printed result and the lines of its breaches, with an empty result where the
  // contract was broken. Results are compared as printed, so 1.5 and 1.4999999999999998 differ, as
  // do "a" and "a" with a trailing space.
  const struct {
    devhost::BuildOutcome ours, theirs;
    std::vector<std::string> found;
  } cases[] = {
      {{"1.5", none}, {"1.5", none}, {}},
      {{"\"a\"", none}, {"\"a\"", none}, {}},
      {{"1.5", none}, {"1.4999999999999998", none}, {call + ": this build 1.5, b.dll 1.4999999999999998"}},
      {{"\"a\"", none}, {"\"a \"", none}, {call + ": this build \"a\", b.dll \"a \""}},
      {{"", broken}, {"1", none}, {call + ": this build broke the contract, b.dll 1"}},
      {{"1", none}, {"", broken}, {call + ": this build 1, b.dll broke the contract"}},
      // The same breach in both, whatever each build's subject: both are reported as violations already.
      {{"", broken}, {"", devhost::compared_lines({{call + " in b.dll", broke[0].facts}})}, {}},
      {{"", broken},
       {"", devhost::compared_lines(broke_otherwise)},
       {call + ": this build and b.dll broke the contract in different ways"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ours.printed + " against " + c.theirs.printed);
    // The first outcome is worded as "this build" and the second by the name given last, b.dll, so
    // swapping the two would change the lines.
    EXPECT_EQ(c.found, differences(devhost::compare_builds(call, c.ours, c.theirs, "b.dll")));
  }
}

TEST(MatchBuilds, NamesEachFunctionOneBuildRegistersOtherwise) {
  using devhost::kNotMatched;
  // Goes through function_of, so these functions all have F as their export name; matching can
  // rest only on what the declarations say.
  const auto functions = [](std::vector<std::string> declarations) {
    std::vector<devhost::Function> made;
    for (const std::string& declaration : declarations) made.push_back(function_of(declaration));
    return made;
  };
  const struct {
    std::vector<devhost::Function> ours, theirs;
    // For each of our functions, the index of the same one in theirs, or kNotMatched. In the row
    // with another order, A, B, A against B, A gives 1, 0, 1: a function registered twice points
    // to the same match both times.
    std::vector<std::size_t> matched;
    std::vector<std::string> found;
  } cases[] = {
      {functions({"String A(Numeric V)", "Numeric B(Date V1, Date V2)"}),
       functions({"String A(Numeric V)", "Numeric B(Date V1, Date V2)"}), {0, 1}, {}},
      // In another order, and registered again by a second OnInit: the same functions.
      {functions({"String A(Numeric V)", "Numeric B(Date V1, Date V2)", "String A(Numeric V)"}),
       functions({"Numeric B(Date V1, Date V2)", "String A(Numeric V)"}), {1, 0, 1}, {}},
      {functions({"String A(Numeric V)", "Numeric B(Date V)"}), functions({"String A(Numeric V)"}), {0, kNotMatched},
       {"OnInit: this build registers \"Numeric B(Date V)\", b.dll does not"}},
      {functions({"String A(Numeric V)"}), functions({"Numeric C()", "String A(Numeric V)", "Numeric C()"}), {1},
       {"OnInit: b.dll registers \"Numeric C()\", this build does not"}},
      {functions({"String A(Numeric V)", "Numeric B(Date V)", "String A(Numeric V)"}),
       functions({"String A(Numeric N)", "Numeric B(Date V)"}), {kNotMatched, 1, kNotMatched},
       {"OnInit: this build registers \"String A(Numeric V)\", b.dll \"String A(Numeric N)\""}},
      {functions({}), functions({}), {}, {}},
  };
  for (const auto& c : cases) {
    const devhost::BuildsMatched matched = devhost::match_builds(c.ours, c.theirs, "b.dll");
    EXPECT_EQ(c.matched, matched.theirs);
    // A function registered twice is named once: C() appears twice in theirs but gives one line,
    // and so does A, whose two entries are both unmatched. A changed argument name, V against N,
    // is enough to make the declarations differ, and the line then quotes both.
    EXPECT_EQ(c.found, differences(matched.differences));
  }
}

}  // namespace

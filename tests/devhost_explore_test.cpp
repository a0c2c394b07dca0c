// --explore's pure side: the edges and random calls made from declared
// types, their text as a calls file reads it, the shrinking of a failing
// call, the reading of a child's run and the child's command line.
#include "devhost/explore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "devhost/calls_file.h"
#include "devhost/complete.h"
#include "devhost/literals.h"
#include "devhost/parse.h"
#include "devhost/prepare.h"

namespace {

namespace explore = devhost::explore;
using devhost::Function;
using devhost::Type;
using devhost::Value;

// Goes through devhost's own parser, so the tests work on the types it finds in a declaration and
// not on a hand-built structure. The check is an EXPECT because the fatal ASSERT form cannot be
// used in a function that returns a value.
Function declared(const std::string& text) {
  Function function;
  function.declaration = text;
  auto parsed = devhost::parse_declaration(text);
  EXPECT_TRUE(parsed) << text;
  function.parsed = parsed.value();
  function.export_name = function.parsed.name;
  return function;
}

// A Call names its function by position in this list: 0 is Roman, 1 Days, 2 Zero and 3 Sum. The
// tests below write these numbers out, so the order must stay and new entries belong at the end.
// The plan test also counts the calls made for each entry. The list is built once, on first use.
const std::vector<Function>& functions() {
  static const std::vector<Function> all = {
      declared("String Roman(Numeric V)"), declared("Numeric Days(Date V1, Date V2)"), declared("Numeric Zero()"),
      declared("Numeric Sum(Numeric A, Numeric B, Numeric C)")};
  return all;
}

// A Value has room for a number and for a date's two words. These two helpers fill one half and
// leave the other zero.
Value numeric(std::int32_t value) { return {value, {}}; }
Value date(std::uint32_t first, std::uint32_t second) { return {0, {first, second}}; }

// Turns calls into text so that a failed comparison shows readable calls, and so that they can go
// into a set.
std::vector<std::string> texts(const std::vector<explore::Call>& calls) {
  std::vector<std::string> out;
  for (const explore::Call& call : calls) out.push_back(explore::call_text(functions(), call));
  return out;
}

// The listed values need only be present, so further edges can be added without touching the list.
// Many are neighbours of a limit, such as 86399, 86400 and 86401, where an off-by-one error would
// show.
TEST(ExploreEdges, HoldEveryEdgeOfANumericOnceWithTheSimplestFirst) {
  const std::vector<std::int32_t>& edges = explore::numeric_edges();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  for (const std::int32_t edge : {0, 1, -1, kMax, kMax - 1, kMin, kMin + 1, 10, 9, 11, -10, 100, 1000, 10000,
                                  1000000000, -1000000000, 999999999, 1000000001, 2, 1024, 1023, 1025, -65536,
                                  1073741824, -1073741824, 59, 60, 61, 3599, 3600, 3601, 86399, 86400, 86401, -86400}) {
    EXPECT_NE(edges.end(), std::find(edges.begin(), edges.end(), edge)) << edge;
  }
  // Zero has to come first because the plan begins with the first edge of each argument. Comparing
  // the size with that of a set catches a value entered twice, which would waste calls and upset
  // the counts in the plan test.
  EXPECT_EQ(0, edges.front());
  EXPECT_EQ(edges.size(), std::set<std::int32_t>(edges.begin(), edges.end()).size());
}

// Dates whose first word is 0 are included with a nonzero second word too, since code that tests
// only one of the words would treat them differently. The all-zero date must be first.
TEST(ExploreEdges, HoldNullDatesFirstWordsAndTheEndsOfTheRange) {
  const std::vector<HostkitDate>& edges = explore::date_edges();
  const auto has = [&](std::uint32_t first, std::uint32_t second) {
    return std::any_of(edges.begin(), edges.end(),
                       [&](const HostkitDate& d) { return d.first == first && d.second == second; });
  };
  for (const auto& [first, second] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0, 0}, {0, 1}, {0, 0xffffffff}, {1, 0}, {1, 0xffffffff}, {1, 86399}, {1, 86400}, {1, 3600}, {1, 60},
           {1, 0x80000000}}) {
    EXPECT_TRUE(has(first, second)) << first << "," << second;
  }
  EXPECT_EQ(0u, edges.front().first);
  EXPECT_EQ(0u, edges.front().second);
}

// Only a date with both words zero is written as null; date(0,7) keeps its words, or its second
// word would be lost when the text is read back. Words are unsigned, so 4294967295 appears in full
// and not as -1.
TEST(ExploreText, IsACallAsACallsFileWritesIt) {
  const std::pair<explore::Call, const char*> cases[] = {
      {{0, {numeric(4000)}}, "Roman(4000)"},
      {{0, {numeric(std::numeric_limits<std::int32_t>::min())}}, "Roman(-2147483648)"},
      {{1, {date(0, 0), date(1, 86400)}}, "Days(null, date(1,86400))"},
      {{1, {date(0, 7), date(4294967295u, 4294967295u)}}, "Days(date(0,7), date(4294967295,4294967295))"},
      {{2, {}}, "Zero()"},
      {{3, {numeric(-1), numeric(0), numeric(2147483647)}}, "Sum(-1, 0, 2147483647)"},
  };
  for (const auto& [call, text] : cases) {
    EXPECT_EQ(text, explore::call_text(functions(), call));
    // Read back by devhost's own reader to the same values.
    devhost::CallPreparer preparer;
    devhost::Prepared prepared;
    // Fatal on purpose: if the text cannot be read, prepared holds nothing worth comparing.
    ASSERT_TRUE(preparer.prepare(text, functions(), "x.dll registers", {}, prepared)) << text;
    EXPECT_EQ(call, (explore::Call{prepared.function_index, prepared.arguments})) << text;
  }
}

// Expects the functions in list order, each with its edge calls before its random ones, and walks
// through them with one running index.
TEST(ExplorePlan, GivesEachFunctionItsEdgesThenItsRandomCalls) {
  const std::size_t numerics = explore::numeric_edges().size(), dates = explore::date_edges().size();
  const std::vector<explore::Call> calls = explore::plan(functions(), 50, 1);
  // Sum's three arguments have more combinations than are tried: each edge in turn, the others 0.
  ASSERT_GT(numerics * numerics * numerics, explore::kMostCombinations);
  // One call has all arguments at 0, and each of the three arguments then takes every other edge.
  // With 40 edges, for example, that would be 1 + 3 * 39 = 118 calls, where counting 3 * 40 would
  // repeat Sum(0, 0, 0).
  const std::size_t sum_edges = 1 + 3 * (numerics - 1);
  // Zero adds a single call, as a function without arguments has nothing to vary and so gets no
  // random calls. The check is fatal because the lines below index into the plan by these same
  // counts.
  ASSERT_EQ(numerics + 50 + dates * dates + 50 + 1 + sum_edges + 50, calls.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < numerics; ++i, ++at) {
    EXPECT_EQ((explore::Call{0, {numeric(explore::numeric_edges()[i])}}), calls[at]);
    EXPECT_TRUE(calls[at].edge);
  }
  for (std::size_t i = 0; i < 50; ++i, ++at) {
    EXPECT_EQ(0u, calls[at].function);
    EXPECT_FALSE(calls[at].edge);
  }
  // Every pair of Date edges, the second argument fastest.
  EXPECT_EQ("Days(null, null)", explore::call_text(functions(), calls[at]));
  EXPECT_EQ("Days(null, date(0,1))", explore::call_text(functions(), calls[at + 1]));
  EXPECT_EQ("Days(date(0,1), null)", explore::call_text(functions(), calls[at + dates]));
  // Skips all pairs of dates and the 50 random calls of Days, which leaves the index on the only
  // call of Zero. The increment after that moves it to the first call of Sum.
  at += dates * dates + 50;
  EXPECT_TRUE(calls[at].edge);
  EXPECT_EQ("Zero()", explore::call_text(functions(), calls[at++]));
  EXPECT_EQ("Sum(0, 0, 0)", explore::call_text(functions(), calls[at]));
  EXPECT_EQ("Sum(1, 0, 0)", explore::call_text(functions(), calls[at + 1]));
  EXPECT_EQ("Sum(0, 0, -2147483647)", explore::call_text(functions(), calls[at + sum_edges - 1]));
  // Up to nine repeats are tolerated, because a random draw may hit an edge or an earlier draw.
  // The edge calls are distinct among themselves.
  std::set<std::string> distinct;
  for (const std::string& text : texts(calls)) distinct.insert(text);
  EXPECT_GT(distinct.size(), calls.size() - 10) << "random calls mostly new";
}

// A failure can be reproduced from its seed only if the plan depends on nothing else. The second
// check guards against a seed that is accepted but not used.
TEST(ExplorePlan, IsTheSameForTheSameSeedAndOtherForAnother) {
  EXPECT_EQ(texts(explore::plan(functions(), 200, 7)), texts(explore::plan(functions(), 200, 7)));
  EXPECT_NE(texts(explore::plan(functions(), 200, 7)), texts(explore::plan(functions(), 200, 8)));
}

// The engine's words, as the standard fixes them for std::mt19937 seeded 1,
// make these values on every platform (as a reference Mersenne Twister,
// written apart from the standard library's, gives them too).
TEST(ExploreGenerator, DrawsFromTheEnginesWordsAlone) {
  explore::Generator generator(1);
  std::vector<std::int32_t> numerics;
  for (int i = 0; i < 4; ++i) numerics.push_back(generator.numeric());
  EXPECT_EQ((std::vector<std::int32_t>{874558, -4692176, 959, 40578390}), numerics);
  const HostkitDate drawn = generator.date();
  EXPECT_EQ(1u, drawn.first);
  EXPECT_EQ(15472u, drawn.second);
  // Magnitudes of every size: small ones and large ones both.
  explore::Generator spread(2);
  std::size_t small = 0, large = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t value = spread.numeric();
    small += value > -1000 && value < 1000;
    large += value > 1000000 || value < -1000000;
  }
  EXPECT_GT(small, 200u);
  EXPECT_GT(large, 200u);
}

// After the simplest value, each candidate is the original less a distance that is halved,
// rounding down, until it is 1. For -5 the distances 2 and 1 give -3 and -4. For 10000 they run
// 5000, 2500, 1250, 625, 312 and so on to 9999. The lowest number is listed because its distance
// from zero, 2147483648, does not fit in 32 signed bits. A date is tried as null, then with its
// first word at 1, then with its second word shrunk. One argument changes at a time, and one
// already at its simplest adds nothing.
TEST(ExploreShrink, TriesEachArgumentAtItsSimplestThenHalvesTheDistance) {
  const std::pair<explore::Call, std::vector<std::string>> cases[] = {
      {{0, {numeric(10000)}},
       {"Roman(0)", "Roman(5000)", "Roman(7500)", "Roman(8750)", "Roman(9375)", "Roman(9688)", "Roman(9844)",
        "Roman(9922)", "Roman(9961)", "Roman(9981)", "Roman(9991)", "Roman(9996)", "Roman(9998)", "Roman(9999)"}},
      {{0, {numeric(-5)}}, {"Roman(0)", "Roman(-3)", "Roman(-4)"}},
      {{0, {numeric(1)}}, {"Roman(0)"}},
      {{0, {numeric(0)}}, {}},
      {{0, {numeric(std::numeric_limits<std::int32_t>::min())}},
       {"Roman(0)", "Roman(-1073741824)", "Roman(-1610612736)", "Roman(-1879048192)", "Roman(-2013265920)",
        "Roman(-2080374784)", "Roman(-2113929216)", "Roman(-2130706432)", "Roman(-2139095040)", "Roman(-2143289344)",
        "Roman(-2145386496)", "Roman(-2146435072)", "Roman(-2146959360)", "Roman(-2147221504)", "Roman(-2147352576)",
        "Roman(-2147418112)", "Roman(-2147450880)", "Roman(-2147467264)", "Roman(-2147475456)", "Roman(-2147479552)",
        "Roman(-2147481600)", "Roman(-2147482624)", "Roman(-2147483136)", "Roman(-2147483392)", "Roman(-2147483520)",
        "Roman(-2147483584)", "Roman(-2147483616)", "Roman(-2147483632)", "Roman(-2147483640)", "Roman(-2147483644)",
        "Roman(-2147483646)", "Roman(-2147483647)"}},
      {{1, {date(5, 8), date(0, 0)}}, {"Days(null, null)", "Days(date(1,8), null)", "Days(date(1,0), null)",
                                         "Days(date(1,4), null)", "Days(date(1,6), null)", "Days(date(1,7), null)"}},
      {{1, {date(0, 3), date(1, 2)}}, {"Days(null, date(1,2))", "Days(date(0,2), date(1,2))",
                                       "Days(date(0,3), null)", "Days(date(0,3), date(1,0))",
                                       "Days(date(0,3), date(1,1))"}},
      {{2, {}}, {}},
  };
  for (const auto& [call, candidates] : cases) {
    EXPECT_EQ(candidates, texts(explore::shrink_candidates(functions(), call)))
        << explore::call_text(functions(), call);
  }
}

// Taking the first candidate that still fails, step after step, ends at
// the simplest call that fails: the boundary of the failing values.
TEST(ExploreShrink, EndsAtTheSimplestCallThatStillFails) {
  struct Case {
    explore::Call from;
    std::function<bool(const explore::Call&)> fails;
    const char* simplest;
  };
  // The predicates capture this lambda by reference, so it has to be declared before the cases and
  // outlive them.
  const auto numeric_of = [](const explore::Call& call, std::size_t i) { return call.arguments[i].numeric; };
  const Case cases[] = {
      {{0, {numeric(10000)}}, [&](const explore::Call& c) { return numeric_of(c, 0) >= 4000; }, "Roman(4000)"},
      {{0, {numeric(2147483647)}}, [&](const explore::Call& c) { return numeric_of(c, 0) >= 4000; }, "Roman(4000)"},
      {{0, {numeric(-2147483647 - 1)}}, [&](const explore::Call& c) { return numeric_of(c, 0) < -86400; },
       "Roman(-86401)"},
      {{0, {numeric(77)}}, [](const explore::Call&) { return true; }, "Roman(0)"},
      {{3, {numeric(-9), numeric(123456), numeric(5)}},
       [&](const explore::Call& c) { return numeric_of(c, 1) > 1000 && numeric_of(c, 2) != 0; }, "Sum(0, 1001, 1)"},
      {{1, {date(7, 4000000000u), date(0, 0)}},
       [](const explore::Call& c) { return c.arguments[0].date.first != 0 && c.arguments[0].date.second > 86400; },
       "Days(date(1,86401), null)"},
  };
  for (const Case& c : cases) {
    explore::Call call = c.from;
    // Ends when a full pass finds no candidate that fails. Every step moves an argument closer to
    // its simplest value, so the loop cannot go round in circles.
    for (bool stepped = true; stepped;) {
      stepped = false;
      for (const explore::Call& candidate : explore::shrink_candidates(functions(), call)) {
        if (!c.fails(candidate)) continue;
        // The remaining candidates were derived from the call before this step, so the inner loop
        // stops here and a new list is made from the new call.
        call = candidate;
        stepped = true;
        break;
      }
    }
    EXPECT_EQ(c.simplest, explore::call_text(functions(), call));
  }
}

// The decision is made on printed text, so the quotes matter: "-0" inside quotes is a string
// result and not a number. The whole text has to match, since -0.5 also begins with -0.
TEST(ExploreOddNumber, IsMinusZeroANaNOrAnInfinity) {
  const std::pair<const char*, bool> cases[] = {{"-0", true}, {"nan", true}, {"-nan", true}, {"inf", true},
                                                {"-inf", true}, {"0", false}, {"1.5", false}, {"-0.5", false},
                                                {"\"-0\"", false}, {"\"nan\"", false}, {"1e+300", false}};
  for (const auto& [printed, odd] : cases) EXPECT_EQ(odd, explore::odd_number(printed)) << printed;
}

// The calls file a child completes and its standard error, as devhost
// writes them: a call that returned, one that broke the contract, one that
// crashed and the lines it left unrun.
TEST(ExploreReadRun, GivesEachLineWhatItGaveAndWhatWasSaidOfIt) {
  devhost::Completer completer(false);
  completer.returned("Roman(1)", true, "Roman(1)", false, "\"I\"");
  completer.breached("Roman(0)", true, "Roman(0)", "contract violation: Roman(0) fetched 0 of its 1 argument");
  completer.returned("Roman(0)", true, "Roman(0)", false, "\"\"");
  std::string completed;
  devhost::StringSink sink(completed);
  // The crash is the fourth line, and the last argument holds the two calls after it that never
  // ran. They account for the count of 6 given to read_run.
  completer.write_crashed(sink, "Roman(4000)", true, "Roman(4000)",
                          "contract violation: C:\\t\\e.calls:4: Roman(4000) crashed with exception 0xc0000005\n  #0 x",
                          "C:\\t\\e.calls:4", "Roman(4000)\nRoman(5)\n");
  const std::string errors =
      "contract violation: C:\\t\\e.calls:2: Roman(0) fetched 0 of its 1 argument\n"
      "C:\\t\\e.calls:3: Roman(0): this build \"\", old.dll \"N\"\n"
      "C:\\t\\e.calls:33: Roman(0): a line past the file's\n"
      "contract violation: C:\\t\\e.calls:4: Roman(4000) crashed with exception 0xc0000005, in Roman (r.c:3)\n"
      "  #0 Roman (r.c:3) e.dll+0x1010\n"
      "  #1 0x0badc0de, outside any module\n"
      "contract violation: in 1 threads: C:\\t\\e.calls:1: Roman(1) gave \"II\", not \"I\"\n"
      "contract violation: C:\\t\\other.calls:4: Roman(4000) crashed\n"
      "  #0 not this file's\n"
      "contract violation: the declaration text of registration 1, \"Numeric Roman(Numeric N)\", was rewritten\n"
      "4 calls: 1 passed, 1 broke the contract\n";
  const explore::Run run = explore::read_run(completed, errors, "C:\\t\\e.calls", 6);
  const std::vector<explore::Line>& lines = run.lines;
  ASSERT_EQ(6u, lines.size());
  EXPECT_TRUE(lines[0].ran && lines[0].returned);
  EXPECT_EQ("\"I\"", lines[0].printed);
  // The path and number are removed even from the middle of a message, while the words before
  // them, "in 1 threads: ", stay. This finding comes late in the errors and still reaches the
  // first line.
  EXPECT_EQ(std::vector<std::string>{"contract violation: in 1 threads: Roman(1) gave \"II\", not \"I\""},
            lines[0].said);
  EXPECT_TRUE(lines[1].ran);
  EXPECT_FALSE(lines[1].returned);
  EXPECT_EQ(std::vector<std::string>{"contract violation: Roman(0) fetched 0 of its 1 argument"}, lines[1].said);
  EXPECT_TRUE(lines[2].ran && lines[2].returned);
  EXPECT_EQ("\"\"", lines[2].printed);
  EXPECT_EQ(std::vector<std::string>{"Roman(0): this build \"\", old.dll \"N\""}, lines[2].said);
  EXPECT_TRUE(lines[3].ran);
  EXPECT_FALSE(lines[3].returned);
  // The text is the one from standard error, with the function's name and both frames, not the
  // shorter one stored in the completed file.
  EXPECT_EQ(std::vector<std::string>{"contract violation: Roman(4000) crashed with exception 0xc0000005, in Roman "
                                     "(r.c:3)\n  #0 Roman (r.c:3) e.dll+0x1010\n  #1 0x0badc0de, outside any module"},
            lines[3].said);
  for (std::size_t i = 4; i < 6; ++i) {
    EXPECT_FALSE(lines[i].ran) << i;
    EXPECT_TRUE(lines[i].said.empty()) << i;
  }
  // What named no line of this file, readings and all; the summary is no violation.
  EXPECT_EQ((std::vector<std::string>{"contract violation: C:\\t\\other.calls:4: Roman(4000) crashed\n"
                                      "  #0 not this file's",
                                      "contract violation: the declaration text of registration 1, \"Numeric "
                                      "Roman(Numeric N)\", was rewritten"}),
            run.outside);
  // A child that wrote nothing ran nothing.
  const explore::Run nothing = explore::read_run("", "", "e.calls", 2);
  // There is still one entry for each line asked for, each marked as not run, so a caller can
  // index the lines even when the child failed at once.
  for (const explore::Line& line : nothing.lines) EXPECT_FALSE(line.ran);
  EXPECT_TRUE(nothing.outside.empty());
}

// Passing takes two evaluations that both returned, printed the same and had nothing said of them.
// Equal results with a remark still fail, as the row with old.dll shows.
TEST(ExploreJudge, PassesACallThatGaveTheSameTwiceWithoutAWord) {
  const auto returned = [](std::string printed, std::vector<std::string> said = {}) {
    return explore::Line{true, true, std::move(printed), std::move(said)};
  };
  const explore::Line unrun{}, breached{true, false, "", {"contract violation: F(1) returned without a result call"}};
  using Is = explore::Verdict::Is;
  struct Case {
    explore::Line first, second;
    Is is;
    std::vector<std::string> said;
  };
  // Remarks from both evaluations are joined in order, and one that occurs twice is given once:
  // breached twice yields a single message, while a breach and then a crash yield two. A missing
  // second evaluation is a failure even with no words to report, but if neither ran there is no
  // verdict on the call.
  const Case cases[] = {
      {returned("1.5"), returned("1.5"), Is::Passed, {}},
      {returned("1"), returned("2"), Is::Failed, {"contract violation: F(1) gave 2 when evaluated again, not 1"}},
      {breached, breached, Is::Failed, breached.said},
      {breached, explore::Line{true, false, "", {"contract violation: F(1) crashed"}}, Is::Failed,
       {breached.said[0], "contract violation: F(1) crashed"}},
      {returned("1"), breached, Is::Failed, breached.said},
      {returned("1", {"F(1): this build 1, old.dll 2"}), returned("1", {"F(1): this build 1, old.dll 2"}), Is::Failed,
       {"F(1): this build 1, old.dll 2"}},
      {breached, unrun, Is::Failed, breached.said},
      // A second evaluation the child did not get to, for no reason it gave.
      {returned("1"), unrun, Is::Failed, {}},
      {unrun, unrun, Is::Unrun, {}},
  };
  for (const Case& c : cases) {
    const explore::Verdict verdict = explore::judge("F(1)", c.first, c.second);
    EXPECT_EQ(c.is, verdict.is) << c.first.printed << " " << c.second.printed;
    EXPECT_EQ(c.said, verdict.said);
    // The printed value is handed on only for a pass; for a failed or unrun call it is empty, even
    // where the first evaluation did return something.
    EXPECT_EQ(c.is == Is::Passed ? c.first.printed : "", verdict.printed);
  }
}

// The exploring options and the run's own --complete and --timeout go together with their values;
// a value left behind, such as 100, would be read as an argument of its own. The child's calls
// file, output and limit are added at the end, so each option appears once. Everything else keeps
// its order.
TEST(ExploreChild, TakesTheRunsOptionsWithItsOwnCallsFileAndLimit) {
  const std::vector<std::string> child = explore::child_arguments(
      {"x.dll", "--explore", "100", "--fpu", "delphi", "--seed", "7", "--complete", "out.calls", "--timeout", "5",
       "--against", "old\\x.dll", "--stack-align", "4"},
      "C:\\tmp\\e.calls", "C:\\tmp\\e.out", 5);
  EXPECT_EQ((std::vector<std::string>{"x.dll", "--fpu", "delphi", "--against", "old\\x.dll", "--stack-align", "4",
                                      "--calls", "C:\\tmp\\e.calls", "--complete", "C:\\tmp\\e.out", "--timeout", "5"}),
            child);
}

// Each argument as the C run-time splits a command line back: in quotes
// when it has a blank or a quote or is empty, a quote escaped, backslashes
// doubled only before a quote.
TEST(ExploreChild, QuotesEachArgumentOfItsCommandLine) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"a.dll", "--init", "2"}, " a.dll --init 2"},
      {{"C:\\Program Files\\x.dll"}, " \"C:\\Program Files\\x.dll\""},
      {{""}, " \"\""},
      {{"a\"b"}, " \"a\\\"b\""},
      {{"a\\\"b"}, " \"a\\\\\\\"b\""},
      {{"C:\\my dir\\"}, " \"C:\\my dir\\\\\""},
      {{"C:\\dir\\"}, " C:\\dir\\"},
      {{"tab\there"}, " \"tab\there\""},
  };
  for (const auto& [arguments, line] : cases) EXPECT_EQ(line, explore::command_line(arguments)) << line;
}

}  // namespace

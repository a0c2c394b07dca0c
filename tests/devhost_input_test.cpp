// What a user gives devhost: options, calls and calls files, each refused
// with one line that shows what was typed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "devhost/calls_file.h"
#include "devhost/machine.h"
#include "devhost/options.h"
#include "devhost/prepare.h"
#include "devhost/print.h"

namespace {

// An empty string stands for success, so a test that expects it prints the refusal's own text when
// it fails. Only the bool conversion and error() are used, which makes it fit a Result of any
// type.
template <typename T>
std::string error_of(const devhost::Result<T>& result) {
  return result ? "" : result.error();
}

// The order matters: FormatasTime is index 0 and DateDiff index 1, which the function_index checks
// and the list in the "unknown function" message both count on. value() takes for granted that
// each declaration parses.
std::vector<devhost::Function> timefuncs_functions() {
  std::vector<devhost::Function> functions;
  for (const char* text : {"String FormatasTime(Numeric V)", "Numeric DateDiff(Date V1, Date V2)"}) {
    functions.push_back({text, devhost::parse_declaration(text).value(), 0x1000, "", 1});
  }
  return functions;
}

// Arguments are checked in their stored form: a Date as two words, a Numeric as a number. In a
// Date the first word tells null (0) from a date (1), and the second counts seconds from the
// epoch.
TEST(PrepareCall, QueuesEachArgumentAsTheHostHoldsIt) {
  const auto functions = timefuncs_functions();
  // One preparer and one Prepared for both calls, as for a calls file's lines.
  devhost::CallPreparer preparer;
  devhost::Prepared call;
  // The {} passes a default epoch, which is 1970-01-01. The second literal is one day and one
  // second after it, 86400 + 1 = 86401.
  ASSERT_EQ("",
            error_of(preparer.prepare("DateDiff(null, 1970-01-02T00:00:01)", functions, "t.dll registers", {}, call)));
  EXPECT_EQ(1u, call.function_index);
  ASSERT_EQ(2u, call.arguments.size());
  EXPECT_EQ(0u, call.arguments[0].date.first);
  EXPECT_EQ(1u, call.arguments[1].date.first);
  EXPECT_EQ(86401u, call.arguments[1].date.second);

  // This call has one argument where the last had two, so the size check below fails if the reused
  // Prepared keeps anything of DateDiff. The spaces around the call and inside its parentheses
  // must be dropped too.
  ASSERT_EQ("", error_of(preparer.prepare(" FormatasTime( -3661 ) ", functions, "t.dll registers", {}, call)));
  EXPECT_EQ(0u, call.function_index);
  ASSERT_EQ(1u, call.arguments.size());
  EXPECT_EQ(-3661, call.arguments[0].numeric);
}

// Under a shifted epoch a call's Date literals count from it, at both ends
// of the second word, and one past either end is refused with the range.
TEST(PrepareCall, CountsDatesFromTheEpoch) {
  const auto functions = timefuncs_functions();
  // The epoch is given in seconds since 1970 and is negative before it: 1601-01-01 lies 134774
  // days earlier, and 134774 * 86400 = 11644473600.
  const devhost::DateEpoch epoch{-11644473600};  // 1601-01-01
  devhost::CallPreparer preparer;
  devhost::Prepared call;
  // The two literals are the first and last second that fit: 1601-01-01 is 0, and
  // 1737-02-07T06:28:15 is 4294967295 seconds later, the largest value of an unsigned 32-bit word.
  ASSERT_EQ("", error_of(preparer.prepare("DateDiff(1601-01-01, 1737-02-07T06:28:15)", functions, "t.dll registers",
                                          epoch, call)));
  ASSERT_EQ(2u, call.arguments.size());
  EXPECT_EQ(0u, call.arguments[0].date.second);
  EXPECT_EQ(4294967295u, call.arguments[1].date.second);
  const std::string range = " is outside 1601-01-01T00:00:00 to 1737-02-07T06:28:15";
  // One second before the epoch would count as -1, which the unsigned second word cannot hold. The
  // null beside it has no count, so the refusal names argument 1.
  EXPECT_EQ("DateDiff(1600-12-31T23:59:59, null): argument 1: Date \"1600-12-31T23:59:59\"" + range,
            error_of(preparer.prepare("DateDiff(1600-12-31T23:59:59, null)", functions, "t.dll registers", epoch,
                                      call)));
  // A date that is fine under the default epoch is out of reach here: 1970-01-01 is 11644473600
  // seconds after 1601, well past 4294967295.
  EXPECT_EQ("DateDiff(null, 1970-01-01): argument 2: Date \"1970-01-01\"" + range,
            error_of(preparer.prepare("DateDiff(null, 1970-01-01)", functions, "t.dll registers", epoch, call)));
}

// The rows go through the stages of a call in turn: its characters, its shape, the function's
// name, the number of arguments and the value of each. Messages repeat the typed text with control
// bytes and broken UTF-8 escaped, so each stays on one line.
TEST(PrepareCall, RefusesWithOneLineShowingWhatWasTyped) {
  struct Case {
    const char* call;
    const char* error;
  };
  // Columns count from 1: "FormatasTime(" is 13 characters, so the wide digit after it is at
  // column 14. Valid UTF-8 is shown as typed, while the lone byte F6 is shown as \xf6. The literal
  // "\xbc\x88" "5)" is in two parts because a hex escape takes in every hex digit that follows,
  // and would swallow the 5.
  const Case cases[] = {
      {"FörmatasTime(5)", "\"FörmatasTime(5)\" has a character that is not ASCII at column 2; calls are written in "
                          "ASCII"},
      {"FormatasTime(\xef\xbc\x95)", "\"FormatasTime(５)\" has a character that is not ASCII at column 14; calls are "
                                     "written in ASCII"},
      {"FormatasTime\xef\xbc\x88" "5)", "\"FormatasTime（5)\" has a character that is not ASCII at column 13; calls "
                                        "are written in ASCII"},
      {"Formatas\xf6Time(5)", "\"Formatas\\xf6Time(5)\" has a character that is not ASCII at column 9; calls are "
                              "written in ASCII"},
      {"FormatasTime(5)\nDateDiff(null, null)", "\"FormatasTime(5)\\x0aDateDiff(null, null)\" is not a call: write "
                                                "Name(argument, ...)"},
      {"FormatasTime(\x1b[2J5)", "FormatasTime(\\x1b[2J5): argument 1: Numeric \"\\x1b[2J5\" is not a whole number"},
      {"Foo(1)", "unknown function Foo; t.dll registers FormatasTime, DateDiff"},
      {"FormatasTime(1, 2)", "FormatasTime(1, 2): FormatasTime takes 1 argument, given 2 (String FormatasTime(Numeric "
                             "V))"},
      {"DateDiff(null)", "DateDiff(null): DateDiff takes 2 arguments, given 1 (Numeric DateDiff(Date V1, Date V2))"},
      {"DateDiff(3725, null)", "DateDiff(3725, null): argument 1: Date \"3725\" is not a date: write YYYY-MM-DD, "
                               "YYYY-MM-DDTHH:MM:SS, null or date(F,S)"},
  };
  const auto functions = timefuncs_functions();
  devhost::CallPreparer preparer;
  // Every row shares this Prepared and the preparer above, so a refusal also has to leave them fit
  // for the next call.
  devhost::Prepared call;
  for (const Case& c : cases) {
    EXPECT_EQ(c.error, error_of(preparer.prepare(c.call, functions, "t.dll registers", {}, call))) << c.call;
  }
}

// Every line of `content` as the splitter yields it, the content handed over
// in pieces of `piece` bytes; last, "refused: REASON" when it refused a line.
std::vector<std::string> split_lines(std::string_view content, std::size_t piece) {
  // The pieces are cut without regard to lines, so a line, its ending or a byte order mark may be
  // spread over several feeds. `piece` must not be 0, or the loop below would never advance; empty
  // content is never fed and goes straight to finish().
  std::vector<std::string> lines;
  devhost::LineSplitter splitter;
  // Each line is copied into a string of its own, so the result does not depend on how long the
  // viewed bytes stay valid.
  const auto keep = [&lines](std::string_view line) { lines.emplace_back(line); };
  // The last piece may be shorter: substr stops at the end of the content.
  for (std::size_t at = 0; at < content.size(); at += piece) {
    const auto fed = splitter.feed(content.substr(at, piece), keep);
    // Returning here skips finish(), so the refusal is the last entry and nothing the splitter
    // still holds is added after it.
    if (!fed) {
      lines.push_back("refused: " + fed.error());
      return lines;
    }
  }
  // A last line without a newline is still held at this point, and only finish() hands it over.
  splitter.finish(keep);
  return lines;
}

TEST(LineSplitter, YieldsTheSameLinesHoweverTheFileArrives) {
  // This line is 13 + 40000 + 2 = 40015 bytes, so even with pieces of 4096 it has to be put
  // together from about ten feeds.
  const std::string long_line = "FormatasTime(" + std::string(40000, ' ') + "1)";
  const std::string content =
      "\xef\xbb\xbf# timefuncs\r\nFormatasTime(3725) = \"1:02:05\"\r\n\n" + long_line + "\nlast";
  // Lines are cut at the newline alone: the carriage return stays on the line, an empty line is
  // yielded as an empty string, and only the leading byte order mark is gone.
  const std::vector<std::string> expected = {"# timefuncs\r", "FormatasTime(3725) = \"1:02:05\"\r", "", long_line,
                                             "last"};
  // Pieces of 1 and 2 bytes cut the three-byte mark apart, 3 ends exactly after it, and the last
  // size hands over the whole content in one feed.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{4096},
                                  content.size()}) {
    EXPECT_EQ(expected, split_lines(content, piece)) << "pieces of " << piece;
  }
  // A byte order mark counts only at the start; what merely begins like one is kept.
  EXPECT_EQ((std::vector<std::string>{"a\xef\xbb\xbf"}), split_lines("a\xef\xbb\xbf", 1));
  // The content ends while the start of a mark is still undecided, so the two bytes must come out
  // of finish() as a line.
  EXPECT_EQ((std::vector<std::string>{"\xef\xbb"}), split_lines("\xef\xbb", 1));
  // The third byte settles that this is no mark, and the two bytes already seen must come back in
  // front of it.
  EXPECT_EQ((std::vector<std::string>{"\xef\xbbx"}), split_lines("\xef\xbbx", 1));
  // A mark with nothing after it leaves no line at all, not an empty one.
  EXPECT_EQ(std::vector<std::string>{}, split_lines("\xef\xbb\xbf", 2));
}

// The leading "refused: " is what split_lines puts before a reason. The number is written out
// instead of built from kLongestLine, so a change to that bound has to be made here as well.
const std::string kTooLong = "refused: the line goes on past 1048576 bytes, the longest a line of a calls file may be";

TEST(LineSplitter, RefusesALineLongerThanTheLongestHoweverItArrives) {
  const std::string longest(devhost::kLongestLine, 'x');
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  // One carriage return before the newline is not counted: longest + "\r\n" passes, though the
  // line yielded is then one byte over the bound. With "\r\r\n" the first carriage return belongs
  // to the line and makes it too long. The row of zero bytes shows that a NUL counts like any
  // other byte and ends nothing.
  const Case cases[] = {
      {"a\n" + longest + "\nb", {"a", longest, "b"}},
      // The line ending and a byte order mark are not part of the line.
      {longest + "\r\n", {longest + "\r"}},
      {"\xef\xbb\xbf" + longest + "\n", {longest}},
      {longest, {longest}},
      // The lines before the long one are yielded, none after it.
      {"a\n" + longest + "x\nb\n", {"a", kTooLong}},
      {longest + "\r\r\n", {kTooLong}},
      {longest + "x", {kTooLong}},
      {std::string(3 * devhost::kLongestLine, '\0') + "\n", {kTooLong}},
  };
  for (const Case& c : cases) {
    // 4096 and 65536 both divide 1048576, so for a row that starts with the longest line a piece
    // ends exactly at the bound, and the next feed has to decide whether the line went past it.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{65536}, c.content.size()}) {
      const std::vector<std::string> lines = split_lines(c.content, piece);
      EXPECT_EQ(c.lines.size(), lines.size()) << c.content.size() << " bytes in pieces of " << piece;
      // Comparing inside EXPECT_TRUE keeps a failure short: EXPECT_EQ would print the lines
      // themselves, which are up to a mebibyte long. The size check above gives the one detail
      // worth seeing.
      EXPECT_TRUE(c.lines == lines) << c.content.size() << " bytes in pieces of " << piece;
    }
  }
}

// A stream whose line never ends, such as /dev/zero, is refused once the
// line outgrows the longest, however long the stream would go on.
TEST(LineSplitter, RefusesALineThatNeverEndsWithinTheLongest) {
  devhost::LineSplitter splitter;
  std::vector<std::string> lines;
  const auto keep = [&lines](std::string_view line) { lines.emplace_back(line); };
  // A finished line is yielded during the feed that brings its newline. finish() is never called
  // in this test, yet the line is expected at the end.
  ASSERT_TRUE(static_cast<bool>(splitter.feed("FormatasTime(1)\n", keep)));
  const std::string zeros(65536, '\0');
  std::size_t fed = 0;
  std::optional<std::string> refused;
  // The cap of four times the longest line ends the loop even if no refusal comes, so the test
  // then fails with "not refused" instead of hanging.
  while (!refused && fed <= 4 * devhost::kLongestLine) {
    const auto result = splitter.feed(zeros, keep);
    // The refused piece is counted as well. Sixteen pieces of 65536 bytes reach 1048576 exactly
    // and the seventeenth passes it, hence the allowance of one piece in the check on `fed` below.
    fed += zeros.size();
    if (!result) refused = "refused: " + result.error();
  }
  EXPECT_EQ(kTooLong, refused.value_or("not refused"));
  EXPECT_LE(fed, devhost::kLongestLine + zeros.size());
  EXPECT_EQ(std::vector<std::string>{"FormatasTime(1)"}, lines);
}

// The call of a line and its expected result as devhost would print it,
// "none" for a line without a call, or the reason the line is refused. One
// CallLine reads every line, as devhost reads a file's, so that what a line
// leaves in it must not show in the next.
std::string read_line(std::string_view line) {
  static devhost::CallLine read;
  // The prefix keeps a refusal apart from a call that was read, so that one string can stand for
  // either outcome.
  if (auto refused = devhost::read_call_line(line, read); !refused) return "refused: " + refused.error();
  if (read.call.empty()) return "none";
  // has_expected decides whether the expectation is shown at all, so a call without one must reset
  // it after a line that had one. The printed form is compared, not the typed one: 1.50 shows as
  // 1.5.
  return std::string(read.call) + (read.has_expected ? " expects " + read.expected.printed : "");
}

TEST(ReadCallLine, SkipsBlanksAndCommentsAndReadsExpectations) {
  struct Case {
    const char* line;
    const char* read;
  };
  // A trailing carriage return, which LineSplitter leaves on a line, is dropped here. The "="
  // needs no spaces around it. The long decimal is nearest to the same double as 0.1 and so prints
  // as 0.1, while -0 keeps its sign. In a text, \x41 is read as A, and hex digits of either case
  // are printed in lower case. A quoted "1.5" stays a text and is not turned into a number.
  const Case cases[] = {
      {"", "none"},
      {" \t\r", "none"},
      {"  # FormatasTime(1) = 2", "none"},
      {" DateDiff(null, null)\r", "DateDiff(null, null)"},
      {"FormatasTime(3725)=\"1:02:05\"", "FormatasTime(3725) expects \"1:02:05\""},
      // A number matches a result that reads back to the same double.
      {"DateDiff(a, b) = 1.50", "DateDiff(a, b) expects 1.5"},
      {"DateDiff(a, b) = 15e-1\r", "DateDiff(a, b) expects 1.5"},
      {"DateDiff(a, b) = 0.1000000000000000055511151231257827", "DateDiff(a, b) expects 0.1"},
      {"DateDiff(a, b) = -0", "DateDiff(a, b) expects -0"},
      {"DateDiff(a, b) = +1.50", "DateDiff(a, b) expects 1.5"},
      {"DateDiff(a, b) = 1.1574074074074073e-05", "DateDiff(a, b) expects 1.1574074074074073e-05"},
      // A text matches byte for byte, its escapes read as devhost prints them.
      {"F() = \"\\x41\\\"\\\\\"", "F() expects \"A\\\"\\\\\""},
      {"F() = \"\xc3\x84\"", "F() expects \"\\xc3\\x84\""},
      {"F() = \"\\xC3\\x84\"", "F() expects \"\\xc3\\x84\""},
      {"F() = \"\"", "F() expects \"\""},
      {"F() = \"1.5\"", "F() expects \"1.5\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read, read_line(c.line)) << c.line;
}

TEST(ReadCallLine, RefusesAMalformedExpectationWithOneLine) {
  struct Case {
    const char* line;
    const char* reason;
  };
  // The first "=" outside the call ends it, so "NoOp() == 10" leaves "= 10" as the result. The
  // reason puts quotes around the result as typed, which is why a text that has its own shows two
  // in a row. Hex such as 0x10 is not accepted as a number, and 1e400 is refused because the
  // largest double is about 1.8e308. In "a\" the last quote is escaped, so it does not close the
  // text.
  const Case cases[] = {
      {"NoOp() =", "no result after \"=\"; write CALL = EXPECTED"},
      {" = 0", "no call before \"=\"; write CALL = EXPECTED"},
      {"NoOp() == 10", "expected result \"= 10\" is neither a number nor a text in double quotes"},
      {"F(1) = 0:00:01", "expected result \"0:00:01\" is neither a number nor a text in double quotes"},
      {"F(1) = 0x10", "expected result \"0x10\" is neither a number nor a text in double quotes"},
      {"F(1) = 1.5.", "expected result \"1.5.\" is neither a number nor a text in double quotes"},
      {"F(1) = +-1", "expected result \"+-1\" is neither a number nor a text in double quotes"},
      {"F(1) = +", "expected result \"+\" is neither a number nor a text in double quotes"},
      {"F(1) = 1e400", "expected result \"1e400\" is a number outside the range of a double"},
      {"F(1) = \"0:00:01", "expected result \"\"0:00:01\": text in double quotes has no closing quote"},
      {"F(1) = \"", "expected result \"\"\": text in double quotes has no closing quote"},
      {"F(1) = \"a\\\"", "expected result \"\"a\\\"\": text in double quotes has no closing quote"},
      {"F(1) = \"a\" b", "expected result \"\"a\" b\": text in double quotes goes on after its closing quote"},
      {"F(1) = \"a\\n\"", "expected result \"\"a\\n\"\": text in double quotes has a backslash that is not "
                           "\\\", \\\\ or \\xNN"},
      {"F(1) = \"\\x4\"", "expected result \"\"\\x4\"\": text in double quotes has a backslash that is not "
                           "\\\", \\\\ or \\xNN"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string("refused: ") + c.reason, read_line(c.line)) << c.line;
}

TEST(ParseOptions, ReadsEveryOption) {
  // "-" comes right after --calls and is taken as its value. The call at the end shows that
  // --calls and a CALL may be given together.
  const auto parsed = devhost::parse_options({"x.dll", "--trace", "--calls", "-", "--convention", "cdecl",
                                              "--stack-align", "4", "--init", "2", "--threads", "3", "--reload", "4",
                                              "--bench", "5", "--repeat", "6", "--date-epoch", "1601-01-01T00:00:01",
                                              "F(1)"});
  ASSERT_EQ("", error_of(parsed));
  const auto& options = parsed.value();
  EXPECT_EQ("x.dll", options.extension);
  EXPECT_TRUE(options.trace);
  EXPECT_EQ("-", options.calls_file.value_or(""));
  EXPECT_EQ("cdecl", options.convention);
  // The field holds how far the stack is moved off 16-byte alignment, not the alignment asked for:
  // 4 gives 4, while 16, the default, gives 0.
  EXPECT_EQ(4u, options.misalign);
  EXPECT_EQ(2, options.init);
  EXPECT_EQ(3, options.threads);
  EXPECT_EQ(4, options.reload);
  EXPECT_EQ(5, options.bench);
  // The option was one second past the start of 1601, so the value is -11644473600 + 1.
  EXPECT_EQ(-11644473599, options.date_epoch.since_1970);
  EXPECT_EQ(6, options.repeat);
  EXPECT_EQ(std::vector<std::string>{"F(1)"}, options.calls);
  EXPECT_EQ(0, devhost::parse_options({"x.dll", "F(1)"}).value().date_epoch.since_1970);
}

// --also may be repeated and collects its values in the order given. A CALL between two of them is
// still read as a call, not as another extension.
TEST(ParseOptions, KeepsEveryExtensionToLoadBesideTheFirst) {
  const auto parsed = devhost::parse_options({"x.dll", "--also", "y.dll", "F(1)", "--also", "z.dll"});
  ASSERT_EQ("", error_of(parsed));
  const auto& options = parsed.value();
  EXPECT_EQ("x.dll", options.extension);
  EXPECT_EQ((std::vector<std::string>{"y.dll", "z.dll"}), options.also);
  EXPECT_EQ(std::vector<std::string>{"F(1)"}, options.calls);
  EXPECT_FALSE(options.against);
}

TEST(ParseOptions, KeepsTheOtherBuildToCompareWith) {
  const auto parsed = devhost::parse_options({"x.dll", "--against", "old\\x.dll", "--calls", "t.calls"});
  ASSERT_EQ("", error_of(parsed));
  EXPECT_EQ("x.dll", parsed->extension);
  EXPECT_EQ("old\\x.dll", parsed->against.value_or(""));
}

TEST(ParseOptions, RefusesWithOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::string usage =
      "usage: devhost EXT.dll (--list | --calls FILE | CALL...) [OPTION...]; --help lists the options";
  // Arguments are read from left to right, so an unknown option before --help is still refused. A
  // command line with nothing to list or call gets the usage, even if its options are fine by
  // themselves. The two date rows fail differently: 1601-1-1 has the wrong form, while 2026-02-29
  // has the right form but 2026 is not a leap year. Pairs that do not go together are refused
  // although each option alone is valid.
  const Case cases[] = {
      {{"x.dll"}, usage},
      {{}, usage},
      {{"x.dll", "--trace", "--init", "2"}, usage},
      {{"x.dll", "--frob"}, "unknown option --frob; --help lists the options"},
      {{"x.dll", "--frob\x1b[2J", "--help"}, "unknown option --frob\\x1b[2J; --help lists the options"},
      {{"x.dll", "--list", "--init"}, "--init needs a value"},
      {{"x.dll", "--list", "--init", "17"}, "--init takes a whole number from 1 to 16, not \"17\""},
      {{"x.dll", "--list", "--init", "0"}, "--init takes a whole number from 1 to 16, not \"0\""},
      {{"x.dll", "--list", "--threads", "2\n"}, "--threads takes a whole number from 1 to 64, not \"2\\x0a\""},
      {{"x.dll", "--list", "--bench", "1000000001"},
       "--bench takes a whole number from 1 to 1000000000, not \"1000000001\""},
      {{"x.dll", "--list", "--reload", "-1"}, "--reload takes a whole number from 1 to 100000, not \"-1\""},
      // Zero more loads would measure nothing: what is asked for is refused, not skipped.
      {{"x.dll", "--list", "--reload", "0"}, "--reload takes a whole number from 1 to 100000, not \"0\""},
      {{"x.dll", "--convention", "pascal", "--list"}, "--convention is stdcall or cdecl, not \"pascal\""},
      {{"x.dll", "--stack-align", "8", "--list"}, "--stack-align is 4 or 16, not \"8\""},
      {{"x.dll", "--calls", "a", "--calls", "b"}, "--calls is given once"},
      {{"x.dll", "--date-epoch", "1601-1-1", "--list"},
       "--date-epoch takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, not \"1601-1-1\""},
      {{"x.dll", "--date-epoch", "2026-02-29", "--list"}, "--date-epoch takes a date that exists, not \"2026-02-29\""},
      {{"x.dll", "--also", "y.dll", "--reload", "2", "F(1)"}, "--also and --reload do not go together"},
      {{"x.dll", "--against", "a.dll", "--against", "b.dll", "F(1)"}, "--against is given once"},
      {{"x.dll", "--against", "old\\x.dll", "--also", "y.dll", "F(1)"}, "--also and --against do not go together"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, error_of(devhost::parse_options(c.arguments))) << c.error;
}

// Every option of the table is read by its name: one without a value
// stands alone, and one with a value refuses to go without it.
TEST(ParseOptions, ReadsEachOptionOfTheTable) {
  for (const devhost::OptionSpec& option : devhost::option_table()) {
    const std::string name(option.name);
    if (option.value.empty()) {
      EXPECT_EQ("", error_of(devhost::parse_options({"x.dll", name, "--list"}))) << name;
    } else {
      // The option comes last so that nothing follows it that could be taken as its value.
      EXPECT_EQ(name + " needs a value", error_of(devhost::parse_options({"x.dll", "--list", name}))) << name;
    }
  }
}

// Each option that takes a whole number, at both ends of its range: the
// bound itself is read, one past it refused. Every such option of the table
// has its row.
TEST(ParseOptions, ReadsEachNumberOptionUpToBothBoundsAndNoFurther) {
  struct Case {
    std::string name;
    long low, high;
    // A pointer to member lets one loop check every row, which requires each of these options to
    // be stored as a long.
    long devhost::Options::*field;
  };
  const Case cases[] = {
      {"--init", 1, 16, &devhost::Options::init},
      {"--bench", 1, 1000000000, &devhost::Options::bench},
      {"--repeat", 1, 1000000000, &devhost::Options::repeat},
      {"--threads", 1, 64, &devhost::Options::threads},
      {"--reload", 1, 100000, &devhost::Options::reload},
      {"--timeout", 1, 3600, &devhost::Options::timeout},
      {"--explore", 1, 1000000, &devhost::Options::explore},
  };
  for (const Case& c : cases) {
    const std::string range = " takes a whole number from " + std::to_string(c.low) + " to " + std::to_string(c.high);
    for (const long accepted : {c.low, c.high}) {
      const auto parsed = devhost::parse_options({"x.dll", "--list", c.name, std::to_string(accepted)});
      ASSERT_EQ("", error_of(parsed)) << c.name << " " << accepted;
      EXPECT_EQ(accepted, parsed.value().*c.field) << c.name;
    }
    // Both values fit in a 32-bit long, since the largest is 1000000001. What is tested is
    // therefore the option's own range and not a failure to read the number.
    for (const long refused : {c.low - 1, c.high + 1}) {
      const std::string text = std::to_string(refused);
      EXPECT_EQ(c.name + range + ", not \"" + text + "\"",
                error_of(devhost::parse_options({"x.dll", "--list", c.name, text})));
    }
  }
  // The check the other way round: an option added to the table with N or SECONDS as its value
  // fails here until it has a row above. Options with another kind of value are passed over.
  for (const devhost::OptionSpec& option : devhost::option_table()) {
    if (option.value != "N" && option.value != "SECONDS") continue;
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return c.name == option.name; }))
        << option.name << " has no row";
  }
}

// --explore makes its own calls, with its own time limit unless --timeout
// gives one; its seed goes from 0 to the largest a 32-bit long holds.
TEST(ParseOptions, ReadsExploreAndItsSeed) {
  const auto plain = devhost::parse_options({"x.dll", "--explore", "5"});
  ASSERT_EQ("", error_of(plain));
  EXPECT_EQ(5, plain->explore);
  EXPECT_EQ(DEVHOST_EXPLORE_SEED, plain->seed);
  EXPECT_EQ(DEVHOST_EXPLORE_TIMEOUT, plain->timeout);
  // Without --explore the limit is 10 seconds, so the shorter default above comes from --explore
  // alone.
  EXPECT_EQ(10, devhost::parse_options({"x.dll", "--list"})->timeout);
  // --timeout stands before --explore here, so the default that --explore brings must not
  // overwrite a limit already given.
  const auto given = devhost::parse_options({"x.dll", "--timeout", "4", "--explore", "5", "--complete", "o.calls"});
  ASSERT_EQ("", error_of(given));
  EXPECT_EQ(4, given->timeout);
  EXPECT_EQ("o.calls", given->complete.value_or(""));
  // The upper end is 2^31 - 1. The value one past it is written as text in the rows below, because
  // a 32-bit long could not hold it.
  for (const long seed : {0L, 2147483647L}) {
    const auto seeded = devhost::parse_options({"x.dll", "--explore", "1", "--seed", std::to_string(seed)});
    ASSERT_EQ("", error_of(seeded)) << seed;
    EXPECT_EQ(seed, seeded->seed);
  }
  // Most rows are made of valid options that clash or lack a partner: --explore excludes calls
  // given by hand, --seed means nothing without --explore, and --complete needs a source of calls.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"x.dll", "--explore", "1", "--seed", "-1"}, "--seed takes a whole number from 0 to 2147483647, not \"-1\""},
      {{"x.dll", "--explore", "1", "--seed", "2147483648"},
       "--seed takes a whole number from 0 to 2147483647, not \"2147483648\""},
      {{"x.dll", "--seed", "3", "--list"}, "--seed needs --explore"},
      {{"x.dll", "--explore", "1", "F(1)"}, "--explore makes its own calls: no --calls or CALL"},
      {{"x.dll", "--explore", "1", "--calls", "t.calls"}, "--explore makes its own calls: no --calls or CALL"},
      {{"x.dll", "--explore", "1", "--threads", "2"}, "--explore and --threads do not go together"},
      {{"x.dll", "--explore", "1", "--report", "json=r.json"}, "--explore and --report do not go together"},
      {{"x.dll", "--explore", "1", "--strict"}, "--explore and --strict do not go together"},
      {{"x.dll", "--complete", "o.calls", "F(1)"}, "--complete needs --calls FILE or --explore"},
  };
  for (const auto& [arguments, error] : refused) EXPECT_EQ(error, error_of(devhost::parse_options(arguments))) << error;
}

TEST(ParseOptions, HelpAndVersionNeedNothingElseAndEndTheReading) {
  using Task = devhost::Options::Task;
  // Reading stops at the first --help or --version: the unknown --frob and the bad value of
  // --bench after it are never reached, and of the two the first one wins. No extension is needed
  // either, whereas an ordinary run must name one.
  const std::pair<std::vector<std::string>, Task> cases[] = {
      {{"--help"}, Task::Help},
      {{"--version"}, Task::Version},
      {{"x.dll", "--help", "--frob"}, Task::Help},
      {{"--version", "--bench", "x"}, Task::Version},
      {{"--version", "--help"}, Task::Version},
      {{"x.dll", "--list"}, Task::Run},
  };
  for (const auto& [arguments, task] : cases) {
    const auto parsed = devhost::parse_options(arguments);
    ASSERT_EQ("", error_of(parsed)) << arguments.front();
    EXPECT_EQ(task, parsed->task) << arguments.front();
  }
}

TEST(HelpText, IsTheUsageAndALineForEachOption) {
  const std::string help = devhost::help_text();
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this line.
  EXPECT_EQ(0u, help.rfind("usage: devhost EXT.dll (--list | --calls FILE | CALL...) [OPTION...]\n", 0));
  // Each option is listed once, at the start of its line, followed by its help.
  for (const devhost::OptionSpec& option : devhost::option_table()) {
    // The newline and indent tie the match to the start of a line, and the closing space keeps an
    // option from matching a longer one that begins with the same letters.
    const std::string written =
        "\n  " + std::string(option.name) + (option.value.empty() ? "" : " " + std::string(option.value)) + " ";
    const std::size_t at = help.find(written);
    ASSERT_NE(std::string::npos, at) << option.name;
    EXPECT_EQ(std::string::npos, help.find(written, at + 1)) << option.name;
    // The match itself begins with a newline, so the search for the end of the line starts one
    // past it. The help is then compared with the last characters of that line, which leaves the
    // padding between the columns free.
    const std::size_t end = help.find('\n', at + 1);
    EXPECT_EQ(option.help, help.substr(end - option.help.size(), option.help.size())) << option.name;
  }
  EXPECT_EQ(0u, devhost::version_text().rfind("devhost ", 0));
  EXPECT_EQ('\n', devhost::version_text().back());
}

// The options the guide's table lists, as written there ("--calls FILE").
std::vector<std::string> options_in_guide() {
  // If the guide cannot be opened, no line is read and the list stays empty, which then shows as a
  // mismatch with the option table.
  std::ifstream guide(DEVHOST_GUIDE);
  std::string line;
  while (std::getline(guide, line) && line != "## Options") {
  }
  std::vector<std::string> listed;
  // Until the first option is found any line is passed over, so text may stand between the heading
  // and the table. After that, the first line that is neither empty nor a table row ends the
  // reading.
  while (std::getline(guide, line) && (line.empty() || line[0] == '|' || listed.empty())) {
    // The header row and the rule under it have no backtick after the bar and are skipped here.
    if (line.rfind("| `", 0) != 0) continue;
    // Position 3 is just past "| `", and the text runs to the closing backtick: "| `--calls FILE`
    // | ..." gives "--calls FILE".
    std::string written = line.substr(3, line.find('`', 3) - 3);
    // A bar inside a table cell is written with a backslash before it. Only the backslash is
    // erased, so "stdcall\|cdecl" becomes "stdcall|cdecl", as the option table has it.
    for (std::size_t bar; (bar = written.find("\\|")) != std::string::npos;) written.erase(bar, 1);
    listed.push_back(written);
  }
  return listed;
}

TEST(Guide, ListsExactlyTheOptionsOfTheTable) {
  std::vector<std::string> table;
  for (const devhost::OptionSpec& option : devhost::option_table()) {
    table.push_back(std::string(option.name) + (option.value.empty() ? "" : " " + std::string(option.value)));
  }
  std::vector<std::string> guide = options_in_guide();
  // Sorting leaves the guide free to list the options in its own order. As whole vectors are
  // compared, an option listed twice still fails.
  std::sort(table.begin(), table.end());
  std::sort(guide.begin(), guide.end());
  EXPECT_EQ(table, guide);
}

// The guide's section headed `heading`, up to the next heading of its level.
std::string guide_section(const std::string& heading) {
  std::ifstream file(DEVHOST_GUIDE);
  const std::string guide((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The newlines on both sides make the heading match only as a whole line, not as the start of a
  // longer heading or as part of a sentence.
  const std::size_t start = guide.find("\n" + heading + "\n");
  if (start == std::string::npos) return "";
  // Deeper headings such as "### " do not match and stay in the section. For the last section find
  // gives npos, and the oversized count makes substr run to the end of the guide.
  return guide.substr(start, guide.find("\n## ", start + 1) - start);
}

TEST(Guide, StatesTheLongestLineOfACallsFile) {
  std::string digits = std::to_string(devhost::kLongestLine);
  // Commas go in from the right, so the positions still to come are not shifted: 1048576 becomes
  // 1048,576 and then 1,048,576. The loop stops at three digits or fewer, so no comma is put in
  // front.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  EXPECT_NE(std::string::npos, guide_section("## Calls files").find("at most " + digits + " bytes"))
      << "the guide's calls files do not say \"at most " << digits << " bytes\"";
}

// A whole number as the guide writes it: "1,000" is 1000.
long written_number(std::string text) {
  // Every comma is removed, including one that follows the number in the sentence: "16," also
  // gives 16. stol throws if no digits are left, which gtest reports as a failure.
  text.erase(std::remove(text.begin(), text.end(), ','), text.end());
  return std::stol(text);
}

// Each option that takes a number states its range, "(N from LOW to HIGH",
// and devhost takes just that range: LOW and HIGH, not one past either.
TEST(Guide, StatesTheRangeOfEveryNumberOption) {
  const std::string options = guide_section("## Options");
  for (const devhost::OptionSpec& option : devhost::option_table()) {
    if (option.value != "N" && option.value != "SECONDS") continue;
    const std::string name(option.name);
    const std::size_t row = options.find("\n| `" + name + " ");
    ASSERT_NE(std::string::npos, row) << name;
    // The text is cut to the option's own row, so a range stated for another option cannot be
    // picked up by mistake.
    const std::string text = options.substr(row, options.find('\n', row + 1) - row);
    const std::string said = "(" + std::string(option.value) + " from ";
    const std::size_t from = text.find(said);
    ASSERT_NE(std::string::npos, from) << name << " states no range in the guide";
    const std::size_t to = text.find(" to ", from);
    ASSERT_NE(std::string::npos, to) << name;
    // `said` ends with a space, so LOW starts right after it, and the 4 is the length of " to ".
    // For "(N from 1 to 1,000" this gives 1 and 1000.
    const std::size_t low_at = from + said.size(), high_at = to + 4;
    const long low = written_number(text.substr(low_at, to - low_at));
    const long high = written_number(text.substr(high_at, text.find_first_not_of("0123456789,", high_at) - high_at));
    const auto parsed = [&name](long value) {
      return error_of(devhost::parse_options({"x.dll", "--list", name, std::to_string(value)}));
    };
    EXPECT_EQ("", parsed(low)) << name;
    EXPECT_EQ("", parsed(high)) << name;
    // Just past either end any refusal will do. The exact wording is checked for each option in
    // ReadsEachNumberOptionUpToBothBoundsAndNoFurther.
    EXPECT_NE("", parsed(low - 1)) << name;
    EXPECT_NE("", parsed(high + 1)) << name;
  }
}

// The defaults the guide's table states, as devhost reads a command line
// that gives none of the options.
TEST(Guide, StatesTheDefaultsOfTheOptions) {
  const std::string options = guide_section("## Options");
  const auto parsed = devhost::parse_options({"x.dll", "--list"});
  ASSERT_EQ("", error_of(parsed));
  // Each row pairs a piece of the guide's text with a check that devhost behaves that way. The two
  // are matched by hand, so a changed default needs both the text and the check beside it changed.
  const std::pair<std::string, bool> cases[] = {
      {"`--convention stdcall\\|cdecl` | the calling convention of the stand-in (default stdcall)",
       parsed->convention == "stdcall"},
      {"`--stack-align 4\\|16` | call the extension on a stack aligned to 16 bytes (default)", parsed->misalign == 0},
      {"default 10) |", parsed->timeout == 10},
      {"an explored call may run 1 s unless `--timeout` says",
       devhost::parse_options({"x.dll", "--explore", "1"})->timeout == 1},
  };
  for (const auto& [said, held] : cases) {
    EXPECT_NE(std::string::npos, options.find(said)) << said;
    EXPECT_TRUE(held) << said;
  }
}

// Each named state of --fpu is the x87 control word and MXCSR the guide gives it.
TEST(Guide, StatesTheFloatingPointStatesOfFpu) {
  const std::string options = guide_section("## Options");
  // Group 1 is the state's name, 2 the x87 control word and 4 the MXCSR. Group 3 wraps the
  // optional part, so group 4 is unmatched where the guide gives no MXCSR, and that comparison is
  // skipped.
  const std::regex named("`(\\w+)` \\(x87 0x([0-9a-f]{4})(, MXCSR 0x([0-9a-f]{4}))?");
  std::size_t states = 0;
  // The iterator refers to both the section's text and the regex, so both are named variables that
  // outlive the loop.
  for (std::sregex_iterator it(options.begin(), options.end(), named), end; it != end; ++it, ++states) {
    const std::smatch& said = *it;
    const auto state = devhost::parse_fpu(said[1].str());
    ASSERT_EQ("", error_of(state)) << said[1];
    EXPECT_EQ(std::stoul(said[2].str(), nullptr, 16), state->x87_control) << said[1];
    if (said[4].matched) {
      EXPECT_EQ(std::stoul(said[4].str(), nullptr, 16), state->mxcsr) << said[1];
    }
  }
  // Without this count, a guide whose wording no longer fits the pattern would give no matches,
  // and the test would pass without checking anything.
  EXPECT_EQ(3u, states);
}

TEST(QuoteInput, KeepsUtf8AndEscapesWhatWouldBreakTheLine) {
  EXPECT_EQ("\"日本/ä\"", devhost::quote_input("日本/ä"));
  // Carriage return, newline, escape and delete are each shown as \xNN, so the quoted text stays
  // on one line and cannot steer the terminal.
  EXPECT_EQ("\"a\\x0d\\x0ab\\x1b\\x7f\"", devhost::quote_input("a\r\nb\x1b\x7f"));
  // A lone lead byte, an overlong form and a surrogate are not UTF-8.
  EXPECT_EQ("\"\\xc3 \\xc0\\xaf \\xed\\xa0\\x80\"", devhost::quote_input("\xc3 \xc0\xaf \xed\xa0\x80"));
}

// The last code point, U+10FFFF, is kept. Past it, a well-formed four-byte
// shape with the lead byte F4 (U+110000) is not UTF-8, nor is any sequence
// led by F5 to F7, which could only spell more.
TEST(QuoteInput, EndsUtf8AtU10FFFF) {
  // The first two rows are the ends of the four-byte range: F0 90 80 80 is U+10000 and F4 8F BF BF
  // is U+10FFFF. When a sequence is refused, each of its bytes is escaped, not the lead byte
  // alone. printable() adds no quotes, unlike quote_input().
  const std::pair<const char*, const char*> cases[] = {
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xf4\xbf\xbf\xbf", "\\xf4\\xbf\\xbf\\xbf"},
      {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80"},
      {"\xf7\xbf\xbf\xbf", "\\xf7\\xbf\\xbf\\xbf"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(shown, devhost::printable(text)) << shown;
}

// devhost's standard output: what each write was handed, or a sink that fails.
std::vector<std::string> written;
bool record_write(const char* data, std::size_t size) {
  written.emplace_back(data, size);
  return true;
}
bool failing_write(const char*, std::size_t) { return false; }

// Lines wait in the buffer until it would overflow or is flushed, and go out
// in order: a text too large for it goes straight out, after what waited.
TEST(OutputBuffer, WritesInLargePiecesInOrder) {
  written.clear();
  static devhost::OutputBuffer buffer(record_write);
  buffer.add("a = 1\n");
  buffer.add("b = 2\n");
  EXPECT_TRUE(written.empty());
  // The two short lines are 6 bytes each, so this text fills the buffer to exactly kSize. Nothing
  // may go out yet: only a text that no longer fits causes a write.
  const std::string most(devhost::OutputBuffer::kSize - 12, 'x');
  buffer.add(most);
  EXPECT_TRUE(written.empty());
  // One byte more does not fit. All that waited goes out as a single write, and "c" itself stays
  // behind in the buffer.
  buffer.add("c");
  ASSERT_EQ(1u, written.size());
  EXPECT_EQ("a = 1\nb = 2\n" + most, written[0]);
  const std::string huge(devhost::OutputBuffer::kSize, 'y');
  // A text of exactly kSize does not fit behind the waiting "c". This makes two writes, first "c"
  // and then the text itself, without a flush, which brings the count from 1 to 3.
  buffer.add(huge);
  ASSERT_EQ(3u, written.size());
  EXPECT_EQ("c", written[1]);
  EXPECT_EQ(huge, written[2]);
  EXPECT_TRUE(buffer.flush());
  EXPECT_EQ(3u, written.size());  // nothing waited
  buffer.add_printable("d\te\xc3\xa9\x80");
  EXPECT_TRUE(buffer.flush());
  ASSERT_EQ(4u, written.size());
  EXPECT_EQ(devhost::printable("d\te\xc3\xa9\x80"), written[3]);
}

// add_printable shows a text as printable() does, piece by piece.
TEST(OutputBuffer, AddsTextAsPrintableShowsIt) {
  const char* const cases[] = {"", "plain", "\x01", "tab\tend", "\xc3\xa9\xe2\x82", "a\r\nb\x1b\x7f", "\x80\x80"};
  for (const char* text : cases) {
    written.clear();
    // Being static, the buffer is made once and serves every row, so a flush must leave nothing
    // behind that would show in the next row's output.
    static devhost::OutputBuffer buffer(record_write);
    buffer.add_printable(text);
    EXPECT_TRUE(buffer.flush());
    // For the empty text nothing waits, so the flush makes no write and there is no first element
    // to read. The other rows are short enough to arrive in a single write.
    EXPECT_EQ(devhost::printable(text), written.empty() ? std::string() : written[0]) << devhost::printable(text);
  }
}

// A failed write is remembered: every later flush says so.
TEST(OutputBuffer, FlushTellsOfAFailedWrite) {
  static devhost::OutputBuffer buffer(failing_write);
  // The text only waits here, so the first flush makes the failing write. The second has nothing
  // new to write and must still return false.
  buffer.add("lost\n");
  EXPECT_FALSE(buffer.flush());
  EXPECT_FALSE(buffer.flush());
}

}  // namespace

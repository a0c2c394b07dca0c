// What a user gives devhost: options, calls and calls files, each refused
// with one line that shows what was typed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "devhost/calls_file.h"
#include "devhost/options.h"
#include "devhost/prepare.h"
#include "devhost/print.h"

namespace {

template <typename T>
std::string error_of(const devhost::Result<T>& result) {
  return result ? "" : result.error();
}

std::vector<devhost::Function> timefuncs_functions() {
  std::vector<devhost::Function> functions;
  for (const char* text : {"String FormatasTime(Numeric V)", "Numeric DateDiff(Date V1, Date V2)"}) {
    functions.push_back({text, devhost::parse_declaration(text).value(), 0x1000, "", 1});
  }
  return functions;
}

TEST(PrepareCall, QueuesEachArgumentAsTheHostHoldsIt) {
  const auto functions = timefuncs_functions();
  const auto format = devhost::prepare_call(" FormatasTime( -3661 ) ", functions, "t.dll registers");
  ASSERT_EQ("", error_of(format));
  EXPECT_EQ(0u, format.value().function_index);
  EXPECT_EQ(-3661, format.value().arguments.at(0).numeric);

  const auto diff = devhost::prepare_call("DateDiff(null, 1970-01-02T00:00:01)", functions, "t.dll registers");
  ASSERT_EQ("", error_of(diff));
  const auto& arguments = diff.value().arguments;
  EXPECT_EQ(0u, arguments.at(0).first);
  EXPECT_EQ(1u, arguments.at(1).first);
  EXPECT_EQ(86401u, arguments.at(1).second);
}

TEST(PrepareCall, RefusesWithOneLineShowingWhatWasTyped) {
  struct Case {
    const char* call;
    const char* error;
  };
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
  for (const Case& c : cases) EXPECT_EQ(c.error, error_of(devhost::prepare_call(c.call, functions, "t.dll registers")));
}

TEST(ReadCalls, SkipsBlanksAndCommentsAndSplitsExpectations) {
  const std::string long_call = "FormatasTime(" + std::string(40000, ' ') + "1)";
  const auto parsed = devhost::read_calls(
      "\xef\xbb\xbf# timefuncs\r\nFormatasTime(3725) = \"1:02:05\"\r\n\n   \nDateDiff(null, null)\n"
      "  # indented comment\n" + long_call + "=\"0:00:01\"");
  ASSERT_EQ("", error_of(parsed));
  using Line = std::tuple<std::size_t, std::string, std::optional<std::string>>;
  std::vector<Line> lines;
  for (const devhost::CallLine& line : parsed.value()) lines.emplace_back(line.line, line.call, line.expected);
  EXPECT_EQ((std::vector<Line>{{2, "FormatasTime(3725)", "\"1:02:05\""},
                               {5, "DateDiff(null, null)", std::nullopt},
                               {7, long_call, "\"0:00:01\""}}),
            lines);
}

TEST(ReadCalls, RefusesAnExpectationWithoutCallOrResult) {
  EXPECT_EQ("2: no result after \"=\"; write CALL = EXPECTED", error_of(devhost::read_calls("\nNoOp() =\n")));
  EXPECT_EQ("1: no call before \"=\"; write CALL = EXPECTED", error_of(devhost::read_calls(" = 0")));
}

TEST(ParseOptions, ReadsEveryOption) {
  const auto parsed = devhost::parse_options({"x.dll", "--trace", "--calls", "-", "--convention", "cdecl",
                                              "--stack-align", "4", "--init", "2", "--threads", "3", "--reload", "4",
                                              "--bench", "5", "F(1)"});
  ASSERT_EQ("", error_of(parsed));
  const auto& options = parsed.value();
  EXPECT_EQ("x.dll", options.extension);
  EXPECT_TRUE(options.trace);
  EXPECT_EQ("-", options.calls_file.value_or(""));
  EXPECT_EQ("cdecl", options.convention);
  EXPECT_EQ(4u, options.misalign);
  EXPECT_EQ(2, options.init);
  EXPECT_EQ(3, options.threads);
  EXPECT_EQ(4, options.reload);
  EXPECT_EQ(5, options.bench);
  EXPECT_EQ(std::vector<std::string>{"F(1)"}, options.calls);
}

TEST(ParseOptions, KeepsEveryExtensionToLoadBesideTheFirst) {
  const auto parsed = devhost::parse_options({"x.dll", "--also", "y.dll", "F(1)", "--also", "z.dll"});
  ASSERT_EQ("", error_of(parsed));
  const auto& options = parsed.value();
  EXPECT_EQ("x.dll", options.extension);
  EXPECT_EQ((std::vector<std::string>{"y.dll", "z.dll"}), options.also);
  EXPECT_EQ(std::vector<std::string>{"F(1)"}, options.calls);
}

TEST(ParseOptions, RefusesWithOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::string usage =
      "usage: devhost EXT.dll (--list | --calls FILE | CALL...) [OPTION...]; --help lists the options";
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
      {{"x.dll", "--convention", "pascal", "--list"}, "--convention is stdcall or cdecl, not \"pascal\""},
      {{"x.dll", "--stack-align", "8", "--list"}, "--stack-align is 4 or 16, not \"8\""},
      {{"x.dll", "--calls", "a", "--calls", "b"}, "--calls is given once"},
      {{"x.dll", "--also", "y.dll", "--reload", "2", "F(1)"}, "--also and --reload do not go together"},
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
      EXPECT_EQ(name + " needs a value", error_of(devhost::parse_options({"x.dll", "--list", name}))) << name;
    }
  }
}

TEST(ParseOptions, HelpAndVersionNeedNothingElseAndEndTheReading) {
  using Task = devhost::Options::Task;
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
  EXPECT_EQ(0u, help.rfind("usage: devhost EXT.dll (--list | --calls FILE | CALL...) [OPTION...]\n", 0));
  // Each option is listed once, at the start of its line, followed by its help.
  for (const devhost::OptionSpec& option : devhost::option_table()) {
    const std::string written =
        "\n  " + std::string(option.name) + (option.value.empty() ? "" : " " + std::string(option.value)) + " ";
    const std::size_t at = help.find(written);
    ASSERT_NE(std::string::npos, at) << option.name;
    EXPECT_EQ(std::string::npos, help.find(written, at + 1)) << option.name;
    const std::size_t end = help.find('\n', at + 1);
    EXPECT_EQ(option.help, help.substr(end - option.help.size(), option.help.size())) << option.name;
  }
  EXPECT_EQ(0u, devhost::version_text().rfind("devhost ", 0));
  EXPECT_EQ('\n', devhost::version_text().back());
}

// The options the guide's table lists, as written there ("--calls FILE").
std::vector<std::string> options_in_guide() {
  std::ifstream guide(DEVHOST_GUIDE);
  std::string line;
  while (std::getline(guide, line) && line != "## Options") {
  }
  std::vector<std::string> listed;
  while (std::getline(guide, line) && (line.empty() || line[0] == '|' || listed.empty())) {
    if (line.rfind("| `", 0) != 0) continue;
    std::string written = line.substr(3, line.find('`', 3) - 3);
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
  std::sort(table.begin(), table.end());
  std::sort(guide.begin(), guide.end());
  EXPECT_EQ(table, guide);
}

TEST(QuoteInput, KeepsUtf8AndEscapesWhatWouldBreakTheLine) {
  EXPECT_EQ("\"日本/ä\"", devhost::quote_input("日本/ä"));
  EXPECT_EQ("\"a\\x0d\\x0ab\\x1b\\x7f\"", devhost::quote_input("a\r\nb\x1b\x7f"));
  // A lone lead byte, an overlong form and a surrogate are not UTF-8.
  EXPECT_EQ("\"\\xc3 \\xc0\\xaf \\xed\\xa0\\x80\"", devhost::quote_input("\xc3 \xc0\xaf \xed\xa0\x80"));
}

// The last code point, U+10FFFF, is kept. Past it, a well-formed four-byte
// shape with the lead byte F4 (U+110000) is not UTF-8, nor is any sequence
// led by F5 to F7, which could only spell more.
TEST(QuoteInput, EndsUtf8AtU10FFFF) {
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

}  // namespace

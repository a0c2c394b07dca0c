// What a user gives devhost: options, calls and calls files, each refused
// with one line that shows what was typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devhost/calls_file.h"
#include "devhost/options.h"
#include "devhost/prepare.h"

namespace {

template <typename T>
std::string error_of(const devhost::Parsed<T>& parsed) {
  const auto* error = std::get_if<std::string>(&parsed);
  return error ? *error : "";
}

std::vector<devhost::Function> timefuncs_functions() {
  std::vector<devhost::Function> functions;
  for (const char* text : {"String FormatasTime(Numeric V)", "Numeric DateDiff(Date V1, Date V2)"}) {
    functions.push_back({text, std::get<devhost::Declaration>(devhost::parse_declaration(text)), 0x1000, "", 1});
  }
  return functions;
}

TEST(PrepareCall, QueuesEachArgumentAsTheHostHoldsIt) {
  const auto functions = timefuncs_functions();
  const auto format = devhost::prepare_call(" FormatasTime( -3661 ) ", functions, "t.dll registers");
  ASSERT_EQ("", error_of(format));
  EXPECT_EQ(0u, std::get<devhost::Prepared>(format).function_index);
  EXPECT_EQ(-3661, std::get<devhost::Prepared>(format).arguments.at(0).numeric);

  const auto diff = devhost::prepare_call("DateDiff(null, 1970-01-02T00:00:01)", functions, "t.dll registers");
  ASSERT_EQ("", error_of(diff));
  const auto& arguments = std::get<devhost::Prepared>(diff).arguments;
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
  const auto parsed = devhost::read_calls(
      "\xef\xbb\xbf# timefuncs\r\nFormatasTime(3725) = \"1:02:05\"\r\n\n   \nDateDiff(null, null)\n"
      "  # indented comment\nFormatasTime(" + std::string(40000, ' ') + "1)=\"0:00:01\"");
  ASSERT_EQ("", error_of(parsed));
  const auto& lines = std::get<std::vector<devhost::CallLine>>(parsed);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(2u, lines[0].line);
  EXPECT_EQ("FormatasTime(3725)", lines[0].call);
  EXPECT_EQ("\"1:02:05\"", lines[0].expected.value_or("none"));
  EXPECT_EQ(5u, lines[1].line);
  EXPECT_FALSE(lines[1].expected.has_value());
  EXPECT_EQ(7u, lines[2].line);
  EXPECT_EQ(40015u, lines[2].call.size());
  EXPECT_EQ("\"0:00:01\"", lines[2].expected.value_or("none"));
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
  const auto& options = std::get<devhost::Options>(parsed);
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
  const auto& options = std::get<devhost::Options>(parsed);
  EXPECT_EQ("x.dll", options.extension);
  EXPECT_EQ((std::vector<std::string>{"y.dll", "z.dll"}), options.also);
  EXPECT_EQ(std::vector<std::string>{"F(1)"}, options.calls);
}

TEST(ParseOptions, RefusesWithOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"x.dll"}, devhost::kUsage},
      {{}, devhost::kUsage},
      {{"x.dll", "--frob"}, std::string("unknown option --frob; ") + devhost::kUsage},
      {{"x.dll", "--list", "--init"}, "--init needs a value"},
      {{"x.dll", "--list", "--init", "17"}, "--init takes a whole number from 1 to 16, not \"17\""},
      {{"x.dll", "--list", "--threads", "2\n"}, "--threads takes a whole number from 1 to 64, not \"2\\x0a\""},
      {{"x.dll", "--convention", "pascal", "--list"}, "--convention is stdcall or cdecl, not \"pascal\""},
      {{"x.dll", "--stack-align", "8", "--list"}, "--stack-align is 4 or 16, not \"8\""},
      {{"x.dll", "--calls", "a", "--calls", "b"}, "--calls is given once"},
      {{"x.dll", "--also", "y.dll", "--reload", "2", "F(1)"}, "--also and --reload do not go together"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, error_of(devhost::parse_options(c.arguments)));
}

TEST(QuoteInput, KeepsUtf8AndEscapesWhatWouldBreakTheLine) {
  EXPECT_EQ("\"日本/ä\"", devhost::quote_input("日本/ä"));
  EXPECT_EQ("\"a\\x0d\\x0ab\\x1b\\x7f\"", devhost::quote_input("a\r\nb\x1b\x7f"));
  // A lone lead byte, an overlong form and a surrogate are not UTF-8.
  EXPECT_EQ("\"\\xc3 \\xc0\\xaf \\xed\\xa0\\x80\"", devhost::quote_input("\xc3 \xc0\xaf \xed\xa0\x80"));
}

}  // namespace

/*
 * Feeds texts to the parsers of declarations, calls, numbers, dates and epochs, and checks both
 * the values they give and the exact wording of their errors. The writers are checked against
 * fixed texts, and write_instant also by reading its output back with parse_date. error_of turns a
 * success into an empty text, so comparing with "" comes before a result's value is used. The
 * tests that need an epoch other than the default get it through parse_epoch, so a fault there
 * shows up in them too.
 */
#include "devhost/parse.h"

#include "devhost/literals.h"
#include "devhost/print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using devhost::Type;

template <typename T>
std::string error_of(const devhost::Result<T>& result) {
  // Comparing this with "" rather than testing the result for truth makes a failed assertion print
  // the parser's own message.
  return result ? "" : result.error();
}

TEST(ParseDeclaration, ReadsWellFormedTexts) {
  struct Case {
    const char* text;
    Type result;
    const char* name;
    std::vector<Type> arguments;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"String FormatasTime(Numeric V)", Type::String, "FormatasTime", {Type::Numeric}, {"V"}},
      {"Numeric DateDiff(Date V1, Date V2)", Type::Numeric, "DateDiff", {Type::Date, Type::Date}, {"V1", "V2"}},
      {"Numeric NoOp()", Type::Numeric, "NoOp", {}, {}},
      {"Date _d2(String s, Numeric n, Date d)", Type::Date, "_d2", {Type::String, Type::Numeric, Type::Date},
       {"s", "n", "d"}},
  };
  for (const Case& c : cases) {
    const auto parsed = devhost::parse_declaration(c.text);
    // ASSERT leaves the test here on a refusal, because the lines below read a value that a failed
    // result does not have.
    ASSERT_EQ("", error_of(parsed)) << c.text;
    const auto& declaration = parsed.value();
    EXPECT_EQ(c.result, declaration.result) << c.text;
    EXPECT_EQ(c.name, declaration.name) << c.text;
    EXPECT_EQ(c.arguments, declaration.arguments) << c.text;
    EXPECT_EQ(c.names, declaration.argument_names) << c.text;
  }
}

// Columns count from 1. In the first text "Numeric" fills columns 1 to 7 and the allowed space is
// column 8, so the second space is the fault at column 9. A text that ends too soon is faulted one
// past its last character: "String" has six, so the column is 7.
TEST(ParseDeclaration, NamesTheFirstFaultAndItsColumn) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"Numeric  DateDiff(Date V1,Date V2)",
       "expected a single space after the result type at column 9, found \" \""},
      {"Numeric DateDiff(Date V1,Date V2)", "expected one space after the comma at column 26, found \"D\""},
      {"Numeric DateDiff(Date V1,  Date V2)", "expected a single space after the comma at column 27, found \" \""},
      {"Numeric DateDiff(Date V1 , Date V2)",
       "expected \", \" or \")\" after an argument at column 25, found \" \""},
      {"Numeric DateDiff(Date V1, Date V2) ", "expected nothing after \")\" at column 35, found \" \""},
      {"Numeric DateDiff(Date V1, Date V2", "expected \", \" or \")\" after an argument at column 34, found the end of the text"},
      {"String FormatasTime (Numeric V)",
       "expected \"(\" right after the function name at column 20, found \" \""},
      {"String FormatasTime( Numeric V)", "expected an argument type at column 21, found \" \""},
      {"String FormatasTime(Numeric)", "expected one space after the argument type at column 28, found \")\""},
      {"String FormatasTime(Numeric V1V)x", "expected nothing after \")\" at column 33, found \"x\""},
      {"string FormatasTime(Numeric V)",
       "unknown type \"string\" at column 1; the types are String, Numeric and Date"},
      {"String FormatasTime(Integer V)",
       "unknown type \"Integer\" at column 21; the types are String, Numeric and Date"},
      {"String 2Fast(Numeric V)", "expected the function name at column 8, found \"2\""},
      {"String", "expected one space after the result type at column 7, found the end of the text"},
      {"", "expected a result type at column 1, found the end of the text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error, error_of(devhost::parse_declaration(c.text))) << c.text;
  }
}

// A comma inside brackets belongs to its argument, so date(1, 2) stays whole. Blanks around the
// call and around an argument are dropped, and brackets holding only a blank mean no arguments
// rather than one empty one.
TEST(ParseCall, SplitsArgumentsAtTopLevelCommas) {
  struct Case {
    const char* text;
    const char* name;
    std::vector<std::string_view> arguments;
  };
  const Case cases[] = {
      {"FormatasTime(3725)", "FormatasTime", {"3725"}},
      {"DateDiff(2026-01-01, 2026-01-02T12:00:00)", "DateDiff", {"2026-01-01", "2026-01-02T12:00:00"}},
      {"DateDiff(date(1, 2),null)", "DateDiff", {"date(1, 2)", "null"}},
      {"  NoOp( )  ", "NoOp", {}},
  };
  // One Call for every text, as for a calls file's lines.
  devhost::Call call;
  // Because call is reused, each parse must drop what the one before left in it: NoOp follows a
  // call with two arguments and must still come out with none.
  for (const Case& c : cases) {
    ASSERT_EQ("", error_of(devhost::parse_call(c.text, call))) << c.text;
    EXPECT_EQ(c.name, call.name);
    EXPECT_EQ(c.arguments, call.arguments);
  }
}

TEST(ParseCall, RefusesWhatIsNotACall) {
  devhost::Call call;
  // Ending in ")" is not enough: "F(1))" closes a bracket too many and "F(date(1,2)" one too few.
  // The name must begin with something other than a digit and touch its bracket, so "1F(2)" and "F
  // (1)" are refused as well.
  for (const char* text : {"FormatasTime", "FormatasTime(1", "(1)", "F(1))", "F)1(", "F(date(1,2)", "1F(2)", "F (1)", ""}) {
    EXPECT_EQ("\"" + std::string(text) + "\" is not a call: write Name(argument, ...)",
              error_of(devhost::parse_call(text, call)))
        << text;
  }
  // An empty argument gets its own message, numbered from 1, since the text is otherwise shaped
  // like a call.
  EXPECT_EQ("argument 2 of \"F(1,)\" is empty", error_of(devhost::parse_call("F(1,)", call)));
  EXPECT_EQ("argument 1 of \"F( , 1)\" is empty", error_of(devhost::parse_call("F( , 1)", call)));
}

TEST(Trim, TakesTheBlanksOffBothEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {" \t F(1) \t", "F(1)"}, {"a b", "a b"}, {" \t ", ""}, {"", ""}, {"\rF(1)\n", "\rF(1)\n"}};
  // By default only spaces and tabs are taken off, so the carriage return and newline in the last
  // case stay.
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimmed, devhost::trim(text)) << text;
  // The second parameter is a set of characters, not a suffix: the newline, the carriage return
  // and the full stop go one after another until a letter stops it.
  EXPECT_EQ("Module not found", devhost::trim("Module not found.\r\n", ". \r\n"));
}

TEST(ParseNumeric, TakesWholeNumbersWithinInt32) {
  // The smallest value is written as a subtraction because 2147483648 does not itself fit in 32
  // signed bits. Leading zeros do not make a number octal, so "007" is 7.
  const std::pair<const char*, std::int32_t> good[] = {
      {"0", 0}, {"-1", -1}, {"007", 7}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
  for (const auto& [text, value] : good) {
    const auto parsed = devhost::parse_numeric(text);
    ASSERT_EQ("", error_of(parsed)) << text;
    EXPECT_EQ(value, parsed.value());
  }
  // No plus sign, blank, fraction, exponent or hexadecimal prefix is accepted, and the whole text
  // must be used up, so "1-" fails too.
  for (const char* text : {"", "-", "3.5", "1e3", "+1", " 1", "0x10", "--1", "1-"}) {
    EXPECT_EQ("Numeric \"" + std::string(text) + "\" is not a whole number", error_of(devhost::parse_numeric(text)));
  }
  // The first two are one past either end. The third is beyond even 64 bits and must still be
  // reported as out of range, not as malformed.
  for (const char* text : {"2147483648", "-2147483649", "99999999999999999999"}) {
    EXPECT_EQ("Numeric \"" + std::string(text) + "\" is outside -2147483648 to 2147483647",
              error_of(devhost::parse_numeric(text)));
  }
}

// The first word is 1 for a written date and 0 for null, while date(F,S) sets both words as given.
// For 2026-01-02T12:00:00 the second word is the midnight that opens 2026, 1767225600, plus 86400
// for one day and 43200 for twelve hours.
TEST(ParseDate, GivesSecondsSince1970AsTheSecondWord) {
  struct Case {
    const char* text;
    std::uint32_t first, second;
  };
  const Case cases[] = {
      {"1970-01-01", 1, 0},
      {"1970-01-01T00:00:01", 1, 1},
      {"2026-01-01", 1, 1767225600},
      {"2026-01-02T12:00:00", 1, 1767225600 + 86400 + 43200},
      {"2000-02-29T12:00:00", 1, 951782400 + 43200},
      {"2106-02-07T06:28:15", 1, 4294967295u},
      {"null", 0, 0},
      {"date(0,5)", 0, 5},
      {"date( 7 , 4294967295 )", 7, 4294967295u},
  };
  for (const Case& c : cases) {
    // The empty braces give the default epoch, which these cases require to be 1970-01-01.
    const auto parsed = devhost::parse_date(c.text, {});
    ASSERT_EQ("", error_of(parsed)) << c.text;
    EXPECT_EQ(c.first, parsed->first) << c.text;
    EXPECT_EQ(c.second, parsed->second) << c.text;
  }
}

// Which reason applies depends on how far the text gets: its shape first, then whether the day and
// time exist, then the range. 9999-12-31 is a real date and so fails only on range, while
// 2100-02-29 does not exist because 2100 is not a leap year. A text that opens with date( is told
// about the two words instead of the general shape.
TEST(ParseDate, RefusesWithTheReason) {
  const std::string shape = " is not a date: write YYYY-MM-DD, YYYY-MM-DDTHH:MM:SS, null or date(F,S)";
  const std::string missing = " does not exist";
  const std::string range = " is outside 1970-01-01T00:00:00 to 2106-02-07T06:28:15";
  const std::string words = ": date(F,S) takes two whole numbers from 0 to 4294967295";
  // The pairs hold references to the strings above, which must therefore outlive this table.
  const std::pair<const char*, const std::string&> cases[] = {
      {"2026-02-29", missing},          {"2100-02-29", missing},          {"2026-13-01", missing},
      {"2026-00-10", missing},          {"2026-01-32", missing},          {"2026-04-31", missing},
      {"2026-01-01T24:00:00", missing}, {"2026-01-01T23:60:00", missing}, {"2026-01-01T23:59:60", missing},
      {"1969-12-31T23:59:59", range},   {"2106-02-07T06:28:16", range},   {"9999-12-31", range},
      {"2026-01-01 12:00:00", shape},   {"26-01-01", shape},              {"2026-1-01", shape},
      {"NULL", shape},                  {"", shape},                      {"3725", shape},
      {"date(1)", words},               {"date(1,4294967296)", words},    {"date(-1,0)", words},
      {"date(,1)", words},              {"date(1,2,3)", words},
  };
  for (const auto& [text, reason] : cases) {
    EXPECT_EQ("Date \"" + std::string(text) + "\"" + reason, error_of(devhost::parse_date(text, {})));
  }
}

// --date-epoch's instant in seconds since 1970, or 0 for one it refuses.
std::int64_t epoch_of(const char* text) {
  const auto epoch = devhost::parse_epoch(text);
  // The 0 returned for a refusal is also the true answer for 1970-01-01, so this expectation is
  // what tells the two apart. It does not stop the calling test.
  EXPECT_EQ("", error_of(epoch)) << text;
  return epoch ? epoch->since_1970 : 0;
}

TEST(ParseEpoch, ReadsAnInstantAsSecondsSince1970) {
  // Instants before 1970 are negative: 1601-01-01 lies 134774 days earlier, and 134774 * 86400 is
  // 11644473600. The last case needs more than 32 bits.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"1970-01-01", 0},
      {"1970-01-01T00:00:01", 1},
      {"1969-12-31T23:59:59", -1},
      {"1601-01-01", -11644473600},
      {"1899-12-30", -2209161600},
      {"2001-01-01T00:00:00", 978307200},
      {"0000-01-01", -62167219200},
      {"9999-12-31T23:59:59", 253402300799},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(seconds, epoch_of(text)) << text;
  const std::string shape = "takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS, not ";
  const std::string missing = "takes a date that exists, not ";
  // An epoch must be a real instant, so null and date(F,S), which parse_date accepts, are refused
  // here.
  const std::pair<const char*, const std::string&> refused[] = {
      {"2026-02-29", missing}, {"1900-02-29", missing}, {"2026-01-01T24:00:00", missing},
      {"1601-1-1", shape},     {"null", shape},         {"date(1,0)", shape},
      {"", shape},             {"1601-01-01 00:00:00", shape},
  };
  for (const auto& [text, reason] : refused) {
    EXPECT_EQ(reason + "\"" + text + "\"", error_of(devhost::parse_epoch(text)));
  }
}

// Under each epoch a literal's second word counts from it: the epoch itself
// is 0 and the last second the word holds is 4294967295; a second either
// side of them is refused, naming the range.
TEST(ParseDate, CountsTheSecondWordFromTheEpoch) {
  struct Case {
    const char* epoch;
    const char* first;  // second word 0
    const char* last;   // second word 4294967295
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"1970-01-01", "1970-01-01T00:00:00", "2106-02-07T06:28:15", "1969-12-31T23:59:59", "2106-02-07T06:28:16"},
      {"1601-01-01", "1601-01-01", "1737-02-07T06:28:15", "1600-12-31T23:59:59", "1737-02-07T06:28:16"},
      {"1899-12-30", "1899-12-30", "2036-02-05T06:28:15", "1899-12-29T23:59:59", "2036-02-05T06:28:16"},
      {"2001-01-01T00:00:00", "2001-01-01", "2137-02-07T06:28:15", "2000-12-31T23:59:59", "2137-02-07T06:28:16"},
      {"2026-12-24T20:13:17", "2026-12-24T20:13:17", "2163-01-31T02:41:32", "2026-12-24T20:13:16",
       "2163-01-31T02:41:33"},
      {"0000-01-01", "0000-01-01", "0136-02-07T06:28:15", "", "0136-02-07T06:28:16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epoch);
    const devhost::DateEpoch epoch{epoch_of(c.epoch)};
    // 4294967295 seconds are 49710 days and 06:28:15, which is why each epoch at midnight has its
    // last instant at that time of day. From 20:13:17 the sum passes midnight and gives 02:41:32.
    for (const auto& [literal, second] : {std::pair{c.first, 0u}, std::pair{c.last, 4294967295u}}) {
      const auto parsed = devhost::parse_date(literal, epoch);
      ASSERT_EQ("", error_of(parsed)) << literal;
      EXPECT_EQ(1u, parsed->first) << literal;
      EXPECT_EQ(second, parsed->second) << literal;
    }
    char first[devhost::kInstantRoom], last[devhost::kInstantRoom];
    devhost::write_instant(epoch, 0, first);
    devhost::write_instant(epoch, 4294967295u, last);
    const std::string range = std::string(" is outside ") + first + " to " + last;
    // The expected range is made with write_instant itself, so its end is checked against the
    // table as well. The start is not compared as text, because some rows give it as a bare date.
    EXPECT_EQ(c.last, std::string(last));
    for (const char* literal : {c.before, c.after}) {
      if (*literal == '\0') continue;  // no literal lies before year 0000
      EXPECT_EQ("Date \"" + std::string(literal) + "\"" + range, error_of(devhost::parse_date(literal, epoch)));
    }
    // Raw words and a missing date are what they say under any epoch.
    const auto raw = devhost::parse_date("date(1,5)", epoch);
    ASSERT_EQ("", error_of(raw));
    EXPECT_EQ(5u, raw->second);
    const auto missing = devhost::parse_date("null", epoch);
    ASSERT_EQ("", error_of(missing));
    EXPECT_EQ(0u, missing->first);
  }
}

TEST(WriteInstant, WritesTheSecondWordOnItsEpoch) {
  struct Case {
    const char* epoch;
    std::uint32_t second;
    const char* text;
  };
  const Case cases[] = {
      {"1970-01-01", 0, "1970-01-01T00:00:00"},
      {"1970-01-01", 129600, "1970-01-02T12:00:00"},
      {"1970-01-01", 951782400 + 43200, "2000-02-29T12:00:00"},
      {"1970-01-01", 4294967295u, "2106-02-07T06:28:15"},
      {"1601-01-01", 86400, "1601-01-02T00:00:00"},
      {"1601-01-01", 4294967295u, "1737-02-07T06:28:15"},
      {"1969-12-31T23:59:59", 0, "1969-12-31T23:59:59"},
      {"1969-12-31T23:59:59", 1, "1970-01-01T00:00:00"},
      {"0000-01-01", 0, "0000-01-01T00:00:00"},
      {"0000-01-01", 86400 * 59, "0000-02-29T00:00:00"},
      // Past 9999 the year takes a fifth digit: no literal reaches it, but raw words may.
      {"9999-12-31T23:59:59", 0, "9999-12-31T23:59:59"},
      {"9999-12-31T23:59:59", 1, "10000-01-01T00:00:00"},
      {"9999-12-31T23:59:59", 4294967295u, "10136-02-07T06:28:14"},
  };
  for (const Case& c : cases) {
    // The longest text here has a five-digit year and is 20 characters, so the buffer needs at
    // least 21 with its NUL.
    char text[devhost::kInstantRoom];
    // Adding 1 to 1969-12-31T23:59:59 crosses from a negative count to 0, where division that
    // rounds towards zero would give the wrong day. Day 59 of year 0 is 29 February, since that
    // year counts as a leap year.
    devhost::write_instant({epoch_of(c.epoch)}, c.second, text);
    EXPECT_EQ(c.text, std::string(text)) << c.epoch << " + " << c.second;
  }
}

// What write_instant writes reads back as the same second word, on every
// epoch, across leap days and centuries.
TEST(WriteInstant, ReadsBackAsTheSameWord) {
  for (const char* text : {"1970-01-01", "1601-01-01", "1899-12-30T12:34:56", "1582-10-15", "0000-01-01"}) {
    const devhost::DateEpoch epoch{epoch_of(text)};
    // The counter has 64 bits because a 32-bit one could never exceed 4294967295 and the loop
    // would not end. The step is 3196776 seconds, 24 short of 37 days, so both the date and the
    // time of day change from one value to the next; that makes 1344 values for each epoch.
    for (std::uint64_t second = 0; second <= 4294967295u; second += 86399 * 37 + 13) {
      char written[devhost::kInstantRoom];
      devhost::write_instant(epoch, static_cast<std::uint32_t>(second), written);
      const auto read = devhost::parse_date(written, epoch);
      ASSERT_EQ("", error_of(read)) << text << " + " << second;
      ASSERT_EQ(second, read->second) << text << " + " << written;
    }
  }
}

// Negative zero keeps its sign, since "0" would read back as a different double.
TEST(FormatNumber, IsTheShortestTextThatReadsBack) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},
      {-1.0, "-1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1.1574074074074073e-05, "1.1574074074074073e-05"},
      {49709.26962962963, "49709.26962962963"},
      {-49710.26961805556, "-49710.26961805556"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(text, devhost::format_number(value));
  }
}

TEST(QuoteText, EscapesQuotesBackslashesAndUnprintables) {
  EXPECT_EQ("\"1:02:05\"", devhost::quote_text("1:02:05"));
  // A newline comes out in hexadecimal like other unprintable bytes, not as \n. Byte 0x80 is
  // negative where char is signed, so it must be treated as unsigned to give just two digits.
  EXPECT_EQ(R"("a\"b\\c\x0a\x80\x7f")", devhost::quote_text("a\"b\\c\n\x80\x7f"));
}

}  // namespace

// Reports for CI: every outcome of a call in each format, exactly as
// written; what each format escapes; a report closed after a crash; and the
// completed calls file, line by line and completed again.
#include "devhost/complete.h"
#include "devhost/report.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devhost/calls_file.h"

namespace {

using devhost::Case;
using devhost::Outcome;
using devhost::Report;
using devhost::ReportFormat;

// A calls file's suite: one call of each way a call ends but a crash.
Report suite_of_each(ReportFormat format) {
  // The seconds add up to 1.750001, the total the JUnit rows expect. An empty string stands for a
  // result, expectation or message the call does not have. The breached call's message holds two
  // lines, to show how each format treats more than one.
  Report report(format);
  report.start_suite("t.calls");
  report.add({"t.calls:2", "F(1)", Outcome::Passed, "2", "2.0", "", 0.25});
  report.add({"t.calls:3", "G(\"a\")", Outcome::Unchecked, "\"b\"", "", "", 0.000001});
  report.add({"t.calls:4", "F(2)", Outcome::Failed, "3", "4", "t.calls:4: F(2) gave 3, expected 4", 0.5});
  report.add({"t.calls:6", "H(1)", Outcome::Breached, "", "",
              "contract violation: t.calls:6: H(1) fetched one\ncontract violation: t.calls:6: H(1) set two", 1});
  return report;
}

// Kept out of suite_of_each() because a crashed call is not added to the report: it is handed to
// write() beside it. Its 0.125 seconds bring the total from 1.750001 to 1.875001.
const Case kCrashed{"t.calls:7", "Crash(1)", Outcome::Crashed, "", "",
                    "contract violation: t.calls:7: Crash(1) crashed", 0.125};

// A null `crashed` writes a run that ended normally; otherwise that case is written after those
// the report already holds. The sink writes into `out`, which is therefore declared before it.
std::string written(const Report& report, const Case* crashed = nullptr) {
  std::string out;
  devhost::StringSink sink(out);
  report.write(sink, crashed);
  return out;
}

TEST(Report, WritesEveryOutcomeInEachFormat) {
  struct Row {
    ReportFormat format;
    const char* text;
  };
  // The formats class the same outcomes differently. TAP marks an unchecked call "ok" and leaves
  // out fields that are empty. JUnit counts the failed call as a failure and the breached one as
  // an error, puts only the first message line in the attribute and the whole message in the body.
  // JSON writes null for an absent result or expectation and splits the message at its newline
  // into an array.
  const Row rows[] = {
      {ReportFormat::Tap,
       "TAP version 13\n"
       "ok 1 - t.calls:2: F(1)\n  ---\n  outcome: passed\n  got: \"2\"\n  expected: \"2.0\"\n  seconds: 0.250000\n  ...\n"
       "ok 2 - t.calls:3: G(\"a\")\n  ---\n  outcome: unchecked\n  got: \"\\\"b\\\"\"\n  seconds: 0.000001\n  ...\n"
       "not ok 3 - t.calls:4: F(2)\n  ---\n  outcome: failed\n  got: \"3\"\n  expected: \"4\"\n"
       "  message: \"t.calls:4: F(2) gave 3, expected 4\"\n  seconds: 0.500000\n  ...\n"
       "not ok 4 - t.calls:6: H(1)\n  ---\n  outcome: breached\n"
       "  message: \"contract violation: t.calls:6: H(1) fetched one\\ncontract violation: t.calls:6: H(1) set two\"\n"
       "  seconds: 1.000000\n  ...\n"
       "1..4\n"},
      {ReportFormat::Junit,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<testsuites name=\"devhost\" tests=\"4\" failures=\"1\" errors=\"1\" time=\"1.750001\">\n"
       "  <testsuite name=\"t.calls\" tests=\"4\" failures=\"1\" errors=\"1\" skipped=\"0\" time=\"1.750001\">\n"
       "    <testcase name=\"t.calls:2: F(1)\" classname=\"t.calls\" file=\"t.calls\" line=\"2\" time=\"0.250000\"/>\n"
       "    <testcase name=\"t.calls:3: G(&quot;a&quot;)\" classname=\"t.calls\" file=\"t.calls\" line=\"3\" "
       "time=\"0.000001\"/>\n"
       "    <testcase name=\"t.calls:4: F(2)\" classname=\"t.calls\" file=\"t.calls\" line=\"4\" time=\"0.500000\">\n"
       "      <failure message=\"t.calls:4: F(2) gave 3, expected 4\" type=\"failed\">t.calls:4: F(2) gave 3, expected "
       "4</failure>\n"
       "    </testcase>\n"
       "    <testcase name=\"t.calls:6: H(1)\" classname=\"t.calls\" file=\"t.calls\" line=\"6\" time=\"1.000000\">\n"
       "      <error message=\"contract violation: t.calls:6: H(1) fetched one\" type=\"breached\">contract violation: "
       "t.calls:6: H(1) fetched one\ncontract violation: t.calls:6: H(1) set two</error>\n"
       "    </testcase>\n"
       "  </testsuite>\n"
       "</testsuites>\n"},
      {ReportFormat::Json,
       "{\"cases\": [\n"
       "    {\"file\": \"t.calls\", \"line\": 2, \"call\": \"F(1)\", \"outcome\": \"passed\", \"got\": \"2\", "
       "\"expected\": \"2.0\", \"messages\": [], \"seconds\": 0.250000},\n"
       "    {\"file\": \"t.calls\", \"line\": 3, \"call\": \"G(\\\"a\\\")\", \"outcome\": \"unchecked\", \"got\": "
       "\"\\\"b\\\"\", \"expected\": null, \"messages\": [], \"seconds\": 0.000001},\n"
       "    {\"file\": \"t.calls\", \"line\": 4, \"call\": \"F(2)\", \"outcome\": \"failed\", \"got\": \"3\", "
       "\"expected\": \"4\", \"messages\": [\"t.calls:4: F(2) gave 3, expected 4\"], \"seconds\": 0.500000},\n"
       "    {\"file\": \"t.calls\", \"line\": 6, \"call\": \"H(1)\", \"outcome\": \"breached\", \"got\": null, "
       "\"expected\": null, \"messages\": [\"contract violation: t.calls:6: H(1) fetched one\", \"contract violation: "
       "t.calls:6: H(1) set two\"], \"seconds\": 1.000000}\n"
       "  ],\n"
       " \"summary\": {\"calls\": 4, \"passed\": 1, \"unchecked\": 1, \"failed\": 1, \"breached\": 1, \"crashed\": 0}}\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.text, written(suite_of_each(row.format)));
}

// A crash ends the run inside a call: the report is whole all the same,
// the crashed call its last case, in the last suite.
TEST(Report, ClosesAfterACrash) {
  struct Row {
    ReportFormat format;
    // Pieces rather than the whole text: enough to fix the join between the last added case and
    // the crashed one, and the totals that must include it.
    std::vector<std::string> parts;  // in this order, the last at the end
  };
  // In TAP the crash becomes case 5 and the plan "1..5". In JUnit it is a second error beside the
  // breach. The JSON piece starts at the end of the previous case, so the comma between the two is
  // checked as well.
  const Row rows[] = {
      {ReportFormat::Tap,
       {"not ok 4 - t.calls:6: H(1)\n",
        "not ok 5 - t.calls:7: Crash(1)\n  ---\n  outcome: crashed\n"
        "  message: \"contract violation: t.calls:7: Crash(1) crashed\"\n  seconds: 0.125000\n  ...\n1..5\n"}},
      {ReportFormat::Junit,
       {"<testsuites name=\"devhost\" tests=\"6\" failures=\"1\" errors=\"2\" time=\"1.875001\">\n",
        "  <testsuite name=\"command line\" tests=\"1\"",
        "  <testsuite name=\"t.calls\" tests=\"5\" failures=\"1\" errors=\"2\" skipped=\"0\" time=\"1.875001\">\n",
        "    <testcase name=\"t.calls:7: Crash(1)\" classname=\"t.calls\" file=\"t.calls\" line=\"7\" "
        "time=\"0.125000\">\n      <error message=\"contract violation: t.calls:7: Crash(1) crashed\" "
        "type=\"crashed\">contract violation: t.calls:7: Crash(1) crashed</error>\n    </testcase>\n  </testsuite>\n"
        "</testsuites>\n"}},
      {ReportFormat::Json,
       {"\"seconds\": 1.000000},\n    {\"file\": \"t.calls\", \"line\": 7, \"call\": \"Crash(1)\", \"outcome\": "
        "\"crashed\", \"got\": null, \"expected\": null, \"messages\": [\"contract violation: t.calls:7: Crash(1) "
        "crashed\"], \"seconds\": 0.125000}\n  ],\n",
        "\"summary\": {\"calls\": 5, \"passed\": 1, \"unchecked\": 1, \"failed\": 1, \"breached\": 1, \"crashed\": 1}}\n"}},
  };
  for (const Row& row : rows) {
    Report report = suite_of_each(row.format);
    // Only JUnit groups its cases by suite, so only here can a crash land in the wrong one. The
    // report built above is replaced by one with two suites.
    if (row.format == ReportFormat::Junit) {
      // A call of the command line's, then the calls file's.
      Report both(row.format);
      // An empty suite name is written as "command line". Its one call takes 0 seconds, so the run
      // counts 6 tests against the second suite's 5 while both show 1.875001 seconds.
      both.start_suite("");
      both.add({"", "F(0)", Outcome::Unchecked, "1", "", "", 0});
      both.start_suite("t.calls");
      for (const Case& c : {Case{"t.calls:2", "F(1)", Outcome::Passed, "2", "2.0", "", 0.25},
                            Case{"t.calls:3", "G(\"a\")", Outcome::Unchecked, "\"b\"", "", "", 0.000001},
                            Case{"t.calls:4", "F(2)", Outcome::Failed, "3", "4", "t.calls:4: F(2) gave 3, expected 4", 0.5},
                            Case{"t.calls:6", "H(1)", Outcome::Breached, "", "", "contract violation: H(1)", 1}}) {
        both.add(c);
      }
      report = both;
    }
    const std::string text = written(report, &kCrashed);
    // `at` is the end of the previous match. Searching from there makes the pieces appear in order
    // and without overlap.
    std::size_t at = 0;
    for (const std::string& part : row.parts) {
      const std::size_t found = text.find(part, at);
      // Must stop the test rather than just record a failure: adding part.size() to npos would
      // wrap round and send the next search to a meaningless position.
      ASSERT_NE(std::string::npos, found) << part << "\nnot after " << at << " in\n" << text;
      at = found + part.size();
    }
    // The last piece must end exactly where the text ends, so nothing may follow the closing
    // lines.
    EXPECT_EQ(text.size(), at) << text;
  }
}

// The suite is started but gets no case. JUnit still writes it, with zero counts, while TAP gives
// the plan "1..0" and JSON closes its list on the same line.
TEST(Report, WritesAnEmptyRunWhole) {
  const std::pair<ReportFormat, const char*> rows[] = {
      {ReportFormat::Tap, "TAP version 13\n1..0\n"},
      {ReportFormat::Junit,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"devhost\" tests=\"0\" failures=\"0\" "
       "errors=\"0\" time=\"0.000000\">\n  <testsuite name=\"e.calls\" tests=\"0\" failures=\"0\" errors=\"0\" "
       "skipped=\"0\" time=\"0.000000\">\n  </testsuite>\n</testsuites>\n"},
      {ReportFormat::Json,
       "{\"cases\": [],\n \"summary\": {\"calls\": 0, \"passed\": 0, \"unchecked\": 0, \"failed\": 0, \"breached\": 0, "
       "\"crashed\": 0}}\n"},
  };
  for (const auto& [format, text] : rows) {
    Report report(format);
    report.start_suite("e.calls");
    EXPECT_EQ(text, written(report));
  }
}

// What a call's text may hold, as each format must write it: markup, quotes,
// TAP's directive sign, control bytes, and bytes that are not UTF-8.
TEST(Report, EscapesWhatEachFormatReserves) {
  struct Row {
    std::string call;
    const char* tap;    // the description
    const char* junit;  // the name attribute
    const char* json;   // the call string
  };
  const Row rows[] = {
      {"F(\"<a&b>\")", "F(\"<a&b>\")", "F(&quot;&lt;a&amp;b&gt;&quot;)", "F(\\\"<a&b>\\\")"},
      {"F(\"#1 \\\\ 'x'\")", "F(\"\\#1 \\\\\\\\ 'x'\")", "F(&quot;#1 \\\\ 'x'&quot;)", "F(\\\"#1 \\\\\\\\ 'x'\\\")"},
      {"F(\"\x01\t\x7f\")", "F(\"\\x01\\x09\\x7f\")", "F(&quot;\\x01\\x09\\x7f&quot;)", "F(\\\"\\u0001\\u0009\x7f\\\")"},
      {"F(\"\xff\xc3\")", "F(\"\\\\xff\\\\xc3\")", "F(&quot;\\xff\\xc3&quot;)", "F(\\\"\\\\xff\\\\xc3\\\")"},
      {"F(\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\")", "F(\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\")",
       "F(&quot;\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80&quot;)", "F(\\\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\\\")"},
      // Sequences cut short, overlong, or of a surrogate are bytes, not characters.
      {"\xe2\x82 \xc0\xaf \xed\xa0\x80", "\\\\xe2\\\\x82 \\\\xc0\\\\xaf \\\\xed\\\\xa0\\\\x80",
       "\\xe2\\x82 \\xc0\\xaf \\xed\\xa0\\x80", "\\\\xe2\\\\x82 \\\\xc0\\\\xaf \\\\xed\\\\xa0\\\\x80"},
  };
  for (const Row& row : rows) {
    // Each fragment includes what surrounds the call, such as the newline or closing quote, so
    // text left over after the escaped part would also fail.
    const std::pair<ReportFormat, std::string> wanted[] = {
        {ReportFormat::Tap, std::string("ok 1 - ") + row.tap + "\n"},
        {ReportFormat::Junit, std::string("<testcase name=\"") + row.junit + "\" classname=\"command line\""},
        {ReportFormat::Json, std::string("\"call\": \"") + row.json + "\", "},
    };
    for (const auto& [format, text] : wanted) {
      Report report(format);
      // No suite is started first, so the case falls under "command line", as the JUnit fragment
      // expects. With an empty place the call stands alone in the description, with no "place: "
      // before it.
      report.add({"", row.call, Outcome::Unchecked, "1", "", "", 0});
      EXPECT_NE(std::string::npos, written(report).find(text)) << text << "\nin\n" << written(report);
    }
  }
}

TEST(Report, ReadsItsFormatsAndNoOther) {
  EXPECT_EQ(ReportFormat::Tap, devhost::parse_report_format("tap").value());
  EXPECT_EQ(ReportFormat::Junit, devhost::parse_report_format("junit").value());
  EXPECT_EQ(ReportFormat::Json, devhost::parse_report_format("json").value());
  // Names must match exactly: upper case, a trailing space and the empty string are refused.
  for (const char* other : {"", "TAP", "xml", "junit "}) {
    const auto parsed = devhost::parse_report_format(other);
    // Stops before error() is read from a result that holds a format.
    ASSERT_FALSE(parsed) << other;
    EXPECT_EQ("is tap, junit or json", parsed.error());
  }
}

TEST(Report, TalliesEachOutcome) {
  devhost::Tally tally;
  for (const Outcome outcome : {Outcome::Passed, Outcome::Passed, Outcome::Unchecked, Outcome::Failed,
                                Outcome::Breached, Outcome::Crashed, Outcome::Failed}) {
    tally.add(outcome);
  }
  EXPECT_EQ(7u, tally.calls());
  // The extra parentheses keep the preprocessor from taking the commas inside the braces as
  // separators between macro arguments.
  EXPECT_EQ((std::vector<std::size_t>{2, 1, 2, 1, 1}),
            (std::vector<std::size_t>{tally.passed, tally.unchecked, tally.failed, tally.breached, tally.crashed}));
}

// What each call of the files below gives: a result, or a breach's line.
const std::map<std::string, std::pair<bool, std::string>> kResults = {
    {"F(1)", {true, "1.5"}}, {"F(2)", {true, "2"}},   {"T(\"a\")", {true, "\"A\""}},
    {"Bad(1)", {false, "contract violation: Bad(1) set no result"}}, {"Crash(1)", {false, ""}},
};

// Completes `file` as devhost does: a line at a time, as the reader cuts it.
std::string completed(const std::string& file) {
  // The completer is told of the byte order mark at the start, and the completed text must begin
  // with it again.
  const bool mark = file.rfind("\xef\xbb\xbf", 0) == 0;
  devhost::Completer completer(mark);
  devhost::LineSplitter lines;
  devhost::CallLine line;
  // Says whether a newline follows the line being handled. The callback captures it by reference,
  // so changing it between feed() and finish() changes what later lines report. A carriage return
  // is no part of this: it stays at the end of the line's own text.
  bool ended = true;
  const auto on_line = [&](std::string_view text) {
    EXPECT_TRUE(devhost::read_call_line(text, line)) << text;
    // A blank line or a comment has no call, so it is passed on without looking up a result.
    if (line.call.empty()) return completer.other(text, ended);
    // at() throws for a call that is not in kResults, so a new row below may need an entry there.
    const auto& [returned, what] = kResults.at(std::string(line.call));
    if (!returned) return completer.breached(text, ended, line.call, what);
    // The flag says that the written expectation already holds. It compares the printed form, not
    // the text as typed: "1.50" counts as equal to "1.5", and the line keeps its spacing and its
    // "1.50".
    completer.returned(text, ended, line.call, line.has_expected && line.expected.printed == what, what);
  };
  EXPECT_TRUE(lines.feed(file, on_line));
  // What feed() leaves over is a last line without a newline. finish() hands it to the same
  // callback, so the flag has to change before that call.
  ended = false;
  lines.finish(on_line);
  completer.finish();
  return completer.text();
}

TEST(Complete, FillsInEachResultAndKeepsTheRest) {
  struct Row {
    const char* what;
    std::string file, completed;
  };
  // In the breach row, "Bad(1) = 2" loses its expectation, and the comment placed above it takes
  // that line's CRLF ending although its neighbours end in a bare newline.
  const Row rows[] = {
      {"a prototype", "# sums\nF(1)\n\nT(\"a\")\nF(2)\n", "# sums\nF(1) = 1.5\n\nT(\"a\") = \"A\"\nF(2) = 2\n"},
      {"what holds is kept as written, what does not is replaced", "  F(1)   =  1.50\nF(2) = 3\nT(\"a\")=\"A\"\n",
       "  F(1)   =  1.50\nF(2) = 2\nT(\"a\")=\"A\"\n"},
      {"CRLF, a byte order mark, a last line without an ending", "\xef\xbb\xbf# x\r\nF(1)\r\n\r\nF(2)",
       "\xef\xbb\xbf# x\r\nF(1) = 1.5\r\n\r\nF(2) = 2"},
      {"line endings mixed line by line", "F(1)\r\nF(2)\nT(\"a\")\r", "F(1) = 1.5\r\nF(2) = 2\nT(\"a\") = \"A\"\r"},
      {"a breach left without an expectation, under its comment", "F(1)\nBad(1) = 2\r\nF(2)\n",
       "F(1) = 1.5\n# devhost: contract violation: Bad(1) set no result\r\nBad(1)\r\nF(2) = 2\n"},
      {"a comment of devhost's over a call that now returns is dropped",
       "# devhost: contract violation: F(1) set no result\nF(1)\n", "F(1) = 1.5\n"},
      {"one not over a call is kept", "F(1)\n# devhost: a note\n\n# devhost: end", "F(1) = 1.5\n# devhost: a note\n\n# devhost: end"},
      {"an empty file", "", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.completed, completed(row.file)) << row.what;
    // Completing must settle after one pass. For the breach row this means that the comment from
    // the first pass is replaced, not joined by a second copy.
    EXPECT_EQ(row.completed, completed(row.completed)) << row.what << ", completed again";
  }
}

TEST(Complete, WritesTheWholeFileAfterACrash) {
  devhost::Completer completer(false);
  completer.other("# c\r", true);
  // The call is passed as a view of the first four characters of the line, leaving out the
  // carriage return. The result goes between the two, giving "F(1) = 1.5" before the CRLF.
  completer.returned("F(1)\r", true, std::string_view("F(1)\r").substr(0, 4), false, "1.5");
  std::string out;
  devhost::StringSink sink(out);
  const std::string_view text = "  Crash(1) = 3\r";
  // Only the message's first line becomes the comment, without its "t.calls:3: ". The crashed line
  // keeps its two-space indent but loses " = 3", and the comment takes its CRLF. The remaining
  // lines follow as they are, so F(2) gets no result.
  completer.write_crashed(sink, text, true, text.substr(2, 8),
                          "contract violation: t.calls:3: Crash(1) crashed: access violation\n  in F, f.c:3\n",
                          "t.calls:3",
                          "F(2)\r\n# end");
  EXPECT_EQ("# c\r\nF(1) = 1.5\r\n# devhost: contract violation: Crash(1) crashed: access violation\r\n"
            "  Crash(1)\r\nF(2)\r\n# end",
            out);
  // A line that does not name the call where it was written is kept whole.
  out.clear();
  // This line has neither a carriage return nor a newline after it. The comment above it still
  // needs an ending and gets a bare newline, while the call itself ends the file without one.
  completer.write_crashed(sink, "Crash(1)", false, "Crash(1)", "devhost: out of memory\n", "t.calls:3", "");
  EXPECT_EQ("# c\r\nF(1) = 1.5\r\n# devhost: devhost: out of memory\nCrash(1)", out);
}

}  // namespace

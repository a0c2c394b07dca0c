// A run's calls as a report for a CI server: TAP, JUnit XML or JSON, each
// call a case with where it was written, its outcome, its result, what it
// was expected to give, the lines of what went wrong and its time. Cases are
// rendered as they come; the report is written whole at the end, or after a
// crash with the crashed call as its last case, without allocating. Free of
// Windows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "devhost/result.h"

namespace devhost {

enum class ReportFormat { Tap, Junit, Json };

// "tap", "junit" or "json".
Result<ReportFormat> parse_report_format(std::string_view text);

enum class Outcome { Passed, Unchecked, Failed, Breached, Crashed };

// One call as it ended. The views are valid for the call to Report::add.
struct Case {
  std::string_view origin;  // "FILE:LINE", empty for a call on the command line
  std::string_view call;    // as written
  Outcome outcome = Outcome::Passed;
  std::string_view got;       // the printed result, when the call returned one
  std::string_view expected;  // as the line writes it, empty when it expects nothing
  std::string_view lines;     // what went wrong, a line each, newlines between: none for a case that passed
  double seconds = 0;
};

// How many calls ended each way.
struct Tally {
  std::size_t passed = 0, unchecked = 0, failed = 0, breached = 0, crashed = 0;
  std::size_t calls() const { return passed + unchecked + failed + breached + crashed; }
  void add(Outcome outcome);
};

// Where a report's text goes, a piece at a time.
class Sink {
 public:
  virtual void put(std::string_view text) = 0;

 protected:
  ~Sink() = default;
};

class Report {
 public:
  explicit Report(ReportFormat format) : format_(format) {}

  // The calls after this are a calls file's (its path) or the command line's
  // (empty): JUnit gives each its own test suite.
  void start_suite(std::string_view path);

  // Renders `c` at the end of the current suite. A case whose `lines` are
  // not empty failed: an unchecked one under --strict, as one failed.
  void add(const Case& c);

  // Writes the whole report, with `crashed` as the last case of the last
  // suite when it is not null. Allocates nothing but what `sink` does.
  void write(Sink& sink, const Case* crashed = nullptr) const;

 private:
  struct Suite {
    std::string name;  // printable
    Tally tally;
    std::size_t failing = 0, erring = 0;  // JUnit's failures and errors
    double seconds = 0;
    std::string body;
  };
  Suite& suite();

  ReportFormat format_;
  std::vector<Suite> suites_;
  std::size_t cases_ = 0;
};

// A string as the sink: for tests, and for rendering cases as they come.
class StringSink final : public Sink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void put(std::string_view text) override { out_.append(text); }

 private:
  std::string& out_;
};

}  // namespace devhost

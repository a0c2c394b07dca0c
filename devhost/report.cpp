/*
 * Turns finished calls into TAP, JUnit XML or JSON text. Report::add renders a case at once into
 * its suite's body and counts it; Report::write later joins those bodies between the format's
 * header and its totals, and never needs an earlier Case again. The put_ helpers write pieces
 * straight to a Sink and keep their scratch space on the stack, which lets write render a crashed
 * call without allocating. Calls, results and messages go through put_escaped, whose Mode says
 * which characters the surrounding syntax would misread.
 */
#include "devhost/report.h"

#include <charconv>

namespace devhost {
namespace {

// How a text is escaped where it goes: an XML attribute or element, a JSON
// string, or a TAP test's description.
enum class Mode { XmlAttribute, XmlText, Json, Tap };

// The length of the UTF-8 sequence at `text[i]`, a byte of 0x80 or more; 0
// when it is none.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  // 0xc0 and 0xc1 are left out because they could only begin an overlong form of an ASCII byte.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // Below 0xa0 the sequence would be an overlong form of a code point that fits two bytes.
    if (lead == 0xe0) low = 0xa0;
    // Above 0x9f it would encode a surrogate, U+D800 to U+DFFF, which UTF-8 excludes.
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    // The same two limits for four bytes: 0xf0 needs 0x90 or more to reach U+10000, and 0xf4 at
    // most 0x8f to stay within U+10FFFF.
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    // A continuation byte with no lead before it, 0x80 to 0xbf, ends here too.
    return 0;
  }
  // The length is tested first, so a sequence cut off by the end of the text gives 0 and nothing
  // past the end is read.
  if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xbf) return 0;
  }
  return length;
}

constexpr char kDigits[] = "0123456789abcdef";

// One ASCII byte as `mode` writes it; an empty view when it needs no escape.
std::string_view escape_of(char byte, Mode mode, char (&room)[8]) {
  // The view returned may point into `room`, so it must be put before the caller's buffer goes out
  // of scope.
  const auto u = static_cast<unsigned char>(byte);
  switch (mode) {
    case Mode::XmlAttribute:
    case Mode::XmlText:
      if (byte == '&') return "&amp;";
      if (byte == '<') return "&lt;";
      if (byte == '>') return "&gt;";
      // In an element a line feed stays as it is, which keeps the message lines apart.
      if (mode == Mode::XmlText && byte == '\n') return {};
      if (mode == Mode::XmlAttribute && byte == '"') return "&quot;";
      // An XML parser turns a literal line feed in an attribute into a space; the character
      // reference survives.
      if (mode == Mode::XmlAttribute && byte == '\n') return "&#10;";
      break;
    case Mode::Json:
      if (byte == '"') return "\\\"";
      if (byte == '\\') return "\\\\";
      if (byte == '\n') return "\\n";
      if (u < 0x20) {
        room[0] = '\\', room[1] = 'u', room[2] = '0', room[3] = '0', room[4] = kDigits[u >> 4];
        room[5] = kDigits[u & 15];
        return {room, 6};
      }
      // Returns before the \xNN rule below, since \x is no JSON escape; 0x7f therefore passes
      // unchanged, as JSON allows.
      return {};
    case Mode::Tap:
      if (byte == '#') return "\\#";
      if (byte == '\\') return "\\\\";
      break;
  }
  // XML 1.0 has no control characters but tab, line feed and carriage
  // return, and a TAP line none at all: they are shown as devhost shows them.
  if (u < 0x20 || u == 0x7f) {
    room[0] = '\\', room[1] = 'x', room[2] = kDigits[u >> 4], room[3] = kDigits[u & 15];
    return {room, 4};
  }
  return {};
}

// Puts `text` escaped for `mode`, in runs of what needs no escape; a byte
// that is not UTF-8 reads \xNN, as devhost shows it everywhere.
void put_escaped(Sink& sink, Mode mode, std::string_view text) {
  std::size_t run = 0;  // where the bytes not yet put start
  for (std::size_t i = 0; i < text.size();) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x80) {
      // A valid sequence is only stepped over; it stays in the current run and is put with it.
      if (const std::size_t length = sequence_length(text, i); length > 0) {
        i += length;
        continue;
      }
      sink.put(text.substr(run, i - run));
      // The four characters shown are escaped in their turn, as the backslash is special in some
      // modes: the byte 0xff comes out as \xff in XML but as \\xff in JSON and TAP.
      const char shown[] = {'\\', 'x', kDigits[u >> 4], kDigits[u & 15]};
      for (const char c : shown) {
        char room[8];
        const std::string_view escape = escape_of(c, mode, room);
        sink.put(escape.empty() ? std::string_view(&c, 1) : escape);
      }
      // Only the bad byte is consumed, so the one after it is examined afresh and may begin a
      // valid sequence.
      run = ++i;
      continue;
    }
    char room[8];
    const std::string_view escape = escape_of(text[i], mode, room);
    if (!escape.empty()) {
      sink.put(text.substr(run, i - run));
      sink.put(escape);
      run = i + 1;
    }
    ++i;
  }
  // Puts what follows the last escape, or the whole text when nothing needed one.
  sink.put(text.substr(run));
}

void put_count(Sink& sink, std::size_t count) {
  // The largest 64-bit count has 20 digits, so the buffer holds it.
  char digits[24];
  sink.put({digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, count).ptr - digits)});
}

void put_seconds(Sink& sink, double seconds) {
  char digits[64];
  // Six decimals in fixed notation, 1.5 as 1.500000; to_chars uses a point whatever the locale and
  // does not allocate.
  const auto end = std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed, 6).ptr;
  sink.put({digits, static_cast<std::size_t>(end - digits)});
}

// These words go into all three formats. The JSON summary in Report::write spells them again as
// its keys, so a change here has to be made there too.
const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: return "passed";
    case Outcome::Unchecked: return "unchecked";
    case Outcome::Failed: return "failed";
    case Outcome::Breached: return "breached";
    case Outcome::Crashed: return "crashed";
  }
  return "";
}

// "FILE:LINE" cut at its last colon.
struct Place {
  std::string_view file, line;
};
Place place_of(std::string_view origin) {
  // The last colon, because a Windows path may hold one after its drive letter: C:\calls.txt:12
  // gives C:\calls.txt and 12.
  const std::size_t colon = origin.rfind(':');
  if (colon == std::string_view::npos) return {origin, {}};
  return {origin.substr(0, colon), origin.substr(colon + 1)};
}

constexpr std::string_view kCommandLine = "command line";

void put_tap(Sink& sink, const Case& c, std::size_t number) {
  // Whether there are `lines` decides this, not the outcome, so an unchecked case with lines is
  // "not ok" while its outcome still reads unchecked.
  sink.put(c.lines.empty() ? "ok " : "not ok ");
  put_count(sink, number);
  sink.put(" - ");
  if (!c.origin.empty()) {
    put_escaped(sink, Mode::Tap, c.origin);
    sink.put(": ");
  }
  put_escaped(sink, Mode::Tap, c.call);
  // The diagnostics, a YAML block whose strings are written as JSON's.
  sink.put("\n  ---\n  outcome: ");
  sink.put(outcome_name(c.outcome));
  if (!c.got.empty()) {
    sink.put("\n  got: \"");
    put_escaped(sink, Mode::Json, c.got);
    sink.put("\"");
  }
  if (!c.expected.empty()) {
    sink.put("\n  expected: \"");
    put_escaped(sink, Mode::Json, c.expected);
    sink.put("\"");
  }
  // Escaping as JSON writes the newlines between the lines as \n, which keeps the message on one
  // line of the YAML block.
  if (!c.lines.empty()) {
    sink.put("\n  message: \"");
    put_escaped(sink, Mode::Json, c.lines);
    sink.put("\"");
  }
  sink.put("\n  seconds: ");
  put_seconds(sink, c.seconds);
  sink.put("\n  ...\n");
}

void put_junit(Sink& sink, const Case& c) {
  const Place place = place_of(c.origin);
  sink.put("    <testcase name=\"");
  if (!c.origin.empty()) {
    put_escaped(sink, Mode::XmlAttribute, c.origin);
    sink.put(": ");
  }
  put_escaped(sink, Mode::XmlAttribute, c.call);
  sink.put("\" classname=\"");
  put_escaped(sink, Mode::XmlAttribute, c.origin.empty() ? kCommandLine : place.file);
  if (!c.origin.empty()) {
    sink.put("\" file=\"");
    put_escaped(sink, Mode::XmlAttribute, place.file);
    sink.put("\" line=\"");
    put_escaped(sink, Mode::XmlAttribute, place.line);
  }
  sink.put("\" time=\"");
  put_seconds(sink, c.seconds);
  // A case without lines closes its element here and holds no failure or error, as Report::add
  // counts none for it.
  if (c.lines.empty()) {
    sink.put("\"/>\n");
    return;
  }
  const bool error = c.outcome == Outcome::Breached || c.outcome == Outcome::Crashed;
  sink.put("\">\n      <");
  sink.put(error ? "error" : "failure");
  sink.put(" message=\"");
  // With a single line, find gives npos and substr takes it all. The attribute holds the first
  // line only; the element's text below holds them all.
  put_escaped(sink, Mode::XmlAttribute, c.lines.substr(0, c.lines.find('\n')));
  sink.put("\" type=\"");
  sink.put(outcome_name(c.outcome));
  sink.put("\">");
  put_escaped(sink, Mode::XmlText, c.lines);
  sink.put(error ? "</error>\n" : "</failure>\n");
  sink.put("    </testcase>\n");
}

void put_json_string(Sink& sink, std::string_view text) {
  sink.put("\"");
  put_escaped(sink, Mode::Json, text);
  sink.put("\"");
}

void put_json(Sink& sink, const Case& c, bool first) {
  const Place place = place_of(c.origin);
  // The comma goes before a case rather than after it, so bodies can be joined without knowing
  // which case is last.
  sink.put(first ? "\n    {\"file\": " : ",\n    {\"file\": ");
  if (c.origin.empty()) {
    sink.put("null, \"line\": null");
  } else {
    put_json_string(sink, place.file);
    sink.put(", \"line\": ");
    // Written bare, as a JSON number, so an origin that is not empty must end in a colon and
    // digits.
    sink.put(place.line);
  }
  sink.put(", \"call\": ");
  put_json_string(sink, c.call);
  sink.put(", \"outcome\": \"");
  sink.put(outcome_name(c.outcome));
  sink.put("\", \"got\": ");
  if (c.got.empty()) {
    sink.put("null");
  } else {
    put_json_string(sink, c.got);
  }
  sink.put(", \"expected\": ");
  if (c.expected.empty()) {
    sink.put("null");
  } else {
    put_json_string(sink, c.expected);
  }
  sink.put(", \"messages\": [");
  // Splits the lines into array items: "a\nb" gives ["a", "b"], and no lines give [].
  for (std::string_view rest = c.lines; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    put_json_string(sink, rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
    sink.put(", ");
  }
  sink.put("], \"seconds\": ");
  put_seconds(sink, c.seconds);
  sink.put("}");
}

// `number` counts from 1 over the whole report, not per suite. TAP prints it, JSON uses it only to
// spot the first case, and JUnit ignores it.
void put_case(Sink& sink, ReportFormat format, const Case& c, std::size_t number) {
  switch (format) {
    case ReportFormat::Tap: put_tap(sink, c, number); break;
    case ReportFormat::Junit: put_junit(sink, c); break;
    case ReportFormat::Json: put_json(sink, c, number == 1); break;
  }
}

// A count attribute of a JUnit suite: ` tests="3"`.
void put_attribute(Sink& sink, std::string_view name, std::size_t count) {
  sink.put(" ");
  sink.put(name);
  sink.put("=\"");
  put_count(sink, count);
  sink.put("\"");
}

}  // namespace

Result<ReportFormat> parse_report_format(std::string_view text) {
  if (text == "tap") return ReportFormat::Tap;
  if (text == "junit") return ReportFormat::Junit;
  if (text == "json") return ReportFormat::Json;
  return Failure{"is tap, junit or json"};
}

void Tally::add(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: ++passed; break;
    case Outcome::Unchecked: ++unchecked; break;
    case Outcome::Failed: ++failed; break;
    case Outcome::Breached: ++breached; break;
    case Outcome::Crashed: ++crashed; break;
  }
}

// The suite exists from here on even if no call follows, so JUnit then shows it with tests="0".
void Report::start_suite(std::string_view path) {
  Suite added;
  added.name = path.empty() ? std::string(kCommandLine) : std::string(path);
  suites_.push_back(std::move(added));
}

Report::Suite& Report::suite() {
  // A call added before start_suite opens the command line's suite. The reference returned holds
  // only until another suite is pushed, which may move the vector's elements.
  if (suites_.empty()) start_suite({});
  return suites_.back();
}

void Report::add(const Case& c) {
  Suite& into = suite();
  into.tally.add(c.outcome);
  const bool error = c.outcome == Outcome::Breached || c.outcome == Outcome::Crashed;
  // Must sort cases just as put_junit does, or the failures and errors attributes would disagree
  // with the elements in the body.
  if (!c.lines.empty()) ++(error ? into.erring : into.failing);
  into.seconds += c.seconds;
  StringSink sink(into.body);
  // Incremented before use, so the first case is number 1, which put_case relies on for JSON's
  // commas.
  put_case(sink, format_, c, ++cases_);
}

void Report::write(Sink& sink, const Case* crashed) const {
  // The crashed call is counted here without touching cases_ or the suites: this method is const
  // and leaves the report as it was.
  const std::size_t cases = cases_ + (crashed != nullptr ? 1 : 0);
  switch (format_) {
    case ReportFormat::Tap:
      sink.put("TAP version 13\n");
      for (const Suite& each : suites_) sink.put(each.body);
      if (crashed != nullptr) put_tap(sink, *crashed, cases);
      // The plan may come last in TAP, and only here is the number of cases settled; three cases
      // give 1..3.
      sink.put("1..");
      put_count(sink, cases);
      sink.put("\n");
      return;
    case ReportFormat::Json: {
      sink.put("{\"cases\": [");
      Tally total;
      for (const Suite& each : suites_) {
        sink.put(each.body);
        total.passed += each.tally.passed, total.unchecked += each.tally.unchecked;
        total.failed += each.tally.failed, total.breached += each.tally.breached;
        total.crashed += each.tally.crashed;
      }
      if (crashed != nullptr) {
        // It is the first item, with no comma before it, only when no case was added earlier.
        put_json(sink, *crashed, cases == 1);
        total.add(crashed->outcome);
      }
      sink.put(cases > 0 ? "\n  ],\n" : "],\n");
      sink.put(" \"summary\": {\"calls\": ");
      put_count(sink, total.calls());
      const std::pair<const char*, std::size_t> counts[] = {{"passed", total.passed},
                                                            {"unchecked", total.unchecked},
                                                            {"failed", total.failed},
                                                            {"breached", total.breached},
                                                            {"crashed", total.crashed}};
      for (const auto& [name, count] : counts) {
        sink.put(", \"");
        sink.put(name);
        sink.put("\": ");
        put_count(sink, count);
      }
      sink.put("}}\n");
      return;
    }
    case ReportFormat::Junit: {
      std::size_t failures = 0, errors = 0;
      double seconds = 0;
      // The root element carries the totals as attributes, so they are summed before a suite is
      // written.
      for (const Suite& each : suites_) failures += each.failing, errors += each.erring, seconds += each.seconds;
      if (crashed != nullptr) ++errors, seconds += crashed->seconds;
      sink.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"devhost\"");
      put_attribute(sink, "tests", cases);
      put_attribute(sink, "failures", failures);
      put_attribute(sink, "errors", errors);
      sink.put(" time=\"");
      put_seconds(sink, seconds);
      sink.put("\">\n");
      // `each` is null for a suite that exists only for the crashed call; its counts then start
      // from zero.
      const auto put_suite = [&](std::string_view name, const Suite* each, bool with_crash) {
        const std::size_t calls = (each != nullptr ? each->tally.calls() : 0) + (with_crash ? 1 : 0);
        sink.put("  <testsuite name=\"");
        put_escaped(sink, Mode::XmlAttribute, name);
        sink.put("\"");
        put_attribute(sink, "tests", calls);
        put_attribute(sink, "failures", each != nullptr ? each->failing : 0);
        put_attribute(sink, "errors", (each != nullptr ? each->erring : 0) + (with_crash ? 1 : 0));
        put_attribute(sink, "skipped", 0);
        sink.put(" time=\"");
        put_seconds(sink, (each != nullptr ? each->seconds : 0) + (with_crash ? crashed->seconds : 0));
        sink.put("\">\n");
        if (each != nullptr) sink.put(each->body);
        if (with_crash) put_junit(sink, *crashed);
        sink.put("  </testsuite>\n");
      };
      for (std::size_t i = 0; i < suites_.size(); ++i) {
        // Only the last suite takes the crashed call, being the one that was running.
        put_suite(suites_[i].name, &suites_[i], crashed != nullptr && i + 1 == suites_.size());
      }
      // A crash before a suite was started still needs one around it; it is written directly,
      // since adding to suites_ would allocate.
      if (suites_.empty() && crashed != nullptr) put_suite(kCommandLine, nullptr, true);
      sink.put("</testsuites>\n");
      return;
    }
  }
}

}  // namespace devhost

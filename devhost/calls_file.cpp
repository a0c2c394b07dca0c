/*
 * Reads one line of a calls file into a call and, where an "=" follows, the result expected of it.
 * read_call_line trims and splits the line; read_expectation then turns the written result into
 * devhost's printed form, through read_text for a quoted text and append_number for a number. What
 * is wrong with a line comes back as a Failure holding the message. LineSplitter's functions here
 * set the limit on a line's length and word its message.
 */
#include "devhost/calls_file.h"

#include <charconv>

#include "devhost/literals.h"
#include "devhost/print.h"

namespace devhost {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text written in double quotes, as devhost prints it, into `printed`
// in devhost's printed form, or why it is not one.
Result<void> read_text(std::string_view written, std::string& printed) {
  // Made only when the text is wrong: a calls file's every line may have one.
  const auto fault = [&](const char* what) {
    return Failure{"expected result " + quote_input(written) + ": text in double quotes " + what};
  };
  printed.assign("\"");
  const auto add = [&](char c) {
    char shown[5];
    write_result_byte(static_cast<unsigned char>(c), shown);
    printed.append(shown);
  };
  // Starts at 1 because the caller has already seen the opening quote. On a fault, `printed` is
  // left partly written.
  for (std::size_t i = 1; i < written.size(); ++i) {
    const char c = written[i];
    if (c == '"') {
      if (i + 1 != written.size()) return fault("goes on after its closing quote");
      printed.push_back('"');
      return {};
    }
    if (c != '\\') {
      // A run of bytes that print as they are goes in whole.
      std::size_t end = i;
      while (end < written.size() && written[end] >= 0x20 && written[end] < 0x7f && written[end] != '"' &&
             written[end] != '\\') {
        ++end;
      }
      // An empty run means a control byte or one from 0x7f up, which add() puts in printed form.
      if (end == i) {
        add(c);
      } else {
        printed.append(written.data() + i, end - i);
        // The loop's own ++i then lands on the first byte after the run.
        i = end - 1;
      }
      continue;
    }
    // A backslash at the very end yields '\0' here and so falls through to the fault.
    const char escaped = i + 1 < written.size() ? written[i + 1] : '\0';
    if (escaped == '"' || escaped == '\\') {
      add(escaped);
      ++i;
    } else if (escaped == 'x' && i + 3 < written.size() && hex_digit(written[i + 2]) >= 0 &&
               hex_digit(written[i + 3]) >= 0) {
      // "\x41" gives 4 x 16 + 1 = 65, the letter A. It goes through add(), so the printed form
      // does not depend on how the byte was written.
      add(static_cast<char>(hex_digit(written[i + 2]) * 16 + hex_digit(written[i + 3])));
      i += 3;
    } else {
      return fault("has a backslash that is not \\\", \\\\ or \\xNN");
    }
  }
  return fault("has no closing quote");
}

Result<void> read_expectation(std::string_view written, std::string& printed) {
  if (written.front() == '"') return read_text(written, printed);
  // from_chars reads no plus sign, which a number may be written with.
  const std::string_view digits = written.size() > 1 && written[0] == '+' && written[1] != '-' ? written.substr(1)
                                                                                                 : written;
  double number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error == std::errc::result_out_of_range) {
    return Failure{"expected result " + quote_input(written) + " is a number outside the range of a double"};
  }
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return Failure{"expected result " + quote_input(written) + " is neither a number nor a text in double quotes"};
  }
  printed.clear();
  // Printed afresh from the double, so "1.50" and "+1.5" give the same text.
  append_number(printed, number);
  return {};
}

}  // namespace

bool LineSplitter::too_long(std::string_view line) {
  // The carriage return of a CRLF line end does not count towards the limit.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.size() > kLongestLine;
}

Failure LineSplitter::too_long_failure() {
  return Failure{"the line goes on past " + std::to_string(kLongestLine) +
                 " bytes, the longest a line of a calls file may be"};
}

Result<void> read_call_line(std::string_view text, CallLine& line) {
  // Cleared first, so a reused CallLine keeps no earlier call. A blank or comment line succeeds
  // with the call empty.
  line.call = {};
  line.has_expected = false;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  text = trim(text);
  if (text.empty() || text.front() == '#') return {};
  // No call has an "=" in it, so the first one ends the call.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    line.call = text;
    return {};
  }
  const std::string_view call = trim(text.substr(0, equals));
  const std::string_view written = trim(text.substr(equals + 1));
  // Also guards read_expectation, which looks at the first character without checking for an empty
  // text.
  if (call.empty() || written.empty()) {
    return Failure{std::string(call.empty() ? "no call before" : "no result after") +
                   " \"=\"; write CALL = EXPECTED"};
  }
  if (auto expected = read_expectation(written, line.expected.printed); !expected) return expected;
  line.call = call;
  // Set only once the result has been read, so a failed line never claims an expectation.
  line.has_expected = true;
  line.expected.written = written;
  return {};
}

}  // namespace devhost

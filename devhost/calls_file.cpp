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

// A text written in double quotes, as devhost prints it, or why it is not one.
Result<Expectation> read_text(std::string_view written) {
  // Made only when the text is wrong: a calls file's every line may have one.
  const auto fault = [&](const char* what) {
    return Failure{"expected result " + quote_input(written) + ": text in double quotes " + what};
  };
  std::string text;
  for (std::size_t i = 1; i < written.size(); ++i) {
    const char c = written[i];
    if (c == '"') {
      if (i + 1 != written.size()) return fault("goes on after its closing quote");
      return Expectation{std::string(written), quote_text(text)};
    }
    if (c != '\\') {
      text += c;
      continue;
    }
    const char escaped = i + 1 < written.size() ? written[i + 1] : '\0';
    if (escaped == '"' || escaped == '\\') {
      text += escaped;
      ++i;
    } else if (escaped == 'x' && i + 3 < written.size() && hex_digit(written[i + 2]) >= 0 &&
               hex_digit(written[i + 3]) >= 0) {
      text += static_cast<char>(hex_digit(written[i + 2]) * 16 + hex_digit(written[i + 3]));
      i += 3;
    } else {
      return fault("has a backslash that is not \\\", \\\\ or \\xNN");
    }
  }
  return fault("has no closing quote");
}

Result<Expectation> read_expectation(std::string_view written) {
  if (written.front() == '"') return read_text(written);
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
  return Expectation{std::string(written), format_number(number)};
}

}  // namespace

bool LineSplitter::too_long(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.size() > kLongestLine;
}

Failure LineSplitter::too_long_failure() {
  return Failure{"the line goes on past " + std::to_string(kLongestLine) +
                 " bytes, the longest a line of a calls file may be"};
}

Result<std::optional<CallLine>> read_call_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = trim(line);
  if (line.empty() || line.front() == '#') return std::optional<CallLine>();
  // No call has an "=" in it, so the first one ends the call.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::optional<CallLine>(CallLine{line, std::nullopt});
  const std::string_view call = trim(line.substr(0, equals));
  const std::string_view written = trim(line.substr(equals + 1));
  if (call.empty() || written.empty()) {
    return Failure{std::string(call.empty() ? "no call before" : "no result after") +
                   " \"=\"; write CALL = EXPECTED"};
  }
  auto expected = read_expectation(written);
  if (!expected) return expected.failure();
  return std::optional<CallLine>(CallLine{call, std::move(expected).value()});
}

}  // namespace devhost

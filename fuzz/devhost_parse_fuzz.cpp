// devhost's readers of what a user types, on any text: no crash, and what
// they accept means what it says.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devhost/calls_file.h"
#include "devhost/literals.h"
#include "devhost/options.h"
#include "devhost/parse.h"
#include "devhost/print.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// A declaration it accepts is written back to the very same text.
void check_declaration(std::string_view text) {
  const auto declaration = devhost::parse_declaration(text);
  if (!declaration) return;
  std::string written = std::string(devhost::type_name(declaration->result)) + " " + declaration->name + "(";
  for (std::size_t i = 0; i < declaration->arguments.size(); ++i) {
    if (i > 0) written += ", ";
    written += std::string(devhost::type_name(declaration->arguments[i])) + " " + declaration->argument_names[i];
  }
  check(written + ")" == text);
}

void check_literal(std::string_view literal) {
  const auto numeric = devhost::parse_numeric(literal);
  if (numeric) {
    std::int64_t read = 0;
    std::from_chars(literal.data(), literal.data() + literal.size(), read);
    check(read == numeric.value());
  }
  const auto date = devhost::parse_date(literal, {});
  // A calendar date is always present; null never is.
  if (date) {
    if (literal == "null") check(date->first == 0 && date->second == 0);
    if (literal[0] >= '0' && literal[0] <= '9') check(date->first == 1);
  }
  // An epoch is second word 0 on its own scale, and written back as itself.
  const auto epoch = devhost::parse_epoch(literal);
  if (epoch) {
    const auto start = devhost::parse_date(literal, epoch.value());
    check(start && start->first == 1 && start->second == 0);
    char written[devhost::kInstantRoom];
    devhost::write_instant(epoch.value(), 0, written);
    check(devhost::parse_epoch(written) && devhost::parse_epoch(written)->since_1970 == epoch->since_1970);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_declaration(text);
  check_literal(text);
  devhost::Call call;
  if (devhost::parse_call(text, call)) {
    for (const std::string_view argument : call.arguments) check_literal(argument);
  }
  for (const char c : devhost::quote_text(text)) check(c >= 0x20 && c < 0x7f);
  // Echoed input never breaks its line.
  for (const char c : devhost::printable(text)) check(c != '\n' && c != '\r' && c != '\x1b');
  // A calls file's lines are the same however its bytes arrive; each is
  // within one line of the file, and an expectation is in devhost's printed
  // form, which reads back as itself.
  // A line too long is refused either way, after the same lines.
  std::string whole, cut;
  devhost::LineSplitter at_once, in_pieces;
  const bool whole_fits = static_cast<bool>(
      at_once.feed(text, [&](std::string_view line) { whole.append(line).push_back('\n'); }));
  if (whole_fits) at_once.finish([&](std::string_view line) { whole.append(line).push_back('\n'); });
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 7;
  bool cut_fits = true;
  for (std::size_t at = 0; at < size && cut_fits; at += piece) {
    cut_fits = static_cast<bool>(
        in_pieces.feed(text.substr(at, piece), [&](std::string_view line) { cut.append(line).push_back('\n'); }));
  }
  if (cut_fits) in_pieces.finish([&](std::string_view line) { cut.append(line).push_back('\n'); });
  check(whole_fits == cut_fits && whole == cut);
  devhost::CallLine read;
  if (devhost::read_call_line(text.substr(0, text.find('\n')), read) && !read.call.empty()) {
    check(read.call.find('\n') == std::string_view::npos);
    if (read.has_expected) {
      const std::string line = "F() = " + read.expected.printed;
      devhost::CallLine again;
      check(devhost::read_call_line(line, again) && again.has_expected && again.expected.printed == read.expected.printed);
    }
  }
  // A command line, its arguments split at NUL: refused in one line, or
  // read with the extension as its first argument that is no option.
  std::vector<std::string> arguments(1);
  for (const char c : text) {
    if (c == '\0') {
      arguments.emplace_back();
    } else {
      arguments.back() += c;
    }
  }
  const auto options = devhost::parse_options(arguments);
  if (!options) {
    check(options.error().find('\n') == std::string::npos);
  } else if (options->task == devhost::Options::Task::Run) {
    check(!options->extension.empty() && options->extension.rfind("--", 0) != 0);
  }
  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    const std::string printed = devhost::format_number(value);
    double back = 0;
    std::from_chars(printed.data(), printed.data() + printed.size(), back);
    check(std::isnan(value) || std::memcmp(&back, &value, sizeof value) == 0);
  }
  return 0;
}

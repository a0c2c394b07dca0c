#include "devhost/calls_file.h"

namespace devhost {
namespace {

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

Parsed<std::vector<CallLine>> read_calls(std::string_view content) {
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  if (content.substr(0, kByteOrderMark.size()) == kByteOrderMark) content.remove_prefix(kByteOrderMark.size());
  std::vector<CallLine> lines;
  for (std::size_t number = 1; !content.empty(); ++number) {
    const std::size_t end = content.find('\n');
    const std::string_view line = trim(content.substr(0, end));
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    // No call has an "=" in it, so the first one ends the call.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      lines.push_back({number, std::string(line), std::nullopt});
      continue;
    }
    const std::string_view call = trim(line.substr(0, equals));
    const std::string_view expected = trim(line.substr(equals + 1));
    if (call.empty() || expected.empty()) {
      return std::to_string(number) + ": " + (call.empty() ? "no call before" : "no result after") +
             " \"=\"; write CALL = EXPECTED";
    }
    lines.push_back({number, std::string(call), std::string(expected)});
  }
  return lines;
}

}  // namespace devhost

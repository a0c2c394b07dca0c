#include "devhost/calls_file.h"

#include "devhost/literals.h"

namespace devhost {

Result<std::vector<CallLine>> read_calls(std::string_view content) {
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  if (content.substr(0, kByteOrderMark.size()) == kByteOrderMark) content.remove_prefix(kByteOrderMark.size());
  std::vector<CallLine> lines;
  for (std::size_t number = 1; !content.empty(); ++number) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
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
      return Failure{std::to_string(number) + ": " + (call.empty() ? "no call before" : "no result after") +
                     " \"=\"; write CALL = EXPECTED"};
    }
    lines.push_back({number, std::string(call), std::string(expected)});
  }
  return lines;
}

}  // namespace devhost

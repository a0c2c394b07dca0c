#include "devhost/unix_path.h"

#include <vector>

namespace devhost {

std::optional<std::string> unix_location(std::string_view start_directory, std::string_view path) {
  const bool has_drive = path.size() >= 2 && path[1] == ':' &&
                         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (path.empty() || has_drive || path.front() == '\\') return std::nullopt;
  std::string joined(path.front() == '/' ? std::string_view() : start_directory);
  joined += '/';
  joined += path;
  // These are views into joined, which must not change from here on.
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string location = "\\\\?\\unix";
  for (const std::string_view part : parts) {
    location += '\\';
    location += part;
  }
  // The root itself has no parts and still needs its closing backslash.
  if (parts.empty()) location += '\\';
  return location;
}

}  // namespace devhost

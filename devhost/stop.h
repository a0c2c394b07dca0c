// How devhost's Windows side ends a run early: it throws a Stop, and main
// alone prints its lines and returns its status.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace devhost {

inline constexpr int kViolation = 1;  // the extension broke the host contract, or gave a result not expected
inline constexpr int kMisuse = 2;     // devhost was used wrongly

struct Stop {
  int status;
  std::vector<std::string> lines;
};

[[noreturn]] inline void refuse(const std::string& reason) { throw Stop{kMisuse, {"devhost: " + reason}}; }

[[noreturn]] inline void report_violations(std::vector<std::string> violations) {
  for (std::string& line : violations) line = "contract violation: " + line;
  throw Stop{kViolation, std::move(violations)};
}

}  // namespace devhost

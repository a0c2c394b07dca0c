// How devhost's Windows side ends a run early: it throws a Stop, and main
// alone prints its lines and returns its status.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "devhost/constants.h"

namespace devhost {

inline constexpr int kViolation = DEVHOST_EXIT_VIOLATION;
inline constexpr int kMisuse = DEVHOST_EXIT_MISUSE;

struct Stop {
  int status;
  std::vector<std::string> lines;
};

[[noreturn]] inline void refuse(const std::string& reason) { throw Stop{kMisuse, {"devhost: " + reason}}; }

[[noreturn]] inline void report_violations(std::vector<std::string> violations) {
  for (std::string& line : violations) line = DEVHOST_VIOLATION_PREFIX + line;
  throw Stop{kViolation, std::move(violations)};
}

}  // namespace devhost

// How devhost's Windows side ends a run early: it throws a Stop, and main
// alone prints its lines, or its findings through the printer, and returns
// its status.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "devhost/constants.h"
#include "devhost/findings.h"

namespace devhost {

inline constexpr int kViolation = DEVHOST_EXIT_VIOLATION;
inline constexpr int kMisuse = DEVHOST_EXIT_MISUSE;

struct Stop {
  int status;
  std::vector<std::string> lines;
  Findings findings = {};
};

[[noreturn]] inline void refuse(const std::string& reason) { throw Stop{kMisuse, {"devhost: " + reason}}; }

[[noreturn]] inline void report_violations(Findings findings) { throw Stop{kViolation, {}, std::move(findings)}; }

// Ends the run with `findings` when there are any.
inline void report_any(Findings findings) {
  if (!findings.empty()) report_violations(std::move(findings));
}

}  // namespace devhost

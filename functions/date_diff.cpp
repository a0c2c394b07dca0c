#include "functions/date_diff.h"

namespace timefuncs {

double date_diff(HostDate from, HostDate to) noexcept {
  if (from.first == 0 || to.first == 0) {
    return 0.0;
  }
  // Within +-(2^32 - 1), so both the difference and its conversion are exact.
  const std::int64_t seconds = std::int64_t{to.second} - std::int64_t{from.second};
  return static_cast<double>(seconds) / 86400.0;
}

}  // namespace timefuncs

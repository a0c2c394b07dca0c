#include "functions/date_diff.h"

namespace timefuncs {
namespace {

// A second word less 2^31, as a double: it fits an int32, which a 32-bit
// target converts in one instruction, where an unsigned or 64-bit integer
// goes through memory and the x87 unit.
double offset_seconds(uint32_t second) noexcept {
  return static_cast<int32_t>(second ^ 0x80000000u);
}

}  // namespace

double date_diff(HostDate from, HostDate to) noexcept {
  if (from.first == 0 || to.first == 0) {
    return 0.0;
  }
  // The offsets cancel, and the difference, within +-(2^32 - 1), is exact.
  return (offset_seconds(to.second) - offset_seconds(from.second)) / 86400.0;
}

}  // namespace timefuncs

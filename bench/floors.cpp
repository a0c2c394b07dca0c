/*
 * Writes a constant text or does one division, so that little beyond the call itself is timed.
 */
#include "bench/floors.h"

#include <cstring>

std::size_t floor_format(std::int32_t, char (&text)[timefuncs::kTimeTextSize]) noexcept {
  // The 8 bytes include the terminator, which the returned 7 leaves out.
  std::memcpy(text, "0:00:00", 8);
  return 7;
}

double bare_division(timefuncs::HostDate from, timefuncs::HostDate to) noexcept {
  return (static_cast<double>(to.second) - static_cast<double>(from.second)) / 86400.0;
}

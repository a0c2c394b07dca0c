// The correctly rounded double nearest to seconds / 86400, found with integer
// arithmetic alone: an independent reference for date_diff, and the bit for
// bit comparison it is held to.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "functions/date_diff.h"

namespace exact_days {

inline double days(std::int64_t seconds) {
  if (seconds == 0) return 0.0;
  const unsigned __int128 magnitude = static_cast<unsigned __int128>(seconds < 0 ? -seconds : seconds);
  // 2^k <= magnitude / 86400 < 2^(k+1); |seconds| < 2^33 keeps k within [-17, 16].
  int k = -17;
  // Compared with both sides times 2^17, so every shift is to the left.
  while ((static_cast<unsigned __int128>(86400) << (k + 18)) <= (magnitude << 17)) ++k;
  // The 53-bit significand: magnitude * 2^(52-k) / 86400, rounded half to even.
  const unsigned __int128 scaled = magnitude << (52 - k);
  std::uint64_t significand = static_cast<std::uint64_t>(scaled / 86400);
  const unsigned __int128 remainder = scaled % 86400;
  if (2 * remainder > 86400 || (2 * remainder == 86400 && (significand & 1) != 0)) ++significand;
  const double value = std::ldexp(static_cast<double>(significand), k - 52);  // exact: at most 2^53
  return seconds < 0 ? -value : value;
}

// What date_diff must give for two host dates: 0 when either is missing.
inline double between(timefuncs::HostDate from, timefuncs::HostDate to) {
  if (from.first == 0 || to.first == 0) return 0.0;
  return days(std::int64_t{to.second} - std::int64_t{from.second});
}

// Compared by their bits, so -0.0 does not pass for 0.0 and the last place counts.
inline std::uint64_t bits(double value) {
  std::uint64_t out;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

}  // namespace exact_days

// The distance between two host dates, in days with a fraction.
//
//   date_diff({1, 1000}, {1, 87400}) ->  1.0
//   date_diff({1, 0},    {1, 43200}) ->  0.5
//   date_diff({1, 86400}, {1, 0})    -> -1.0   (an earlier second date is negative)
//   date_diff({0, 0},    {1, 86400}) ->  0.0   (a first word of 0 is a missing date)
//
// The result is (to.second - from.second) / 86400.0, the difference taken
// exactly. The first words only mark a date as present.
#pragma once

#include <stdint.h>

namespace timefuncs {

// A date as the host hands it over: a first word that is 0 for a missing
// date, and a second word counting seconds on a scale shared by all dates.
struct HostDate {
  uint32_t first;
  uint32_t second;
};

double date_diff(HostDate from, HostDate to) noexcept;

}  // namespace timefuncs

/*
 * Runs date_diff over a table of date pairs, forwards, backwards and with either date missing, and
 * holds each result to the exact expected double.
 */
#include "functions/date_diff.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/exact_days.h"

namespace {

using timefuncs::date_diff;
using timefuncs::HostDate;
using exact_days::bits;

TEST(DateDiff, Table) {
  struct Case {
    HostDate from, to;
    double days;
  };
  // In the first row (87400 - 1000) / 86400 is exactly 1.0, while one second, 1 / 86400, has no
  // exact double.
  const Case cases[] = {
      {{1, 1000}, {1, 87400}, 1.0},
      {{1, 0}, {1, 43200}, 0.5},
      {{1, 0}, {1, 1}, 1.1574074074074073e-05},
      {{1, 86400}, {1, 0}, -1.0},  // an earlier second date counts back
      {{1, 1}, {1, 0}, -1.1574074074074073e-05},
      {{1, 0}, {1, 4294967295u}, 49710.26961805556},
      {{1, 4294967295u}, {1, 0}, -49710.26961805556},
      {{1, 7}, {1, 7}, 0.0},
      {{5, 7}, {9, 7}, 0.0},  // the first words never enter the result
      {{7, 0}, {4294967295u, 86400}, 1.0},
      {{0, 0}, {1, 86400}, 0.0},  // first date missing
      {{1, 0}, {0, 86400}, 0.0},  // second date missing
      {{0, 5}, {0, 9}, 0.0},
  };
  for (const Case& c : cases) {
    const double days = date_diff(c.from, c.to);
    // bits() of both sides is compared, as == on doubles would take -0.0 for 0.0.
    EXPECT_EQ(bits(c.days), bits(days)) << "(" << c.from.first << ", " << c.from.second << ", "
                                        << c.to.first << ", " << c.to.second << ") gave " << days;
  }
}

}  // namespace

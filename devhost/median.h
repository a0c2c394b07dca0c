// The median of a benchmark's rounds, as devhost's --bench and the
// benchmarks in bench/ take it: of an odd number of rounds, so that it is
// one round's figure.
#pragma once

#include <algorithm>
#include <vector>

namespace devhost {

inline double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

}  // namespace devhost

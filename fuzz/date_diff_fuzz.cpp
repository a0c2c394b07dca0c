// date_diff on any four words: bit for bit the correctly rounded quotient.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "functions/date_diff.h"
#include "tests/exact_days.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t words[4] = {};
  std::memcpy(words, data, size < sizeof words ? size : sizeof words);
  const timefuncs::HostDate from{words[0], words[1]}, to{words[2], words[3]};
  const double days = timefuncs::date_diff(from, to);
  const double expected = from.first == 0 || to.first == 0
                              ? 0.0
                              : exact_days::days(std::int64_t{to.second} - std::int64_t{from.second});
  if (std::memcmp(&days, &expected, sizeof days) != 0) std::abort();
  return 0;
}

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
  if (exact_days::bits(timefuncs::date_diff(from, to)) != exact_days::bits(exact_days::between(from, to))) {
    std::abort();
  }
  return 0;
}

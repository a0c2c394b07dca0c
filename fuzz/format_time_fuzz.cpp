// format_time on any int32: the text reads back to the same seconds and fits.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "functions/format_time.h"
#include "tests/time_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::int32_t seconds = 0;
  std::memcpy(&seconds, data, size < sizeof seconds ? size : sizeof seconds);
  char text[timefuncs::kTimeTextSize];
  const std::size_t length = timefuncs::format_time(seconds, text);
  std::int64_t back = 0;
  if (length >= timefuncs::kTimeTextSize || text[length] != '\0' || !time_text::read_back(text, length, back) ||
      back != seconds) {
    std::abort();
  }
  return 0;
}

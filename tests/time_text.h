// Reads a text of the form [-]H:MM:SS back into seconds, independently of
// the formatter: the check that format_time's output means what it says.
#pragma once

#include <cstddef>
#include <cstdint>

namespace time_text {

// False when the text has any other shape: no hours, a leading zero in the
// hours, minutes or seconds above 59, a missing or extra piece, "-0:00:00".
inline bool read_back(const char* text, std::size_t length, std::int64_t& seconds) {
  const bool negative = length > 0 && text[0] == '-';
  const std::size_t hours_start = negative ? 1 : 0;
  if (length < hours_start + 7) return false;
  const std::size_t hours_end = length - 6;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto sexagesimal = [&](const char* at) { return at[0] >= '0' && at[0] <= '5' && digit(at[1]); };
  if (text[hours_end] != ':' || text[hours_end + 3] != ':' || !sexagesimal(text + hours_end + 1) ||
      !sexagesimal(text + hours_end + 4)) {
    return false;
  }
  if (text[hours_start] == '0' && hours_end - hours_start > 1) return false;
  std::int64_t hours = 0;
  for (std::size_t i = hours_start; i < hours_end; ++i) {
    if (!digit(text[i])) return false;
    hours = hours * 10 + (text[i] - '0');
  }
  const auto two = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  const std::int64_t magnitude = hours * 3600 + two(hours_end + 1) * 60 + two(hours_end + 4);
  if (negative && magnitude == 0) return false;
  seconds = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace time_text

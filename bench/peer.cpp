/*
 * Writes signed seconds as hours, minutes and seconds, working on an unsigned magnitude so that
 * INT32_MIN does not overflow.
 */
#include "bench/peer.h"

#include <charconv>

std::size_t to_chars_time(std::int32_t seconds, char (&text)[timefuncs::kTimeTextSize]) noexcept {
  const std::uint32_t magnitude =
      seconds < 0 ? 0u - static_cast<std::uint32_t>(seconds) : static_cast<std::uint32_t>(seconds);
  char* out = text;
  if (seconds < 0) *out++ = '-';
  out = std::to_chars(out, text + sizeof text, magnitude / 3600).ptr;
  const std::uint32_t minutes = magnitude / 60 % 60;
  const std::uint32_t rest = magnitude % 60;
  // to_chars returns the end of the hours, and the rest has fixed places from there: -3661 has
  // "-1" before it, then ":01:01", length 8.
  out[0] = ':';
  out[1] = static_cast<char>('0' + minutes / 10);
  out[2] = static_cast<char>('0' + minutes % 10);
  out[3] = ':';
  out[4] = static_cast<char>('0' + rest / 10);
  out[5] = static_cast<char>('0' + rest % 10);
  out[6] = '\0';
  return static_cast<std::size_t>(out + 6 - text);
}

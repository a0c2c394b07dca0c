#include "functions/format_time.h"

#include <cstring>

// The text is assembled in integers, first character in the lowest byte,
// and stored a word at a time.
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "format_time assumes a little-endian target"
#endif

namespace timefuncs {
namespace {

constexpr std::uint64_t kZeroCharacters = 0x3030303030303030;  // '0' in every byte

// The eight decimal digits of a value below 10^8, one per byte, the most
// significant in the lowest byte: each step splits every lane in two with a
// multiply and a shift standing in for the division.
std::uint64_t eight_digits(std::uint32_t value) noexcept {
  const std::uint64_t high_four = (std::uint64_t{value} * 109951163) >> 40;  // value / 10000
  std::uint64_t lanes = high_four | (std::uint64_t{value} - high_four * 10000) << 32;
  const std::uint64_t high_two = ((lanes * 10486) >> 20) & 0x0000007F0000007F;  // each lane / 100
  lanes = high_two | (lanes - high_two * 100) << 16;
  const std::uint64_t high_one = ((lanes * 103) >> 10) & 0x000F000F000F000F;  // each lane / 10
  return high_one | (lanes - high_one * 10) << 8;
}

}  // namespace

std::size_t format_time(std::int32_t seconds, char (&text)[kMaxTimeText + 1]) noexcept {
  // Negating in unsigned arithmetic gives -2147483648 its magnitude, which
  // no int32 can hold.
  const bool negative = seconds < 0;
  const std::uint32_t magnitude =
      negative ? 0u - static_cast<std::uint32_t>(seconds) : static_cast<std::uint32_t>(seconds);
  const std::uint32_t hours = magnitude / 3600;  // at most 596523
  const std::uint32_t within_hour = magnitude - hours * 3600;
  const std::uint32_t minutes = within_hour / 60;

  // The hours without their leading zeros, keeping at least one digit.
  const std::uint64_t hour_digits = eight_digits(hours);
  const unsigned leading_zero_bits = __builtin_ctzll(hour_digits | std::uint64_t{1} << 56) & ~7u;
  const std::uint64_t hour_text = (hour_digits + kZeroCharacters) >> leading_zero_bits;
  const std::size_t hour_length = 8 - leading_zero_bits / 8;

  // Minutes and seconds in two 16-bit lanes, split into tens and ones at once.
  const std::uint32_t lanes = minutes | (within_hour - minutes * 60) << 16;
  const std::uint32_t tens = ((lanes * 103) >> 10) & 0x000F000F;
  const std::uint32_t clock = (tens | (lanes - tens * 10) << 8) + 0x30303030;  // "MMSS"
  const std::uint32_t minutes_text = ':' | (clock & 0xFFFF) << 8 | std::uint32_t{':'} << 24;  // ":MM:"
  const auto seconds_text = static_cast<std::uint16_t>(clock >> 16);                         // "SS"

  text[0] = '-';
  char* out = text + negative;
  std::memcpy(out, &hour_text, 8);  // within the buffer: at most 1 + 8 bytes
  out += hour_length;
  std::memcpy(out, &minutes_text, 4);
  std::memcpy(out + 4, &seconds_text, 2);
  out[6] = '\0';
  return static_cast<std::size_t>(out + 6 - text);
}

}  // namespace timefuncs

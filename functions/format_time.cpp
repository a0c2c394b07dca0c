#include "functions/format_time.h"

#include <cstring>

// The text is built from two-digit pairs taken from a table, first character
// in the lowest byte, and stored a word at a time. The arithmetic stays within
// 32 bits: the DLL is built for a 32-bit target, where wider multiplies cost
// three instructions each.
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "format_time assumes a little-endian target"
#endif

namespace timefuncs {
namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The two digits of a value below 100, the tens in the lower byte.
std::uint32_t digit_pair(std::uint32_t value) noexcept {
  std::uint16_t digits;
  std::memcpy(&digits, kDigitPairs + 2 * value, 2);
  return digits;
}

}  // namespace

std::size_t format_time(std::int32_t seconds, char (&text)[kTimeTextSize]) noexcept {
  // Negating in unsigned arithmetic gives -2147483648 its magnitude, which
  // no int32 can hold.
  const bool negative = seconds < 0;
  const std::uint32_t magnitude =
      negative ? 0u - static_cast<std::uint32_t>(seconds) : static_cast<std::uint32_t>(seconds);
  const std::uint32_t hours = magnitude / 3600;  // at most 596523: six digits
  const std::uint32_t within_hour = magnitude - hours * 3600;
  const std::uint32_t minutes = within_hour / 60;

  // All six hour digits, then without their leading zeros, keeping one.
  const std::uint32_t first_two = hours / 10000;
  const std::uint32_t last_four = hours - first_two * 10000;
  const std::uint32_t middle_two = (last_four * 5243) >> 19;  // last_four / 100, exact below 43699
  const std::uint64_t hour_digits = digit_pair(first_two) | digit_pair(middle_two) << 16 |
                                    std::uint64_t{digit_pair(last_four - middle_two * 100)} << 32;
  const std::size_t hour_length = 1 + (hours > 9) + (hours > 99) + (hours > 999) + (hours > 9999) + (hours > 99999);
  const std::uint64_t hour_text = hour_digits >> (8 * (6 - hour_length));

  const std::uint32_t minutes_text = ':' | digit_pair(minutes) << 8 | std::uint32_t{':'} << 24;  // ":MM:"
  const auto seconds_text = static_cast<std::uint16_t>(digit_pair(within_hour - minutes * 60));   // "SS"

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

#include "functions/format_time.h"

// The text is built from two-digit pairs taken from a table, first character
// in the lowest byte, and stored a word at a time. The arithmetic stays within
// 32 bits: the DLL is built for a 32-bit target, where wider multiplies cost
// three instructions each. The DLL has no C run-time, so the copies are
// __builtin_memcpy of fixed sizes, which every compiler does itself, at any
// optimisation level.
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
uint32_t digit_pair(uint32_t value) noexcept {
  uint16_t digits;
  __builtin_memcpy(&digits, kDigitPairs + 2 * size_t{value}, 2);
  return digits;
}

}  // namespace

size_t format_time(int32_t seconds, char (&text)[kTimeTextSize]) noexcept {
  // Negating in unsigned arithmetic gives -2147483648 its magnitude, which
  // no int32 can hold.
  const bool negative = seconds < 0;
  const uint32_t magnitude =
      negative ? 0u - static_cast<uint32_t>(seconds) : static_cast<uint32_t>(seconds);
  const uint32_t hours = magnitude / 3600;  // at most 596523: six digits
  const uint32_t all_minutes = magnitude / 60;

  // ":MM:" and ":SS" with the terminator, sharing the second ':'.
  const uint32_t minutes_text = ':' | digit_pair(all_minutes - hours * 60) << 8 | uint32_t{':'} << 24;
  const uint32_t seconds_text = ':' | digit_pair(magnitude - all_minutes * 60) << 8;

  // Below 100 hours, the common case, the hours are one pair on a short
  // path; the branch is predicted while most inputs fall on one side of it.
  // Otherwise all six hour digits, then without their leading zeros, keeping
  // one. Each division is of the magnitude and the digits are counted on it,
  // so that none waits for another.
  size_t hour_length;
  uint64_t hour_text;
  if (magnitude < 360000) {
    hour_length = 1 + (magnitude >= 36000);
    hour_text = digit_pair(hours) >> (8 * (2 - hour_length));
  } else {
    const uint32_t hundreds_of_hours = magnitude / 360000;
    const uint32_t first_two = magnitude / 36000000;
    hour_length = 3 + (magnitude >= 3600000) + (magnitude >= 36000000) + (magnitude >= 360000000);
    const uint64_t hour_digits = digit_pair(first_two) | digit_pair(hundreds_of_hours - first_two * 100) << 16 |
                                      uint64_t{digit_pair(hours - hundreds_of_hours * 100)} << 32;
    hour_text = hour_digits >> (8 * (6 - hour_length));
  }

  text[0] = '-';
  char* out = text + negative;
  __builtin_memcpy(out, &hour_text, 8);  // within the buffer: at most 1 + 8 bytes
  out += hour_length;
  __builtin_memcpy(out, &minutes_text, 4);
  __builtin_memcpy(out + 3, &seconds_text, 4);  // ends at most 1 + 6 + 7 bytes in
  return static_cast<size_t>(out + 6 - text);
}

}  // namespace timefuncs

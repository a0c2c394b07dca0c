#include "functions/format_time.h"

namespace timefuncs {
namespace {

// "00" to "99", so two digits are written at a time.
constexpr char kTwoDigits[] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

void write_two_digits(char* out, std::uint32_t value) noexcept {
  out[0] = kTwoDigits[2 * value];
  out[1] = kTwoDigits[2 * value + 1];
}

// Hours are at most 2147483648 / 3600 = 596523: six digits.
std::size_t decimal_length(std::uint32_t value) noexcept {
  std::size_t length = 1;
  while (value >= 10) {
    value /= 10;
    ++length;
  }
  return length;
}

}  // namespace

std::size_t format_time(std::int32_t seconds, char (&text)[kMaxTimeText + 1]) noexcept {
  char* out = text;
  // Negating in unsigned arithmetic gives -2147483648 its magnitude, which
  // no int32 can hold.
  std::uint32_t magnitude = static_cast<std::uint32_t>(seconds);
  if (seconds < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  std::uint32_t hours = magnitude / 3600;
  const std::uint32_t within_hour = magnitude % 3600;

  char* const hours_end = out + decimal_length(hours);
  out = hours_end;
  while (hours >= 100) {
    out -= 2;
    write_two_digits(out, hours % 100);
    hours /= 100;
  }
  if (hours >= 10) {
    write_two_digits(out - 2, hours);
  } else {
    out[-1] = static_cast<char>('0' + hours);
  }

  out = hours_end;
  *out++ = ':';
  write_two_digits(out, within_hour / 60);
  out += 2;
  *out++ = ':';
  write_two_digits(out, within_hour % 60);
  out += 2;
  *out = '\0';
  return static_cast<std::size_t>(out - text);
}

}  // namespace timefuncs

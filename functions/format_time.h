// Signed whole seconds as hours, minutes and seconds.
//
//   format_time(3725)        -> "1:02:05"
//   format_time(-1)          -> "-0:00:01"
//   format_time(86400)       -> "24:00:00"   (hours are not reduced to a day)
//   format_time(-2147483648) -> "-596523:14:08", the longest text
//
// Form: an optional "-", the hours in decimal without leading zeros ("0" when
// there are none), ":", two-digit minutes, ":", two-digit seconds.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace timefuncs {

// The buffer for a text: the longest one and its terminator.
inline constexpr size_t kTimeTextSize = sizeof("-596523:14:08");

// Writes the NUL-terminated text into `text` and returns its length.
size_t format_time(int32_t seconds, char (&text)[kTimeTextSize]) noexcept;

}  // namespace timefuncs

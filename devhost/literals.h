// The literals of a call's arguments, read as the host would hold them, and
// the blanks that may surround them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "devhost/result.h"
#include "hostkit/hostkit.h"

namespace devhost {

// `text` without the `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks = " \t");

// A whole number within int32.
Result<std::int32_t> parse_numeric(std::string_view literal);

// The instant a Date's second word counts from, in seconds since
// 1970-01-01T00:00:00 UTC: 0 unless --date-epoch moves it.
struct DateEpoch {
  std::int64_t since_1970 = 0;
};

// --date-epoch's value: YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS in UTC.
Result<DateEpoch> parse_epoch(std::string_view text);

// YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS in UTC as {1, seconds since `epoch`},
// "null" as a missing date {0, 0}, and date(F,S) as the raw words.
Result<HostkitDate> parse_date(std::string_view literal, DateEpoch epoch);

// Room for an instant as write_instant writes it: a year past 9999 takes five digits.
inline constexpr std::size_t kInstantRoom = 21;

// The instant `seconds` after `epoch` as YYYY-MM-DDTHH:MM:SS, NUL-terminated
// into `out`. Allocates nothing, so that a crash report's trace can use it.
void write_instant(DateEpoch epoch, std::uint32_t seconds, char (&out)[kInstantRoom]);

}  // namespace devhost

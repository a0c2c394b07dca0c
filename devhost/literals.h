// The literals of a call's arguments, read as the host would hold them, and
// the blanks that may surround them.
#pragma once

#include <cstdint>
#include <string_view>

#include "devhost/result.h"
#include "hostkit/hostkit.h"

namespace devhost {

// `text` without the `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks = " \t");

// A whole number within int32.
Result<std::int32_t> parse_numeric(std::string_view literal);

// YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS in UTC as {1, seconds since 1970-01-01},
// "null" as a missing date {0, 0}, and date(F,S) as the raw words.
Result<HostkitDate> parse_date(std::string_view literal);

}  // namespace devhost

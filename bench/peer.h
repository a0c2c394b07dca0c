// A careful hand-written peer of format_time, compiled apart like the cores
// so that both sides of the comparison pay the same call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "functions/format_time.h"

// std::to_chars for the hours, then two digits each for the minutes and the seconds.
std::size_t to_chars_time(std::int32_t seconds, char (&text)[timefuncs::kTimeTextSize]) noexcept;

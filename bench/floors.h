// The least work of each core's shape, compiled apart like the cores so
// that both sides of a comparison pay the same call.
#pragma once

#include <cstdint>

#include "functions/date_diff.h"
#include "functions/format_time.h"

// Stores a fixed 8-byte text.
std::size_t floor_format(std::int32_t seconds, char (&text)[timefuncs::kTimeTextSize]) noexcept;

// A bare double division of the two second words.
double bare_division(timefuncs::HostDate from, timefuncs::HostDate to) noexcept;

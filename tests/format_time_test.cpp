#include "functions/format_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace {

using timefuncs::format_time;
using timefuncs::kMaxTimeText;

// The text buffer with guard bytes right behind it, to catch a write past
// its end that the sanitizers cannot see inside one object.
struct GuardedText {
  char text[kMaxTimeText + 1];
  char guard[8];
};

std::string formatted(std::int32_t seconds) {
  GuardedText out;
  std::memset(&out, '#', sizeof out);
  const std::size_t length = format_time(seconds, out.text);
  EXPECT_EQ(std::string(sizeof out.guard, '#'), std::string(out.guard, sizeof out.guard))
      << "wrote past the buffer for " << seconds;
  EXPECT_EQ(length, std::strlen(out.text)) << "length or terminator wrong for " << seconds;
  return std::string(out.text);
}

// Reads a text of the form [-]H:MM:SS back into seconds; nothing when the
// text has any other shape (a leading zero in the hours, minutes or seconds
// above 59, a missing or extra piece).
std::optional<std::int64_t> parse_time(const std::string& text) {
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) {
    ++at;
  }
  const std::size_t colon = text.find(':', at);
  if (colon == std::string::npos || colon == at || text.size() != colon + 6 || text[colon + 3] != ':') {
    return std::nullopt;
  }
  const std::string hours = text.substr(at, colon - at);
  if (hours.size() > 1 && hours[0] == '0') {
    return std::nullopt;
  }
  auto all_digits = [](const std::string& s) {
    return s.find_first_not_of("0123456789") == std::string::npos;
  };
  const std::string minutes = text.substr(colon + 1, 2);
  const std::string seconds = text.substr(colon + 4, 2);
  if (!all_digits(hours) || !all_digits(minutes) || !all_digits(seconds) || minutes[0] > '5' ||
      seconds[0] > '5') {
    return std::nullopt;
  }
  const std::int64_t magnitude = std::stoll(hours) * 3600 + std::stoll(minutes) * 60 + std::stoll(seconds);
  if (negative && magnitude == 0) {
    return std::nullopt;  // "-0:00:00" would be a sign without a value
  }
  return negative ? -magnitude : magnitude;
}

TEST(FormatTime, Table) {
  struct Case {
    std::int32_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "0:00:00"},
      {59, "0:00:59"},
      {60, "0:01:00"},
      {3599, "0:59:59"},
      {3600, "1:00:00"},
      {3725, "1:02:05"},
      {35999, "9:59:59"},
      {36000, "10:00:00"},
      {86399, "23:59:59"},
      {86400, "24:00:00"},
      {359999, "99:59:59"},
      {360000, "100:00:00"},
      {3600000, "1000:00:00"},
      {36000000, "10000:00:00"},
      {360000000, "100000:00:00"},
      {-1, "-0:00:01"},
      {-59, "-0:00:59"},
      {-3661, "-1:01:01"},
      {-86400, "-24:00:00"},
      {2147483647, "596523:14:07"},
      {-2147483647, "-596523:14:07"},
      {-2147483647 - 1, "-596523:14:08"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, formatted(c.seconds)) << "for " << c.seconds;
  }
}

TEST(FormatTime, LongestTextFillsTheBuffer) {
  EXPECT_EQ(kMaxTimeText, formatted(std::numeric_limits<std::int32_t>::min()).size());
}

// Every text has the exact shape and reads back to the seconds it came from.
TEST(FormatTime, ReadsBackOverALargeSample) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
  std::uniform_int_distribution<std::int32_t> near_zero(-400000, 400000);
  for (int i = 0; i < 1000000; ++i) {
    const std::int32_t seconds = (i % 2 == 0) ? any(random) : near_zero(random);
    const std::string text = formatted(seconds);
    ASSERT_LE(text.size(), kMaxTimeText) << seconds;
    const std::optional<std::int64_t> parsed = parse_time(text);
    ASSERT_TRUE(parsed.has_value()) << "malformed \"" << text << "\" for " << seconds;
    ASSERT_EQ(seconds, *parsed) << "\"" << text << "\"";
  }
}

}  // namespace

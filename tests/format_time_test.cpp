/*
 * Checks format_time on chosen values and on a million random ones. These tests get their text
 * through formatted, which runs format_time on a guarded buffer and checks the guard, length and
 * terminator before handing the text on. The random test relies on time_text::read_back to turn
 * text into seconds again, so that reader has a test of its own with malformed input.
 */
#include "functions/format_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tests/time_text.h"

namespace {

using timefuncs::format_time;
using timefuncs::kTimeTextSize;

// The text buffer with guard bytes right behind it, to catch a write past
// its end that the sanitizers cannot see inside one object.
struct GuardedText {
  char text[kTimeTextSize];
  char guard[8];
};

std::string formatted(std::int32_t seconds) {
  GuardedText out;
  // The fill is not zero, so a stray zero byte cannot pass for the terminator format_time must
  // write.
  std::memset(&out, '#', sizeof out);
  const std::size_t length = format_time(seconds, out.text);
  EXPECT_EQ(std::string(sizeof out.guard, '#'), std::string(out.guard, sizeof out.guard))
      << "wrote past the buffer for " << seconds;
  EXPECT_EQ(length, std::strlen(out.text)) << "length or terminator wrong for " << seconds;
  return std::string(out.text);
}

TEST(FormatTime, Table) {
  struct Case {
    std::int32_t seconds;
    const char* text;
  };
  // Neighbours such as 35999 and 36000 sit on both sides of a new hours digit. The largest value
  // is 596523 * 3600 + 14 * 60 + 7. The minimum is written as -2147483647 - 1 because 2147483648
  // does not fit in an int.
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
  // The int32 minimum gives "-596523:14:08", 13 characters, which with the terminator must fill
  // the buffer exactly.
  EXPECT_EQ(kTimeTextSize - 1, formatted(std::numeric_limits<std::int32_t>::min()).size());
}

// The reader the sample below relies on must refuse every other shape.
TEST(FormatTime, ReaderRefusesOtherShapes) {
  for (const char* text : {"", "0:00", "-0:00:00", "00:00:00", "01:00:00", "1:60:00", "1:00:60", "1:0:000",
                           "1:00:0x", "a:00:00", "--1:00:00", "1-00:00", ":00:00", "1:00:00 "}) {
    std::int64_t seconds = 0;
    EXPECT_FALSE(time_text::read_back(text, std::strlen(text), seconds)) << text;
  }
  std::int64_t seconds = 0;
  // The magnitude here is one more than an int32 can hold, so this also checks that the reader
  // works in 64 bits.
  ASSERT_TRUE(time_text::read_back("-596523:14:08", 13, seconds));
  EXPECT_EQ(-2147483648LL, seconds);
}

// Every text has the exact shape and reads back to the seconds it came from.
TEST(FormatTime, ReadsBackOverALargeSample) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
  // Uniform draws over all int32 values seldom land on short texts, so every other sample stays
  // within 400000 seconds, about 111 hours, either side of zero.
  std::uniform_int_distribution<std::int32_t> near_zero(-400000, 400000);
  for (int i = 0; i < 1000000; ++i) {
    const std::int32_t seconds = (i % 2 == 0) ? any(random) : near_zero(random);
    const std::string text = formatted(seconds);
    ASSERT_LT(text.size(), kTimeTextSize) << seconds;
    std::int64_t parsed = 0;
    ASSERT_TRUE(time_text::read_back(text.data(), text.size(), parsed)) << "malformed \"" << text << "\" for " << seconds;
    ASSERT_EQ(seconds, parsed) << "\"" << text << "\"";
  }
}

}  // namespace

// Both cores over every input that matters: format_time over all 2^32 int32
// values, date_diff over random and edge words, each against a formulation of
// its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "functions/date_diff.h"
#include "functions/format_time.h"
#include "tests/exact_days.h"
#include "tests/time_text.h"

namespace {

// An unrelated way to build the text, for a sample.
std::string reference_text(std::int32_t seconds) {
  // Widened before negating, since 2147483648 does not fit in an int32.
  const std::int64_t magnitude = seconds < 0 ? -std::int64_t{seconds} : seconds;
  std::ostringstream out;
  // setw lasts for one output only and is repeated, while setfill stays in force: 3725 gives
  // 1:02:05.
  out << (seconds < 0 ? "-" : "") << magnitude / 3600 << ':' << std::setw(2) << std::setfill('0')
      << magnitude / 60 % 60 << ':' << std::setw(2) << magnitude % 60;
  return out.str();
}

TEST(Exhaustive, FormatTimeOverEveryInt32) {
  // hardware_concurrency may return 0, and threads is a divisor below.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  constexpr std::int64_t kFirst = -2147483648LL;
  constexpr std::int64_t kCount = 1LL << 32;
  std::atomic<std::int64_t> checked{0};
  // One slot for each worker, so no lock is needed; they are read only after the joins.
  std::vector<std::string> faults(threads);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // Multiplying before dividing makes each range end where the next begins, so no value is
      // lost when threads does not divide 2^32.
      const std::int64_t begin = kFirst + kCount * t / threads;
      const std::int64_t end = kFirst + kCount * (t + 1) / threads;
      char text[timefuncs::kTimeTextSize];
      // The counter is 64 bits wide because the last end, 2147483648, is past the int32 range.
      for (std::int64_t value = begin; value < end; ++value) {
        const auto seconds = static_cast<std::int32_t>(value);
        const std::size_t length = timefuncs::format_time(seconds, text);
        std::int64_t back = 0;
        // read_back takes only digits, ':' and '-', so no NUL comes before text[length].
        const bool exact = length < timefuncs::kTimeTextSize && text[length] == '\0' &&
                           time_text::read_back(text, length, back) && back == value;
        // The slow stream-built text is compared once in 65536 values, which still takes in 0 and
        // the int32 minimum.
        if (!exact || ((value & 0xffff) == 0 && reference_text(seconds) != text)) {
          // A wrong length may be larger than the buffer, so the copy is capped.
          const std::string shown(text, std::min(length, timefuncs::kTimeTextSize));
          faults[t] = std::to_string(value) + " gave \"" + shown + "\"";
          return;
        }
      }
      // Reached only when the whole range passed, so a worker that stops early also leaves the
      // total short of kCount.
      checked += end - begin;
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::string& fault : faults) EXPECT_EQ("", fault);
  EXPECT_EQ(kCount, checked.load());
}

using exact_days::bits;

TEST(Exhaustive, DateDiffBitExactOverEdgeAndRandomWords) {
  // Values on both sides of one day and of the signed 32-bit limit, plus 0, which as a first word
  // marks a missing date.
  const std::uint32_t edges[] = {0, 1, 86399, 86400, 2147483647u, 2147483648u, 4294967295u};
  std::int64_t checked = 0;
  for (std::uint32_t f1 : edges)
    for (std::uint32_t s1 : edges)
      for (std::uint32_t f2 : edges)
        for (std::uint32_t s2 : edges) {
          const timefuncs::HostDate from{f1, s1}, to{f2, s2};
          ASSERT_EQ(bits(exact_days::between(from, to)), bits(timefuncs::date_diff(from, to)))
              << f1 << " " << s1 << " " << f2 << " " << s2;
          ++checked;
        }
  std::mt19937_64 random(20261222);
  for (int i = 0; i < 10000000; ++i) {
    const std::uint64_t a = random(), b = random();
    // One 64-bit draw fills both words of a date: the low half is first, the high half second.
    const timefuncs::HostDate from{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(a >> 32)};
    const timefuncs::HostDate to{static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(b >> 32)};
    ASSERT_EQ(bits(exact_days::between(from, to)), bits(timefuncs::date_diff(from, to)))
        << from.first << " " << from.second << " " << to.first << " " << to.second;
    ++checked;
  }
  // Seven edges in four positions give 7^4 = 2401 cases.
  EXPECT_EQ(2401 + 10000000, checked);
}

// The reference itself, on values whose quotient is known.
TEST(Exhaustive, ReferenceRoundsCorrectly) {
  EXPECT_EQ(1.0, exact_days::days(86400));
  EXPECT_EQ(-0.5, exact_days::days(-43200));
  EXPECT_EQ(1.1574074074074073e-05, exact_days::days(1));
  // The largest difference two 32-bit second words can have.
  EXPECT_EQ(49710.26961805556, exact_days::days(4294967295));
  // Compared by bits, because -0.0 == 0.0 would pass as doubles.
  EXPECT_EQ(bits(0.0), bits(exact_days::days(0)));
}

}  // namespace

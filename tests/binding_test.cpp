#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/timefuncs.h"
#include "tests/exact_days.h"
#include "tests/fake_host.h"
#include "tests/heap_counter.h"
#include "tests/time_text.h"

namespace {

using devhost::Op;

class Binding : public ::testing::Test {
 protected:
  void SetUp() override { fake_host::reset(); }

  static std::vector<Op> ops() {
    std::vector<Op> out;
    for (std::size_t i = 0; i < fake_host::call_count(); ++i) {
      out.push_back(fake_host::call(i).op);
    }
    return out;
  }

  static const fake_host::Call& last_call() { return fake_host::call(fake_host::call_count() - 1); }
};

TEST_F(Binding, OnInitRegistersBothFunctionsInOrderEveryTime) {
  const int first = OnInit();
  EXPECT_EQ(fake_host::call(1).returned, first);
  const int second = OnInit();
  EXPECT_EQ(fake_host::call(3).returned, second);

  ASSERT_EQ(std::vector<Op>(4, Op::RegisterUserFunction), ops());
  const HostkitUserFunction entries[] = {FormatasTime, DateDiff, FormatasTime, DateDiff};
  const std::string texts[] = {"String FormatasTime(Numeric V)", "Numeric DateDiff(Date V1, Date V2)"};
  for (std::size_t i = 0; i < 4; ++i) {
    const fake_host::Call& call = fake_host::call(i);
    EXPECT_EQ(entries[i], call.entry) << i;
    EXPECT_EQ(texts[i % 2], call.text) << i;
  }
  EXPECT_EQ(34u, std::strlen(fake_host::call(1).text));
  // The host may keep the pointers: they are the library's own constants.
  EXPECT_EQ(fake_host::call(0).text_pointer, fake_host::call(2).text_pointer);
  EXPECT_EQ(fake_host::call(1).text_pointer, fake_host::call(3).text_pointer);
}

TEST_F(Binding, FormatasTimeFetchesOneNumericAndSetsItsText) {
  for (const auto& [seconds, text] : {std::pair{3725, "1:02:05"}, std::pair{-1, "-0:00:01"}}) {
    fake_host::reset();
    fake_host::queue_numeric(seconds);
    const int returned = FormatasTime();
    ASSERT_EQ((std::vector<Op>{Op::GetNumericArg, Op::SetStringResult}), ops());
    EXPECT_STREQ(text, last_call().text);
    EXPECT_EQ(last_call().returned, returned);
  }
}

TEST_F(Binding, DateDiffFetchesTwoDatesAndSetsTheirDistance) {
  struct Case {
    timefuncs::HostDate from, to;
    double days;
  };
  for (const Case& c : {Case{{1, 0}, {1, 43200}, 0.5}, Case{{1, 86400}, {1, 0}, -1.0},
                        Case{{0, 0}, {1, 86400}, 0.0}}) {
    fake_host::reset();
    fake_host::queue_date(c.from);
    fake_host::queue_date(c.to);
    const int returned = DateDiff();
    ASSERT_EQ((std::vector<Op>{Op::GetDateArg, Op::GetDateArg, Op::SetNumericResult}), ops());
    EXPECT_EQ(c.days, last_call().number);
    EXPECT_EQ(last_call().returned, returned);
  }
}

// The road of a real evaluation: the host calls what was registered.
TEST_F(Binding, RegisteredEntriesEvaluate) {
  OnInit();
  const HostkitUserFunction format_entry = fake_host::call(0).entry;
  const HostkitUserFunction diff_entry = fake_host::call(1).entry;
  fake_host::reset();
  fake_host::queue_numeric(86400);
  format_entry();
  EXPECT_STREQ("24:00:00", last_call().text);
  fake_host::reset();
  fake_host::queue_date({1, 1000});
  fake_host::queue_date({1, 87400});
  diff_entry();
  EXPECT_EQ(1.0, last_call().number);
}

TEST_F(Binding, CallsAllocateNothing) {
  const std::size_t before = heap_counter::allocations();
  OnInit();
  fake_host::queue_numeric(-2147483647 - 1);
  FormatasTime();
  fake_host::queue_date({1, 0});
  fake_host::queue_date({1, 4294967295u});
  DateDiff();
  EXPECT_EQ(before, heap_counter::allocations());
  // The counter itself works: an allocation is seen.
  ::operator delete(::operator new(1));
  EXPECT_LT(before, heap_counter::allocations());
}

// Many threads calling at once, each with its own host record: every result
// is right, and (under ThreadSanitizer) nothing races.
TEST(BindingThreads, ConcurrentCallsAreEachRight) {
  constexpr int kThreads = 16;
  constexpr int kCalls = 100000;
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &faults] {
      std::uint32_t word = 2654435761u * static_cast<std::uint32_t>(t + 1);
      for (int i = 0; i < kCalls && faults[t].empty(); ++i) {
        word = word * 1664525u + 1013904223u;
        fake_host::reset();
        if (i % 2 == 0) {
          const auto seconds = static_cast<std::int32_t>(word);
          fake_host::queue_numeric(seconds);
          FormatasTime();
          const char* text = fake_host::call(1).text;
          std::int64_t back = 0;
          if (fake_host::call_count() != 2 || !time_text::read_back(text, std::strlen(text), back) ||
              back != seconds) {
            faults[t] = "FormatasTime(" + std::to_string(seconds) + ") gave \"" + text + "\"";
          }
        } else {
          const std::uint32_t other = word ^ (word >> 7);
          fake_host::queue_date({1, word});
          fake_host::queue_date({1, other});
          DateDiff();
          const double expected = exact_days::days(std::int64_t{other} - std::int64_t{word});
          if (fake_host::call_count() != 3 || fake_host::call(2).number != expected) {
            faults[t] = "DateDiff(" + std::to_string(word) + ", " + std::to_string(other) + ") gave " +
                        std::to_string(fake_host::call(2).number);
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& fault : faults) EXPECT_EQ("", fault);
}

}  // namespace

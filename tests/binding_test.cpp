#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devhost/contract.h"
#include "host/timefuncs.h"
#include "tests/exact_days.h"
#include "tests/fake_host.h"
#include "tests/heap_counter.h"
#include "tests/time_text.h"

namespace {

using devhost::Value;

devhost::Value numeric(std::int32_t value) { return Value{value, {}}; }
devhost::Value date(std::uint32_t first, std::uint32_t second) { return Value{0, {first, second}}; }

// Each finding's line, as devhost prints it.
std::vector<std::string> lines(const devhost::Findings& findings) {
  std::vector<std::string> texts;
  for (const devhost::Finding& finding : findings) texts.push_back(devhost::finding_text(finding));
  return texts;
}

// The binding's exports, as the loader would give devhost their addresses.
const std::vector<devhost::LoadedExport>& exports() {
  static const std::vector<devhost::LoadedExport> loaded = {
      {"FormatasTime", 1, reinterpret_cast<devhost::EntryAddress>(&FormatasTime)},
      {"DateDiff", 2, reinterpret_cast<devhost::EntryAddress>(&DateDiff)},
  };
  return loaded;
}

// Every call of the binding is judged by devhost's own judge, as devhost
// judges the real DLL: OnInit, its registrations, and each evaluation.
class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_host::forget_registrations();
    fake_host::begin();
  }

  // Calls OnInit once, which holds to the contract, and returns what it returned.
  static int on_init() {
    fake_host::begin();
    const int returned = OnInit();
    const devhost::EntryRun run = fake_host::run();
    EXPECT_EQ(std::vector<std::string>{}, lines(devhost::check_on_init(run)));
    EXPECT_EQ(fake_host::returned_by(run.call_count - 1), returned);
    return returned;
  }

  // The functions OnInit registered, found good by devhost's checks.
  static std::vector<devhost::Function> registered() {
    devhost::Registered registered = devhost::check_registrations(fake_host::received(), exports(), "timefuncs");
    EXPECT_EQ(std::vector<std::string>{}, lines(registered.findings));
    return registered.functions;
  }

  // Evaluates `function` with `arguments` queued, judged as devhost judges
  // it; the run's last call holds the result.
  static devhost::EntryRun evaluate(const devhost::Function& function, std::initializer_list<Value> arguments) {
    fake_host::begin(arguments);
    if (function.entry == 0) return fake_host::run();
    const int returned = reinterpret_cast<HostkitUserFunction>(function.entry)();
    const devhost::EntryRun run = fake_host::run();
    EXPECT_EQ(std::vector<std::string>{}, lines(devhost::check_evaluation(function, run, function.export_name)));
    EXPECT_EQ(fake_host::returned_by(run.call_count - 1), returned) << function.export_name;
    return run;
  }

  // The function registered as `name`.
  static devhost::Function named(const std::string& name) {
    for (devhost::Function& function : registered()) {
      if (function.export_name == name) return function;
    }
    ADD_FAILURE() << name << " is not registered";
    return {};
  }
};

TEST_F(Binding, OnInitRegistersBothFunctionsInOrderEveryTime) {
  on_init();
  on_init();
  const std::vector<devhost::Received> received = fake_host::received();
  ASSERT_EQ(4u, received.size());
  const HostkitUserFunction entries[] = {FormatasTime, DateDiff};
  const char* const texts[] = {"String FormatasTime(Numeric V)", "Numeric DateDiff(Date V1, Date V2)"};
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(reinterpret_cast<devhost::EntryAddress>(entries[i % 2]), received[i].entry) << i;
    EXPECT_EQ(texts[i % 2], received[i].declaration) << i;
  }
  // The host may keep the pointers: they are the library's own constants.
  EXPECT_EQ(received[0].text_at, received[2].text_at);
  EXPECT_EQ(received[1].text_at, received[3].text_at);
  EXPECT_EQ(4u, registered().size());
}

TEST_F(Binding, FormatasTimeSetsTheTextOfItsSeconds) {
  on_init();
  const devhost::Function format = named("FormatasTime");
  const struct {
    std::int32_t seconds;
    const char* text;
  } cases[] = {
      {3725, "1:02:05"}, {-1, "-0:00:01"}, {0, "0:00:00"}, {86400, "24:00:00"}, {-2147483647 - 1, "-596523:14:08"},
  };
  for (const auto& c : cases) {
    const devhost::EntryRun run = evaluate(format, {numeric(c.seconds)});
    ASSERT_LT(0u, run.call_count);
    EXPECT_EQ(c.text, fake_host::text_of(run.calls[run.call_count - 1])) << c.seconds;
  }
}

TEST_F(Binding, DateDiffSetsTheDaysBetweenItsDates) {
  on_init();
  const devhost::Function diff = named("DateDiff");
  const struct {
    Value from, to;
    double days;
  } cases[] = {
      {date(1, 0), date(1, 43200), 0.5},
      {date(1, 86400), date(1, 0), -1.0},
      {date(0, 0), date(1, 86400), 0.0},
      {date(1, 1000), date(1, 87400), 1.0},
      {date(1, 0), date(1, 4294967295u), exact_days::days(4294967295)},
  };
  for (const auto& c : cases) {
    const devhost::EntryRun run = evaluate(diff, {c.from, c.to});
    ASSERT_LT(0u, run.call_count);
    EXPECT_EQ(c.days, run.calls[run.call_count - 1].number) << c.from.date.second << " to " << c.to.date.second;
  }
}

// Entries that break the contract in one way each, judged as FormatasTime.
int FetchesNothing() { return SetStringResult("0:00:00"); }
int SetsTwice() {
  std::int32_t seconds = 0;
  GetNumericArg(&seconds);
  SetStringResult("0:00:00");
  return SetStringResult("0:00:00");
}
int SetsANumber() {
  std::int32_t seconds = 0;
  GetNumericArg(&seconds);
  return SetNumericResult(0.0);
}

// The judge sees what the binding does through this fake host: each broken
// entry is found out, so a clean judgement above means something.
TEST_F(Binding, TheJudgeFindsABrokenEvaluation) {
  on_init();
  const devhost::Function format = named("FormatasTime");
  const struct {
    HostkitUserFunction entry;
    const char* finding;
  } cases[] = {
      {FetchesNothing, "F set its result after fetching 0 of its 1 argument"},
      {SetsTwice, "F made a second result call (SetStringResult); it makes exactly one"},
      {SetsANumber, "F set its result with SetNumericResult, but it is declared String; a String result is set with "
                    "SetStringResult"},
  };
  for (const auto& c : cases) {
    fake_host::begin({numeric(5)});
    c.entry();
    EXPECT_EQ(std::vector<std::string>{std::string("contract violation: ") + c.finding},
              lines(devhost::check_evaluation(format, fake_host::run(), "F")));
  }
}

TEST_F(Binding, CallsAllocateNothing) {
  const std::size_t before = heap_counter::allocations();
  OnInit();
  fake_host::begin({numeric(-2147483647 - 1)});
  FormatasTime();
  fake_host::begin({date(1, 0), date(1, 4294967295u)});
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
        if (i % 2 == 0) {
          const auto seconds = static_cast<std::int32_t>(word);
          fake_host::begin({numeric(seconds)});
          FormatasTime();
          const devhost::EntryRun run = fake_host::run();
          const std::string text = run.call_count == 2 ? fake_host::text_of(run.calls[1]) : std::string();
          std::int64_t back = 0;
          if (run.call_count != 2 || !time_text::read_back(text.c_str(), text.size(), back) || back != seconds) {
            faults[t] = "FormatasTime(" + std::to_string(seconds) + ") gave \"" + text + "\"";
          }
        } else {
          const std::uint32_t other = word ^ (word >> 7);
          fake_host::begin({date(1, word), date(1, other)});
          DateDiff();
          const devhost::EntryRun run = fake_host::run();
          const double expected = exact_days::days(std::int64_t{other} - std::int64_t{word});
          if (run.call_count != 3 || run.calls[2].number != expected) {
            faults[t] = "DateDiff(" + std::to_string(word) + ", " + std::to_string(other) + ") gave " +
                        (run.call_count == 3 ? std::to_string(run.calls[2].number) : std::string("no result"));
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& fault : faults) EXPECT_EQ("", fault);
}

}  // namespace

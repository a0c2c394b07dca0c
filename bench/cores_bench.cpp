// The computing cores against the usual ways of doing the same work, on one
// mixed input set: each ratio with its target, measured in paired rounds.
// Built twice: natively, where Google Benchmark's table of times comes
// first and {fmt} is one of the ways (CORES_BENCH_NATIVE), and for 32-bit
// Windows, the code the DLL ships, run under Wine with the ratios alone.
#ifdef CORES_BENCH_NATIVE
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/floors.h"
#include "bench/peer.h"
#include "devhost/constants.h"
#include "devhost/median.h"
#include "functions/date_diff.h"
#include "functions/format_time.h"

namespace {

// Keeps `value` and every store before it, so that no batch is optimised away.
template <typename T>
void keep(T& value) {
  // The empty asm adds no instruction of its own. The input operand forces the value to be
  // computed, and the memory clobber forces earlier stores to be made, since the asm might read
  // them.
  asm volatile("" : : "r,m"(value) : "memory");
}

// A third each: any int32, within a day or so either way, within one day.
const std::vector<std::int32_t>& seconds_inputs() {
  static const std::vector<std::int32_t> inputs = [] {
    // The fixed seed gives one build the same inputs on every run. The standard leaves the
    // distributions' method to the library, so another library may draw other values.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX), near(-100000, 100000), day(0, 86399);
    std::vector<std::int32_t> out;
    // The three kinds alternate, so sign and length change from call to call. 1024 of each make
    // 3072 inputs, the same number as word_inputs() holds.
    for (int i = 0; i < 1024; ++i) {
      out.push_back(any(random));
      out.push_back(near(random));
      out.push_back(day(random));
    }
    return out;
  }();
  return inputs;
}

using Format = void (*)(std::int32_t seconds, char* text);

std::uint32_t magnitude_of(std::int32_t seconds) {
  // Negated as unsigned, because INT32_MIN has no positive int32: it becomes 2147483648, which is
  // written as -596523:14:08.
  return seconds < 0 ? 0u - static_cast<std::uint32_t>(seconds) : static_cast<std::uint32_t>(seconds);
}

// Gives a plain pointer the array type the cores take. The cast checks nothing, so the buffer must
// hold at least kTimeTextSize characters.
char (&time_text(char* text))[timefuncs::kTimeTextSize] {
  return *reinterpret_cast<char(*)[timefuncs::kTimeTextSize]>(text);
}

// Each way of formatting has the Format signature, so the same loop can time any of them.
void with_format_time(std::int32_t seconds, char* text) { timefuncs::format_time(seconds, time_text(text)); }

void with_snprintf(std::int32_t seconds, char* text) {
  const std::uint32_t m = magnitude_of(seconds);
  // For -3661 the magnitude is 3661, giving 1, 1 and 1, written as "-1:01:01". The limit of 32 is
  // the size of the callers' buffers.
  std::snprintf(text, 32, "%s%u:%02u:%02u", seconds < 0 ? "-" : "", m / 3600, m / 60 % 60, m % 60);
}

void with_ostringstream(std::int32_t seconds, char* text) {
  const std::uint32_t m = magnitude_of(seconds);
  std::ostringstream out;
  out << (seconds < 0 ? "-" : "") << m / 3600 << ':' << (m / 60 % 60 < 10 ? "0" : "") << m / 60 % 60 << ':'
      << (m % 60 < 10 ? "0" : "") << m % 60;
  const std::string s = out.str();
  // The extra byte copies the terminator.
  std::memcpy(text, s.c_str(), s.size() + 1);
}

#ifdef CORES_BENCH_NATIVE
// format_to_n writes no terminator, so its limit of 31 leaves room in the 32-byte buffer for the
// one stored at the returned end.
void with_fmt(std::int32_t seconds, char* text) {
  const std::uint32_t m = magnitude_of(seconds);
  *fmt::format_to_n(text, 31, "{}{}:{:02}:{:02}", seconds < 0 ? "-" : "", m / 3600, m / 60 % 60, m % 60).out = '\0';
}
#endif

void with_to_chars(std::int32_t seconds, char* text) { to_chars_time(seconds, time_text(text)); }

void with_floor(std::int32_t seconds, char* text) { floor_format(seconds, time_text(text)); }

#ifdef CORES_BENCH_NATIVE
void run_format(benchmark::State& state, Format format) {
  const std::vector<std::int32_t>& inputs = seconds_inputs();
  char text[32];
  std::size_t at = 0;
  for (auto _ : state) {
    format(inputs[at], text);
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
    // Wraps by a comparison, since the division of a remainder would be timed along with the call.
    at = at + 1 == inputs.size() ? 0 : at + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

#endif

struct Words {
  timefuncs::HostDate from, to;
};

const std::vector<Words>& word_inputs() {
  static const std::vector<Words> inputs = [] {
    std::mt19937 random(20261222);
    std::vector<Words> out;
    for (int i = 0; i < 3072; ++i) {
      // Braced initialisers run left to right, so the draws keep their order. The "| 1" makes the
      // first word of each date odd, and so never zero.
      const std::uint32_t words[] = {static_cast<std::uint32_t>(random()) | 1, static_cast<std::uint32_t>(random()),
                                     static_cast<std::uint32_t>(random()) | 1, static_cast<std::uint32_t>(random())};
      out.push_back({{words[0], words[1]}, {words[2], words[3]}});
    }
    return out;
  }();
  return inputs;
}

using Diff = double (*)(const Words& words);

double with_date_diff(const Words& w) { return timefuncs::date_diff(w.from, w.to); }

double with_bare_division(const Words& w) { return bare_division(w.from, w.to); }

#ifdef CORES_BENCH_NATIVE
void run_diff(benchmark::State& state, Diff diff) {
  const std::vector<Words>& inputs = word_inputs();
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(diff(inputs[at]));
    at = at + 1 == inputs.size() ? 0 : at + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

// Each line registers one named case, which RunSpecifiedBenchmarks in main then runs.
BENCHMARK_CAPTURE(run_format, format_time, with_format_time);
BENCHMARK_CAPTURE(run_format, snprintf, with_snprintf);
BENCHMARK_CAPTURE(run_format, ostringstream, with_ostringstream);
BENCHMARK_CAPTURE(run_format, fmt, with_fmt);
BENCHMARK_CAPTURE(run_format, to_chars, with_to_chars);
BENCHMARK_CAPTURE(run_format, floor, with_floor);
BENCHMARK_CAPTURE(run_diff, date_diff, with_date_diff);
BENCHMARK_CAPTURE(run_diff, bare_division, with_bare_division);
#endif

// One batch: eight passes over the inputs, about 25,000 calls.
constexpr int kPasses = 8;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double format_batch(Format format) {
  // Fetched before the clock starts, so that building the inputs on first use is not timed.
  const std::vector<std::int32_t>& inputs = seconds_inputs();
  char text[32];
  const auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < kPasses; ++pass) {
    for (const std::int32_t seconds : inputs) {
      format(seconds, text);
      // Needed after each call: without it the compiler could drop a text that the next call
      // overwrites.
      keep(text);
    }
  }
  return seconds_since(start);
}

double diff_batch(Diff diff) {
  const auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < kPasses; ++pass) {
    // The first use builds the inputs inside the timed part. That can fall only in the round
    // paired_ratio leaves out, or before it.
    for (const Words& words : word_inputs()) {
      double days = diff(words);
      keep(days);
    }
  }
  return seconds_since(start);
}

// The median over rounds of one batch of `slower` and one of `faster`, back
// to back: the machine's changes of speed last longer than a round, so they
// fall on both alike. Odd, so that the median is one round's; one round
// more goes first, not counted.
constexpr int kRounds = DEVHOST_BENCH_ROUNDS;

// Divides within each round and only then takes the median. If a round of 20 ms against 2 ms is
// followed by one at half the speed, 40 ms against 4 ms, both give 10; medians of the times taken
// apart would lose that pairing.
template <typename Slower, typename Faster>
double paired_ratio(Slower slower, Faster faster) {
  std::vector<double> ratios;
  // The "<=" runs kRounds + 1 rounds, of which round 0 is dropped.
  for (int round = 0; round <= kRounds; ++round) {
    const double slower_seconds = slower();
    const double faster_seconds = faster();
    if (round > 0) ratios.push_back(slower_seconds / faster_seconds);
  }
  return devhost::median(std::move(ratios));
}

}  // namespace

int main(int argc, char** argv) {
#ifdef CORES_BENCH_NATIVE
  // Initialize takes the library's own flags out of the arguments. A benchmark filter narrows the
  // table of times but not the ratios below.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
#else
  (void)argc;
  (void)argv;
#endif

  // Each ratio is slower / faster, and each target a bound on it.
  enum class Bound { kNone, kAtLeast, kAbove, kAtMost };
  struct Target {
    const char* what;
    double ratio;
    Bound bound;
    double limit;
  };
  // The side expected to take longer goes first. So format_time is the divisor against the other
  // ways of formatting, but the dividend against its floor, where the ratio bounds its overhead.
  const auto formats = [](Format slower, Format faster) {
    return paired_ratio([slower] { return format_batch(slower); }, [faster] { return format_batch(faster); });
  };
  // The initialisers do the measuring: every batch runs here, in the order listed, before any
  // ratio is printed.
  const Target targets[] = {
      {"snprintf / format_time", formats(with_snprintf, with_format_time), Bound::kAtLeast, 10},
#ifdef CORES_BENCH_NATIVE
      {"{fmt} / format_time", formats(with_fmt, with_format_time), Bound::kAtLeast, 10},
#endif
      {"ostringstream / format_time", formats(with_ostringstream, with_format_time), Bound::kNone, 0},
      {"to_chars peer / format_time", formats(with_to_chars, with_format_time), Bound::kAbove, 1},
      {"format_time / floor", formats(with_format_time, with_floor), Bound::kAtMost, 10},
      {"date_diff / bare division",
       paired_ratio([] { return diff_batch(with_date_diff); }, [] { return diff_batch(with_bare_division); }),
       Bound::kAtMost, 1.6},
  };
  bool all_met = true;
#ifdef CORES_BENCH_NATIVE
  const char* const build = "native";
#else
  const char* const build = "32-bit Windows, under Wine";
#endif
  // The count is 8 x 3072 = 24576. It is taken from seconds_inputs() but printed for date_diff
  // too, so the two input sets must stay the same size.
  std::printf("\nRatios of the cores built %s, medians of %d paired rounds of %zu calls a side:\n", build, kRounds,
              kPasses * seconds_inputs().size());
  for (const Target& target : targets) {
    const char* bound = target.bound == Bound::kAtLeast ? "at least"
                        : target.bound == Bound::kAbove ? "above"
                        : target.bound == Bound::kAtMost ? "at most"
                                                         : nullptr;
    // Compares the ratio unrounded, while the line below prints two decimals: 9.996 against "at
    // least 10" shows as 10.00 and is still missed. A ratio without a bound counts as met.
    const bool met = target.bound == Bound::kAtLeast ? target.ratio >= target.limit
                     : target.bound == Bound::kAbove ? target.ratio > target.limit
                     : target.bound == Bound::kAtMost ? target.ratio <= target.limit
                                                      : true;
    char what[96];
    if (bound == nullptr) {
      std::snprintf(what, sizeof what, "%s", target.what);
    } else {
      std::snprintf(what, sizeof what, "%s (%s %g)", target.what, bound, target.limit);
    }
    std::printf("  %-42s %6.2f  %s\n", what, target.ratio, bound == nullptr ? "" : met ? "met" : "MISSED");
    all_met = all_met && met;
  }
  // One missed target is enough for exit status 1, so a script can tell without reading the table.
  return all_met ? 0 : 1;
}

// The computing cores against the usual ways of doing the same work, on one
// mixed input set; prints the ratios and whether each target is met.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/floors.h"
#include "functions/date_diff.h"
#include "functions/format_time.h"

namespace {

// A third each: any int32, within a day or so either way, within one day.
const std::vector<std::int32_t>& seconds_inputs() {
  static const std::vector<std::int32_t> inputs = [] {
    std::mt19937 random(20261222);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX), near(-100000, 100000), day(0, 86399);
    std::vector<std::int32_t> out;
    for (int i = 0; i < 1024; ++i) {
      out.push_back(any(random));
      out.push_back(near(random));
      out.push_back(day(random));
    }
    return out;
  }();
  return inputs;
}

template <typename Format>
void run_format(benchmark::State& state, Format format) {
  const std::vector<std::int32_t>& inputs = seconds_inputs();
  char text[32];
  std::size_t at = 0;
  for (auto _ : state) {
    format(inputs[at], text);
    benchmark::DoNotOptimize(text);
    benchmark::ClobberMemory();
    at = at + 1 == inputs.size() ? 0 : at + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void FormatTime(benchmark::State& state) {
  run_format(state, [](std::int32_t seconds, char* text) {
    timefuncs::format_time(seconds, *reinterpret_cast<char(*)[timefuncs::kTimeTextSize]>(text));
  });
}

std::uint32_t magnitude_of(std::int32_t seconds) {
  return seconds < 0 ? 0u - static_cast<std::uint32_t>(seconds) : static_cast<std::uint32_t>(seconds);
}

void Snprintf(benchmark::State& state) {
  run_format(state, [](std::int32_t seconds, char* text) {
    const std::uint32_t m = magnitude_of(seconds);
    std::snprintf(text, 32, "%s%u:%02u:%02u", seconds < 0 ? "-" : "", m / 3600, m / 60 % 60, m % 60);
  });
}

void Ostringstream(benchmark::State& state) {
  run_format(state, [](std::int32_t seconds, char* text) {
    const std::uint32_t m = magnitude_of(seconds);
    std::ostringstream out;
    out << (seconds < 0 ? "-" : "") << m / 3600 << ':' << (m / 60 % 60 < 10 ? "0" : "") << m / 60 % 60 << ':'
        << (m % 60 < 10 ? "0" : "") << m % 60;
    const std::string s = out.str();
    std::memcpy(text, s.c_str(), s.size() + 1);
  });
}

void Fmt(benchmark::State& state) {
  run_format(state, [](std::int32_t seconds, char* text) {
    const std::uint32_t m = magnitude_of(seconds);
    *fmt::format_to_n(text, 31, "{}{}:{:02}:{:02}", seconds < 0 ? "-" : "", m / 3600, m / 60 % 60, m % 60).out =
        '\0';
  });
}

void Floor(benchmark::State& state) {
  run_format(state, [](std::int32_t seconds, char* text) {
    floor_format(seconds, *reinterpret_cast<char(*)[timefuncs::kTimeTextSize]>(text));
  });
}

struct Words {
  timefuncs::HostDate from, to;
};

const std::vector<Words>& word_inputs() {
  static const std::vector<Words> inputs = [] {
    std::mt19937 random(20261222);
    std::vector<Words> out;
    for (int i = 0; i < 3072; ++i) {
      const std::uint32_t words[] = {static_cast<std::uint32_t>(random()) | 1, static_cast<std::uint32_t>(random()),
                                     static_cast<std::uint32_t>(random()) | 1, static_cast<std::uint32_t>(random())};
      out.push_back({{words[0], words[1]}, {words[2], words[3]}});
    }
    return out;
  }();
  return inputs;
}

template <typename Diff>
void run_diff(benchmark::State& state, Diff diff) {
  const std::vector<Words>& inputs = word_inputs();
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(diff(inputs[at]));
    at = at + 1 == inputs.size() ? 0 : at + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

void DateDiff(benchmark::State& state) {
  run_diff(state, [](const Words& w) { return timefuncs::date_diff(w.from, w.to); });
}

void BareDivision(benchmark::State& state) {
  run_diff(state, [](const Words& w) { return bare_division(w.from, w.to); });
}

BENCHMARK(FormatTime);
BENCHMARK(Snprintf);
BENCHMARK(Ostringstream);
BENCHMARK(Fmt);
BENCHMARK(Floor);
BENCHMARK(DateDiff);
BENCHMARK(BareDivision);

// Keeps each benchmark's median time per call, for the ratios.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> nanoseconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") nanoseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Medians of five runs each, unless told otherwise: this machine is shared.
  std::vector<char*> arguments(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  arguments.insert(arguments.begin() + 1, {repetitions, aggregates});
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  // Each ratio is slower / faster; a target is a bound on it, or none.
  struct Target {
    const char* what;
    const char* slower;
    const char* faster;
    double at_least;
    double at_most;
  };
  const Target targets[] = {
      {"snprintf / format_time (at least 10)", "Snprintf", "FormatTime", 10, 0},
      {"{fmt} / format_time (at least 10)", "Fmt", "FormatTime", 10, 0},
      {"ostringstream / format_time", "Ostringstream", "FormatTime", 0, 0},
      {"format_time / floor (at most 10)", "FormatTime", "Floor", 0, 10},
      {"date_diff / bare division (at most 1.6)", "DateDiff", "BareDivision", 0, 1.6},
  };
  const auto& ns = collector.nanoseconds;
  bool all_met = true;
  std::printf("\n");
  for (const Target& target : targets) {
    const auto slower = ns.find(target.slower);
    const auto faster = ns.find(target.faster);
    if (slower == ns.end() || faster == ns.end()) {
      std::printf("%-42s not run\n", target.what);
      continue;
    }
    const double ratio = slower->second / faster->second;
    const bool met = (target.at_least == 0 || ratio >= target.at_least) && (target.at_most == 0 || ratio <= target.at_most);
    std::printf("%-42s %6.2f  %s\n", target.what, ratio, met ? "met" : "MISSED");
    all_met = all_met && met;
  }
  return all_met ? 0 : 1;
}

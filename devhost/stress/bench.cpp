#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "devhost/constants.h"
#include "devhost/print.h"
#include "devhost/stop.h"
#include "devhost/stress/stress.h"
#include "devhost/win/call_entry.h"
#include "devhost/win/crash.h"

namespace devhost::stress {
namespace {

// Odd, so that a median is one round's figure. One more round goes first,
// not counted, while caches and branch predictors settle.
constexpr int kRounds = DEVHOST_BENCH_ROUNDS;

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Seconds for `count` evaluations of `call`. The machine state of every one
// is judged; the last one's host calls must be its first evaluation's: a
// function that changes its behaviour is not timed doing something else.
double batch(const CheckedCall& checked, const Function& function, unsigned misalign, Record& record, long count) {
  const Prepared& call = checked.call;
  const HostkitUserFunction entry = win::entry_of(function);
  win::set_running(checked.subject.c_str(), misalign != 0);
  volatile long& progress = win::progress_counter();
  MachineState before{}, after{};
  long breached_at = -1;
  LARGE_INTEGER start, stop;
  QueryPerformanceCounter(&start);
  for (long i = 0; i < count; ++i) {
    begin(record, call.arguments.data(), call.arguments.size());
    const bool machine_kept = win::call_entry_light(entry, misalign, before, after);
    progress = progress + 1;
    bool flag_clear = true;
    for (std::size_t c = 0; c < record.call_count; ++c) flag_clear = flag_clear && !record.calls[c].direction_flag;
    if (!machine_kept || !flag_clear) {
      if (machine_kept) before.x87_tags = after.x87_tags = 0xffff;  // nothing but the flag to judge
      breached_at = i;
      break;
    }
  }
  QueryPerformanceCounter(&stop);
  win::set_running(nullptr);
  const EntryRun last{record.calls, record.call_count, record.texts, before, after};
  if (breached_at >= 0) {
    report_violations(check_evaluation(function, last,
                                       checked.subject + " when benchmarked, in evaluation " +
                                           std::to_string(breached_at + 1) + " of a batch,"));
  }
  if (!same_calls(checked.first, last)) {
    report_violations({checked.subject + " gave " + printed_result(function, last) + " when benchmarked, not " +
                       checked.first.printed});
  }
  return static_cast<double>(stop.QuadPart - start.QuadPart);
}

}  // namespace

void bench(const std::vector<CheckedCall>& calls, const win::Extension& extension, unsigned misalign, Record& record,
           long count) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // Each round times one batch of every call in turn, so that the machine's
  // changes of speed, which last longer than a round, fall on a call and the
  // first call alike; each call's ratio is the median of its rounds' ratios.
  std::vector<std::vector<double>> ticks(calls.size()), ratios(calls.size());
  std::vector<double> round(calls.size());
  for (int r = 0; r <= kRounds; ++r) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      round[i] = batch(calls[i], extension.functions[calls[i].call.function_index], misalign, record, count);
    }
    if (r == 0) continue;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      ticks[i].push_back(round[i]);
      ratios[i].push_back(round[i] / round[0]);
    }
  }
  const double ns_per_tick = 1e9 / static_cast<double>(frequency.QuadPart);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::printf("%s: %.2f ns/call, %.3f x the first call\n", printable(calls[i].call.text).c_str(),
                median(ticks[i]) * ns_per_tick / static_cast<double>(count), median(ratios[i]));
  }
  std::fflush(stdout);
}

}  // namespace devhost::stress

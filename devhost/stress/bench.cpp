#include <windows.h>

#include <cstdio>

#include "devhost/constants.h"
#include "devhost/median.h"
#include "devhost/stop.h"
#include "devhost/stress/stress.h"
#include "devhost/win/call_entry.h"
#include "devhost/win/crash.h"
#include "devhost/win/footprint.h"
#include "devhost/win/results.h"

// devhost's own empty entry: what a call costs with no work and no host
// call, timed beside every call so that each call's own cost can be told.
extern "C" int devhost_empty_entry();
asm(R"(
    .text
_devhost_empty_entry:
    xorl  %eax, %eax
    ret
)");

namespace devhost::stress {
namespace {

// Odd, so that a median is one round's figure. One more round goes first,
// not counted, while caches and branch predictors settle.
constexpr int kRounds = DEVHOST_BENCH_ROUNDS;

// Ticks for a batch of `count` calls of `entry` with `arguments` queued and
// `path` its clean path, and where the machine state broke, as
// call_entry_batch says.
struct Batch {
  double ticks;
  long breached_at;
};

Batch time_batch(HostkitUserFunction entry, const std::vector<Value>& arguments, const std::vector<Op>& path,
                 unsigned misalign, Record& record, long count, MachineState& before, MachineState& after) {
  begin(record, arguments.data(), arguments.size(), path.data(), path.size());
  volatile long& progress = win::progress_counter();
  LARGE_INTEGER start, stop;
  QueryPerformanceCounter(&start);
  const long breached_at = win::call_entry_batch(entry, misalign, record, count, progress, before, after);
  QueryPerformanceCounter(&stop);
  return {static_cast<double>(stop.QuadPart - start.QuadPart), breached_at};
}

// A batch of `count` evaluations of `checked`. The machine state is judged
// after each one as call_entry_batch does, and a breach that shows only
// after the batch is looked for again one evaluation at a time, to name it.
// The last evaluation is the sample whose host calls are judged: the
// direction flag and the x87 register stack at each, and the calls and result of the first evaluation,
// so that a function that changes its behaviour is not timed doing
// something else.
double batch(const CheckedCall& checked, const Function& function, unsigned misalign, Record& record, long count) {
  const Prepared& call = checked.call;
  const HostkitUserFunction entry = win::entry_of(function);
  win::set_running(checked.subject.c_str(), misalign != 0);
  MachineState before{}, after{};
  const Batch timed = time_batch(entry, call.arguments, function.path, misalign, record, count, before, after);
  long breached_at = timed.breached_at;
  if (breached_at == count) {
    for (long i = 0; i < count; ++i) {
      begin(record, call.arguments.data(), call.arguments.size(), function.path.data(), function.path.size());
      if (!win::call_entry_light(entry, misalign, before, after)) {
        breached_at = i;
        break;
      }
      win::progress_counter() = win::progress_counter() + 1;
    }
  }
  win::set_running(nullptr);
  bool flag_clear = true;
  for (std::size_t c = 0; c < record.call_count; ++c) {
    flag_clear = flag_clear && !record.calls[c].direction_flag && record.calls[c].x87_values == 0;
  }
  if (breached_at < 0 && !flag_clear) {
    before.x87_tags = after.x87_tags = kEmptyX87Tags;  // nothing but the calls' entry state to judge
    breached_at = count - 1;
  }
  const EntryRun last{record.calls, record.call_count, record.texts, before, after};
  report_any(check_batch(function, checked.first, last, checked.subject, breached_at, count));
  return timed.ticks;
}

// Adds what the process came to hold from `before` to `after` to `growth`.
void add_growth(Holdings& growth, const Holdings& before, const Holdings& after) {
  growth.handles += after.handles - before.handles;
  growth.private_bytes += after.private_bytes - before.private_bytes;
  growth.heap_bytes += after.heap_bytes - before.heap_bytes;
}

// A batch of devhost's empty entry.
double empty_batch(unsigned misalign, Record& record, long count) {
  MachineState before{}, after{};
  return time_batch(devhost_empty_entry, {}, {}, misalign, record, count, before, after).ticks;
}

}  // namespace

void bench(const std::vector<CheckedCall>& calls, const win::Extension& extension, unsigned misalign, Record& record,
           long count) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // Each round times a batch of the empty entry and one of every call in
  // turn, so that the machine's changes of speed, which last longer than a
  // round, fall on them alike. A call's own cost is its batch's time over
  // the empty entry's in the same round; each figure is the median of its
  // rounds'.
  // The process is measured around each call's batch in the untimed round
  // that goes first and in one more after the timed ones, so that the
  // measuring slows no timed batch.
  const std::size_t n = calls.size();
  std::vector<std::vector<double>> ticks(n), ratios(n), own(n), own_ratios(n);
  std::vector<double> empty_ticks;
  std::vector<double> round(n);
  std::vector<Holdings> first_half(n), second_half(n);
  for (int r = 0; r <= kRounds + 1; ++r) {
    const bool measured = r == 0 || r == kRounds + 1;
    const double empty = empty_batch(misalign, record, count);
    Holdings before = measured ? win::footprint() : Holdings{};
    for (std::size_t i = 0; i < n; ++i) {
      round[i] = batch(calls[i], extension.functions[calls[i].call.function_index], misalign, record, count);
      if (!measured) continue;
      const Holdings after = win::footprint();
      add_growth(r == 0 ? first_half[i] : second_half[i], before, after);
      before = after;
    }
    if (measured) continue;
    empty_ticks.push_back(empty);
    for (std::size_t i = 0; i < n; ++i) {
      ticks[i].push_back(round[i]);
      ratios[i].push_back(round[i] / round[0]);
      own[i].push_back(round[i] - empty);
      own_ratios[i].push_back((round[i] - empty) / (round[0] - empty));
    }
  }
  const double ns_per_call = 1e9 / static_cast<double>(frequency.QuadPart) / static_cast<double>(count);
  win::print_result_line({bench_empty_text(median(empty_ticks) * ns_per_call)});
  for (std::size_t i = 0; i < n; ++i) {
    win::print_result_line({bench_call_text(calls[i].text, median(ticks[i]) * ns_per_call, median(ratios[i]),
                                            median(own[i]) * ns_per_call, median(own_ratios[i]))});
  }
  Findings grown;
  for (std::size_t i = 0; i < n; ++i) {
    Holdings end = first_half[i];
    add_growth(end, {}, second_half[i]);
    const Repeated repeated{{}, first_half[i], end, 2LL * count};
    for (Finding& finding : check_call_growth(calls[i].subject, repeated, "when benchmarked")) {
      grown.push_back(std::move(finding));
    }
  }
  report_any(std::move(grown));
}

}  // namespace devhost::stress

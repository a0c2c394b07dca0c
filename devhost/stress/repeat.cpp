/*
 * Evaluates calls again in the calling thread, each run judged against the call's first
 * evaluation. repeat_call takes footprints around two halves of the runs, and repeat passes them
 * to check_call_growth one call at a time, printing its line after the last.
 */
#include "devhost/stop.h"
#include "devhost/stress/stress.h"
#include "devhost/win/footprint.h"
#include "devhost/win/results.h"

namespace devhost::stress {
namespace {

// `count` evaluations of `checked`, each judged as a repeat of its first.
void evaluate_again(const CheckedCall& checked, const win::Extension& extension, unsigned misalign, Record& record,
                    long count, const char* when) {
  // The index is not tested here, so it must already lie below functions.size().
  const Function& function = extension.functions[checked.call.function_index];
  for (long i = 0; i < count; ++i) {
    const EntryRun run = win::evaluate(checked.call, extension, checked.subject, misalign, record);
    report_any(check_repeat(function, checked.first, run, checked.subject, when));
  }
}

}  // namespace

Repeated repeat_call(const CheckedCall& checked, const win::Extension& extension, unsigned misalign, Record& record,
                     long count, const char* when) {
  Repeated repeated{win::footprint(), {}, {}, count};
  evaluate_again(checked, extension, misalign, record, count / 2, when);
  repeated.half = win::footprint();
  // The second half takes the odd run: a count of 5 gives 2 and then 3, and a count of 1 gives 0
  // and then 1.
  evaluate_again(checked, extension, misalign, record, count - count / 2, when);
  repeated.end = win::footprint();
  return repeated;
}

void repeat(const std::vector<CheckedCall>& calls, const win::Extension& extension, unsigned misalign, Record& record,
            long count) {
  for (const CheckedCall& checked : calls) {
    report_any(check_call_growth(checked.subject, repeat_call(checked, extension, misalign, record, count, ""), ""));
  }
  win::print_result_line({repeats_held_text(count)});
}

}  // namespace devhost::stress

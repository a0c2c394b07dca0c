#include <cstdio>

#include "devhost/stop.h"
#include "devhost/stress/stress.h"
#include "devhost/win/footprint.h"
#include "devhost/win/results.h"

namespace devhost::stress {

// Loads, initialises, evaluates and frees the extension `count` times more,
// and reports what that cost the process in handles and private memory. The
// first cycle is not counted: Wine and the C run-time set things up once.
// In it each call is first evaluated as many times as the loads will
// evaluate it, so that growth is laid at the loads' door only when the
// calls' own repetition grows nothing.
void reload(const std::vector<CheckedCall>& calls, const std::string& path, const std::vector<pe::Export>& exports,
            long init, unsigned misalign, const win::Standin& standin, Record& record, long count) {
  Holdings before{};
  for (long cycle = 0; cycle <= count; ++cycle) {
    if (cycle == 1) before = win::footprint();
    const win::Extension loaded = win::load_extension(path, exports, init, misalign, standin, record);
    for (const CheckedCall& checked : calls) {
      if (checked.call.function_index >= loaded.functions.size()) {
        report_violations({{"OnInit", found::OtherRegistrations{}}});
      }
      report_any(win::evaluate_judged(checked.call, loaded, checked.subject, misalign, record, &checked.first,
                                      "when loaded again")
                     .findings);
      if (cycle == 0) {
        const Repeated repeated = repeat_call(checked, loaded, misalign, record, count, "when loaded again");
        report_any(check_call_growth(checked.subject, repeated, ""));
      }
    }
    win::free_extension(loaded, path, record);
  }
  const Holdings after = win::footprint();
  const auto handles = [](const Holdings& at) { return static_cast<unsigned long>(at.handles); };
  const auto kib = [](const Holdings& at) { return static_cast<unsigned long>(at.private_bytes / 1024); };
  win::print_result_line({reload_text(count, handles(before), handles(after), kib(before), kib(after))});
  report_any(check_reload_growth(count, handles(before), handles(after), kib(before), kib(after)));
}

}  // namespace devhost::stress

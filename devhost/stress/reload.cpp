#include <cstdio>

#include "devhost/stop.h"
#include "devhost/stress/stress.h"
#include "devhost/win/footprint.h"

namespace devhost::stress {

// Loads, initialises, evaluates and frees the extension `count` times more,
// and reports what that cost the process in handles and private memory. The
// first cycle is not counted: Wine and the C run-time set things up once.
void reload(const std::vector<CheckedCall>& calls, const std::string& path, const std::vector<pe::Export>& exports,
            long init, unsigned misalign, const win::Standin& standin, Record& record, long count) {
  win::Footprint before{};
  for (long cycle = 0; cycle <= count; ++cycle) {
    if (cycle == 1) before = win::footprint();
    const win::Extension loaded = win::load_extension(path, exports, init, misalign, standin, record);
    for (const CheckedCall& checked : calls) {
      if (checked.call.function_index >= loaded.functions.size()) {
        report_violations({"OnInit registered other functions when loaded again"});
      }
      const Function& function = loaded.functions[checked.call.function_index];
      const std::string result =
          printed_result(function, win::evaluate_checked(checked.call, loaded, checked.subject, misalign, record));
      if (result != checked.first.printed) {
        report_violations({checked.subject + " gave " + result + " when loaded again, not " + checked.first.printed});
      }
    }
    win::free_extension(loaded, path, record);
  }
  const win::Footprint after = win::footprint();
  std::printf("%ld loads: handles %lu -> %lu, private memory %lu KiB -> %lu KiB\n", count, before.handles,
              after.handles, before.private_kib, after.private_kib);
  std::fflush(stdout);
  if (auto violations =
          check_reload_growth(count, before.handles, after.handles, before.private_kib, after.private_kib);
      !violations.empty()) {
    report_violations(std::move(violations));
  }
}

}  // namespace devhost::stress

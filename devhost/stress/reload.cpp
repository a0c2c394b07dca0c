#include <cstdio>

#include "devhost/stop.h"
#include "devhost/stress/stress.h"
#include "devhost/win/footprint.h"

namespace devhost::stress {

// Loads, initialises, evaluates and frees the extension `count` times more,
// and reports what that cost the process in handles and private memory. The
// first cycle is not counted: Wine and the C run-time set things up once.
void reload(const Options& options, const std::vector<pe::Export>& exports, const win::Standin& standin,
            Record& record, const std::vector<Prepared>& calls, const std::vector<Expected>& expected) {
  win::Footprint before{};
  for (long cycle = 0; cycle <= options.reload; ++cycle) {
    if (cycle == 1) before = win::footprint();
    const win::Extension extension = win::load_extension(options, exports, standin, record);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].function_index >= extension.functions.size()) {
        report_violations({"OnInit registered other functions when loaded again"});
      }
      const Function& function = extension.functions[calls[i].function_index];
      const std::string result = printed_result(function, win::evaluate_checked(calls[i], extension,
                                                                                options.misalign, record));
      if (result != expected[i].printed) {
        report_violations({calls[i].text + " gave " + result + " when loaded again, not " + expected[i].printed});
      }
    }
    win::free_extension(extension, options.extension);
  }
  const win::Footprint after = win::footprint();
  std::printf("%ld loads: handles %lu -> %lu, private memory %lu KiB -> %lu KiB\n", options.reload, before.handles,
              after.handles, before.private_kib, after.private_kib);
}

}  // namespace devhost::stress

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "devhost/constants.h"
#include "devhost/refusals.h"
#include "devhost/stop.h"
#include "devhost/stress/stress.h"
#include "devhost/win/crash.h"
#include "devhost/win/module.h"
#include "devhost/win/results.h"

namespace devhost::stress {
namespace {

constexpr long kThreadRounds = DEVHOST_THREAD_ROUNDS;

// Everything a thread needs, made before it starts: a thread allocates nothing
// once its record has grown.
struct ThreadRun {
  const std::vector<CheckedCall>* calls;
  const win::Extension* extension;
  StandinBindThreadFunction bind_thread;
  unsigned misalign;
  Record record;
  Findings findings;  // of the first call that did not repeat its first evaluation
  long rounds_completed;
  const CheckedCall* calling;  // the call it was evaluating last
};

void run_rounds(ThreadRun& run) {
  for (long round = 0; round < kThreadRounds; ++round) {
    for (const CheckedCall& checked : *run.calls) {
      run.calling = &checked;
      const Function& function = run.extension->functions[checked.call.function_index];
      const EntryRun result = win::evaluate(checked.call, *run.extension, checked.subject, run.misalign, run.record);
      // Allocates only once the repeat differs.
      run.findings = check_repeat(function, checked.first, result, checked.subject, "");
      if (!run.findings.empty()) return;
    }
    run.rounds_completed = round + 1;
  }
}

// The thread's record is unbound after its rounds, so that a host call from
// a DllMain as the thread ends is judged as one made outside any call.
DWORD WINAPI run_thread(void* parameter) {
  ThreadRun& run = *static_cast<ThreadRun*>(parameter);
  win::set_running(nullptr);  // the thread is devhost's, for the crash reporter
  run.bind_thread(&run.record);
  run_rounds(run);
  run.bind_thread(nullptr);
  return 0;
}

}  // namespace

void run_threads(const std::vector<CheckedCall>& calls, const win::Extension& extension, const win::Standin& standin,
                 long threads, unsigned misalign) {
  std::vector<std::unique_ptr<ThreadRun>> runs;
  for (long t = 0; t < threads; ++t) {
    runs.push_back(std::make_unique<ThreadRun>(
        ThreadRun{&calls, &extension, standin.bind_thread, misalign, {}, {}, 0, nullptr}));
  }
  std::vector<HANDLE> handles;
  for (const auto& run : runs) {
    HANDLE thread = CreateThread(nullptr, 0, run_thread, run.get(), 0, nullptr);
    if (thread == nullptr) refuse(refused::ThreadUnstartable{win::windows_error(GetLastError())});
    handles.push_back(thread);
  }
  for (HANDLE thread : handles) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  std::vector<ThreadOutcome> outcomes;
  for (const auto& run : runs) {
    outcomes.push_back({std::move(run->findings), run->rounds_completed,
                        run->calling != nullptr ? run->calling->subject : "no call"});
  }
  report_any(check_threads(outcomes, kThreadRounds));
  char held[96];
  std::snprintf(held, sizeof held, "%ld threads x %ld rounds of every call: every result as in one thread", threads,
                kThreadRounds);
  win::print_result_line({held});
}

}  // namespace devhost::stress

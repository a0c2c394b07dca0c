#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "devhost/constants.h"
#include "devhost/stop.h"
#include "devhost/stress/stress.h"
#include "devhost/win/crash.h"
#include "devhost/win/module.h"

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
  std::string fault;
  long rounds_completed;
  const CheckedCall* calling;  // the call it was evaluating last
};

void run_rounds(ThreadRun& run) {
  for (long round = 0; round < kThreadRounds; ++round) {
    for (const CheckedCall& checked : *run.calls) {
      run.calling = &checked;
      const Function& function = run.extension->functions[checked.call.function_index];
      const EntryRun result = win::evaluate(checked.call, *run.extension, checked.subject, run.misalign, run.record);
      if (same_as(checked.first, result)) continue;
      std::vector<std::string> violations = check_evaluation(function, result, checked.subject);
      run.fault = violations.empty() ? checked.subject + " gave " + printed_result(function, result) + ", not " +
                                           checked.first.printed
                                     : violations.front();
      return;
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
    if (thread == nullptr) refuse("cannot start a thread: " + win::windows_error(GetLastError()));
    handles.push_back(thread);
  }
  for (HANDLE thread : handles) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  // A thread that ended before its last round without a fault was ended by
  // the extension, in the call it was evaluating.
  std::vector<std::string> faults;
  for (std::size_t t = 0; t < runs.size(); ++t) {
    const ThreadRun& run = *runs[t];
    const std::string thread = "in thread " + std::to_string(t + 1) + " of " + std::to_string(threads) + ": ";
    if (!run.fault.empty()) {
      faults.push_back(thread + run.fault);
    } else if (run.rounds_completed < kThreadRounds) {
      faults.push_back(thread + "the thread ended during " + (run.calling ? run.calling->subject : "no call") +
                       ", after " + std::to_string(run.rounds_completed) + " of " + std::to_string(kThreadRounds) +
                       " rounds");
    }
  }
  if (!faults.empty()) report_violations(std::move(faults));
  std::printf("%ld threads x %ld rounds of every call: every result as in one thread\n", threads,
              kThreadRounds);
}

}  // namespace devhost::stress

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "devhost/stop.h"
#include "devhost/stress/stress.h"
#include "devhost/win/crash.h"
#include "devhost/win/module.h"

namespace devhost::stress {
namespace {

constexpr long kThreadRounds = 10000;

// Everything a thread needs, made before it starts: a thread allocates nothing
// once its record has grown.
struct ThreadRun {
  const std::vector<Prepared>* calls;
  const win::Extension* extension;
  const std::vector<Expected>* expected;
  StandinBindThreadFunction bind_thread;
  unsigned misalign;
  Record record;
  std::string fault;
};

DWORD WINAPI run_thread(void* parameter) {
  ThreadRun& run = *static_cast<ThreadRun*>(parameter);
  run.bind_thread(&run.record);
  for (long round = 0; round < kThreadRounds; ++round) {
    for (std::size_t i = 0; i < run.calls->size(); ++i) {
      const Prepared& call = (*run.calls)[i];
      const Function& function = run.extension->functions[call.function_index];
      win::set_running(function.parsed.name.c_str());
      const EntryRun result = win::run_entry(win::entry_of(function), call.arguments, run.misalign, run.record);
      win::set_running(nullptr);
      if (same_as((*run.expected)[i], result)) continue;
      std::vector<std::string> violations = check_evaluation(function, result);
      run.fault = violations.empty() ? call.text + " gave " + printed_result(function, result) + ", not " +
                                           (*run.expected)[i].printed
                                     : violations.front();
      return 0;
    }
  }
  return 0;
}

}  // namespace

void run_threads(const Options& options, const std::vector<Prepared>& calls, const win::Extension& extension,
                 const std::vector<Expected>& expected, const win::Standin& standin) {
  std::vector<std::unique_ptr<ThreadRun>> runs;
  for (long t = 0; t < options.threads; ++t) {
    runs.push_back(std::make_unique<ThreadRun>(
        ThreadRun{&calls, &extension, &expected, standin.bind_thread, options.misalign, {}, {}}));
  }
  std::vector<HANDLE> threads;
  for (const auto& run : runs) {
    HANDLE thread = CreateThread(nullptr, 0, run_thread, run.get(), 0, nullptr);
    if (thread == nullptr) refuse("cannot start a thread: " + win::windows_error(GetLastError()));
    threads.push_back(thread);
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  std::vector<std::string> faults;
  for (std::size_t t = 0; t < runs.size(); ++t) {
    if (!runs[t]->fault.empty()) {
      faults.push_back("in thread " + std::to_string(t + 1) + " of " + std::to_string(options.threads) + ": " +
                       runs[t]->fault);
    }
  }
  if (!faults.empty()) report_violations(std::move(faults));
  std::printf("%ld threads x %ld rounds of every call: every result as in one thread\n", options.threads,
              kThreadRounds);
}

}  // namespace devhost::stress

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "devhost/constants.h"
#include "devhost/refusals.h"
#include "devhost/stop.h"
#include "devhost/stress/stress.h"
#include "devhost/win/crash.h"
#include "devhost/win/footprint.h"
#include "devhost/win/module.h"
#include "devhost/win/results.h"

namespace devhost::stress {
namespace {

constexpr long kThreadRounds = DEVHOST_THREAD_ROUNDS;

// Where the threads wait for devhost's own: before each call's rounds,
// halfway through them and after the last, so that the process is measured
// while no call runs. Meeting N lets the threads on once released.
class Meetings {
 public:
  void release(long meeting) {
    AcquireSRWLockExclusive(&lock_);
    released_ = meeting + 1;
    ReleaseSRWLockExclusive(&lock_);
    WakeAllConditionVariable(&changed_);
  }

  void wait(long meeting) {
    AcquireSRWLockExclusive(&lock_);
    while (released_ <= meeting) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock_);
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  long released_ = 0;
};

// Everything a thread needs, made before it starts: a thread allocates nothing
// once its record has grown.
struct ThreadRun {
  const std::vector<CheckedCall>* calls;
  const win::Extension* extension;
  StandinBindThreadFunction bind_thread;
  unsigned misalign;
  Meetings* meetings;
  HANDLE arrived;  // set at each meeting
  Record record;
  Findings findings;  // of the first call that did not repeat its first evaluation
  long rounds_completed;  // of the call it was evaluating last
  const CheckedCall* calling;
};

// Rounds `from` up to `to` of `checked`; false once one did not repeat the
// first evaluation.
bool run_rounds(ThreadRun& run, const CheckedCall& checked, long from, long to) {
  run.calling = &checked;
  run.rounds_completed = from;
  const Function& function = run.extension->functions[checked.call.function_index];
  for (long round = from; round < to; ++round) {
    const EntryRun result = win::evaluate(checked.call, *run.extension, checked.subject, run.misalign, run.record);
    // Allocates only once the repeat differs.
    run.findings = check_repeat(function, checked.first, result, checked.subject, "");
    if (!run.findings.empty()) return false;
    run.rounds_completed = round + 1;
  }
  return true;
}

void meet(ThreadRun& run, long meeting) {
  SetEvent(run.arrived);
  run.meetings->wait(meeting);
}

// Each call in turn, its rounds in two halves. The thread's record is
// unbound after its rounds, so that a host call from a DllMain as the
// thread ends is judged as one made outside any call.
DWORD WINAPI run_thread(void* parameter) {
  ThreadRun& run = *static_cast<ThreadRun*>(parameter);
  win::set_running(nullptr);  // the thread is devhost's, for the crash reporter
  run.bind_thread(&run.record);
  long meeting = 0;
  bool going = true;
  for (const CheckedCall& checked : *run.calls) {
    meet(run, meeting++);
    going = going && run_rounds(run, checked, 0, kThreadRounds / 2);
    meet(run, meeting++);
    going = going && run_rounds(run, checked, kThreadRounds / 2, kThreadRounds);
  }
  meet(run, meeting);
  run.bind_thread(nullptr);
  return 0;
}

}  // namespace

void run_threads(const std::vector<CheckedCall>& calls, const win::Extension& extension, const win::Standin& standin,
                 long threads, unsigned misalign) {
  Meetings meetings;
  std::vector<std::unique_ptr<ThreadRun>> runs;
  for (long t = 0; t < threads; ++t) {
    HANDLE arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (arrived == nullptr) refuse(refused::ThreadUnstartable{win::windows_error(GetLastError())});
    runs.push_back(std::make_unique<ThreadRun>(
        ThreadRun{&calls, &extension, standin.bind_thread, misalign, &meetings, arrived, {}, {}, 0, nullptr}));
  }
  std::vector<HANDLE> handles;
  for (const auto& run : runs) {
    HANDLE thread = CreateThread(nullptr, 0, run_thread, run.get(), 0, nullptr);
    if (thread == nullptr) refuse(refused::ThreadUnstartable{win::windows_error(GetLastError())});
    handles.push_back(thread);
  }
  // Until every thread is at its next meeting, or has ended.
  const auto all_met = [&] {
    for (std::size_t t = 0; t < handles.size(); ++t) {
      const HANDLE either[2] = {runs[t]->arrived, handles[t]};
      WaitForMultipleObjects(2, either, FALSE, INFINITE);
    }
  };
  // Each call's rounds in every thread, measured at their meetings.
  const std::string when = threads_context(threads);
  Findings grown;
  Repeated repeated{};
  repeated.calls = threads * kThreadRounds;
  for (long meeting = 0; meeting <= 2 * static_cast<long>(calls.size()); ++meeting) {
    all_met();
    const Holdings now = win::footprint();
    if (meeting % 2 == 1) {
      repeated.half = now;
    } else {
      if (meeting > 0) {
        repeated.end = now;
        for (Finding& finding : check_call_growth(calls[meeting / 2 - 1].subject, repeated, when.c_str())) {
          grown.push_back(std::move(finding));
        }
      }
      repeated.start = now;
    }
    meetings.release(meeting);
  }
  for (HANDLE thread : handles) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  std::vector<ThreadOutcome> outcomes;
  for (const auto& run : runs) {
    CloseHandle(run->arrived);
    outcomes.push_back({std::move(run->findings), run->rounds_completed,
                        run->calling != nullptr ? run->calling->subject : "no call"});
  }
  report_any(check_threads(outcomes, kThreadRounds));
  report_any(std::move(grown));
  win::print_result_line({threads_held_text(threads, kThreadRounds)});
}

}  // namespace devhost::stress

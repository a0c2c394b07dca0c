// devhost's runs beyond one evaluation of each call: again and again in one
// thread (--repeat), timing (--bench), many threads at once (--threads) and
// loading again and again (--reload). Each checks every result against the
// first evaluation's, and all but --reload's loads measure the process
// around each call's evaluations, to find a call that leaks.
#pragma once

#include <string>
#include <vector>

#include "devhost/prepare.h"
#include "devhost/win/extension.h"

namespace devhost::stress {

// A call evaluated once and found to keep the contract, with that first
// evaluation, which every later one must repeat.
struct CheckedCall {
  Prepared call;
  std::string text;     // the call as written: "FormatasTime(5)"
  std::string subject;  // the call as written and where: "t.calls:3: FormatasTime(5)"
  Expected first;
};

// Evaluates `checked` `count` times more in this thread, each evaluation
// judged as a repeat of its first (`when` as check_repeat takes it), and
// measures the process before, halfway and after.
Repeated repeat_call(const CheckedCall& checked, const win::Extension& extension, unsigned misalign, Record& record,
                     long count, const char* when);

// Evaluates every call `count` times more, and reports one that did not
// repeat its first evaluation or whose evaluations grew the process.
void repeat(const std::vector<CheckedCall>& calls, const win::Extension& extension, unsigned misalign, Record& record,
            long count);

// Times `count` evaluations of each call, a batch of each in turn per round,
// and prints each call's time and its ratio to the first call's.
void bench(const std::vector<CheckedCall>& calls, const win::Extension& extension, unsigned misalign, Record& record,
           long count);

// Evaluates every call in each of `threads` threads at once.
void run_threads(const std::vector<CheckedCall>& calls, const win::Extension& extension, const win::Standin& standin,
                 long threads, unsigned misalign);

// Loads the extension at `path` again, once and then `count` times more,
// each time initialising it (`init` calls of OnInit), evaluating the calls
// and freeing it.
void reload(const std::vector<CheckedCall>& calls, const std::string& path, const std::vector<pe::Export>& exports,
            long init, unsigned misalign, const win::Standin& standin, Record& record, long count);

}  // namespace devhost::stress

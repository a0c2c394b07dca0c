// devhost's runs beyond one evaluation of each call: timing (--bench), many
// threads at once (--threads) and loading again and again (--reload). Each
// checks every result against the first evaluation's.
#pragma once

#include <string>
#include <vector>

#include "devhost/options.h"
#include "devhost/prepare.h"
#include "devhost/win/extension.h"

namespace devhost::stress {

// A call's first evaluation, to compare the others with.
struct Expected {
  std::vector<HostCall> calls;
  std::string texts;
  std::string printed;
};

Expected expected_of(const EntryRun& run, std::string printed);

// True when `run` made just the host calls `expected` made, with the same
// values. Allocates nothing, so threads do not meet in the heap.
bool same_calls(const Expected& expected, const EntryRun& run);

// True when `run` made the same host calls and left the machine as it found it.
bool same_as(const Expected& expected, const EntryRun& run);

// Times `count` evaluations of each call, a batch of each in turn per round,
// and prints each call's time and its ratio to the first call's.
void bench(const std::vector<Prepared>& calls, const win::Extension& extension,
           const std::vector<Expected>& expected, unsigned misalign, Record& record, long count);

void run_threads(const Options& options, const std::vector<Prepared>& calls, const win::Extension& extension,
                 const std::vector<Expected>& expected, const win::Standin& standin);

void reload(const Options& options, const std::vector<pe::Export>& exports, const win::Standin& standin,
            Record& record, const std::vector<Prepared>& calls, const std::vector<Expected>& expected);

}  // namespace devhost::stress

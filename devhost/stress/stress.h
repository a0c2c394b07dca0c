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

// True when `run` did just what `expected` did and left the machine as it
// found it. Allocates nothing, so threads do not meet in the heap.
bool same_as(const Expected& expected, const EntryRun& run);

void bench(const Prepared& call, const win::Extension& extension, unsigned misalign, Record& record, long count);

void run_threads(const Options& options, const std::vector<Prepared>& calls, const win::Extension& extension,
                 const std::vector<Expected>& expected, const win::Standin& standin);

void reload(const Options& options, const std::vector<pe::Export>& exports, const win::Standin& standin,
            Record& record, const std::vector<Prepared>& calls, const std::vector<Expected>& expected);

}  // namespace devhost::stress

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

// Times `count` evaluations of each call, a batch of each in turn per round,
// and prints each call's time and its ratio to the first call's.
void bench(const std::vector<Prepared>& calls, const win::Extension& extension,
           const std::vector<Expected>& expected, unsigned misalign, Record& record, long count);

void run_threads(const Options& options, const std::vector<Prepared>& calls, const win::Extension& extension,
                 const std::vector<Expected>& expected, const win::Standin& standin);

void reload(const Options& options, const std::vector<pe::Export>& exports, const win::Standin& standin,
            Record& record, const std::vector<Prepared>& calls, const std::vector<Expected>& expected);

}  // namespace devhost::stress

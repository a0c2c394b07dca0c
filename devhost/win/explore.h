// --explore under Windows: the calls explore.h makes, run in child
// processes of devhost itself, each on a calls file of its own with the
// run's options, so that a call that crashes or does not return ends a
// child and the exploring goes on with a new one from the next call. Each
// call runs twice in its child, one line after the other.
#pragma once

#include <string>
#include <vector>

#include "devhost/contract.h"
#include "devhost/options.h"

namespace devhost::win {

// Explores `functions`, the extension's as loaded by this process for
// `options`, given by `arguments` (the command line after the program's
// name): prints each function's first failing call, shrunk, with what
// devhost said of it, and the summary, and writes the calls that passed to
// --complete's file. True when a call failed.
bool explore(const Options& options, const std::vector<std::string>& arguments,
             const std::vector<Function>& functions);

}  // namespace devhost::win

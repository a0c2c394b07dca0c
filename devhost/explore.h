// --explore: calls of every registered function made from its declared
// argument types (each edge a Numeric or a Date has, and random ones drawn
// from a seed), judged as devhost judges any call, and a failing call
// shrunk to the simplest arguments that still fail. Devhost runs the calls
// in child processes, as calls files, so that a crash or a time-out ends a
// child and not the exploring; here is what decides: the calls, their
// text, what a child's run says of each, and the child's command line.
// Free of Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "devhost/contract.h"
#include "devhost/types.h"

namespace devhost::explore {

// One call of a registered function, with its arguments' values.
struct Call {
  std::size_t function;  // into the registered functions
  std::vector<Value> arguments;
  bool edge = false;  // made of its arguments' edges, not drawn
  bool operator==(const Call& other) const;
};

// The edges of each argument type, simplest first (0, null).
const std::vector<std::int32_t>& numeric_edges();
const std::vector<HostkitDate>& date_edges();

// Draws random arguments. The words come straight from std::mt19937, whose
// sequence the standard fixes, so a seed gives the same calls everywhere.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : engine_(seed) {}
  // A word shifted right by a random count, so that small magnitudes are as
  // likely as large ones.
  std::int32_t numeric();
  // A present date mostly, with any second word; now and then a first word of 0.
  HostkitDate date();

 private:
  std::uint32_t word() { return static_cast<std::uint32_t>(engine_()); }
  std::mt19937 engine_;
};

// Every function's calls, function by function: its edge calls, then
// `random` calls drawn from `seed` (none for a function without arguments,
// whose one call is its edge). A function's edges are every combination of
// its arguments' edges while there are at most kMostCombinations, else each
// argument's edges with the others at their simplest.
inline constexpr std::size_t kMostCombinations = 4096;
std::vector<Call> plan(const std::vector<Function>& functions, long random, std::uint32_t seed);

// The call as a calls file writes it: "Roman(4000)", "Days(null, date(1,86400))".
std::string call_text(const std::vector<Function>& functions, const Call& call);

// Simpler calls than `call`, in the order to try them: each argument in
// turn toward its simplest value (0, null), first at once, then by halving
// the distance, so that the first of them that still fails is the next step.
std::vector<Call> shrink_candidates(const std::vector<Function>& functions, const Call& call);

// What a child's run said of one line of its calls file.
struct Line {
  bool ran = false;           // it returned, or broke the contract, crashed or did not return
  bool returned = false;      // with `printed`, its result as devhost prints it
  std::string printed;
  std::vector<std::string> said;  // what devhost said of it, without its FILE:LINE
};

// A child's run: what it said of each line of its calls file, and its
// violations that name no line (a declaration text rewritten, a host call
// from a thread left running), each with its readings.
struct Run {
  std::vector<Line> lines;
  std::vector<std::string> outside;
};

// Reads a child's run of the calls file `path` of `count` lines: the calls
// file as the child completed it (--complete), and its standard error,
// whose lines about a line of the file name it "PATH:LINE: " (after the
// violation prefix, and a context: "in 1 threads: "), a crash's readings
// after them indented.
Run read_run(std::string_view completed, std::string_view errors, std::string_view path, std::size_t count);

// A call judged from its two lines, the same call evaluated twice in one
// process: failed when either broke the contract or drew any word from
// devhost (what both drew alike given once), or the two results differ.
struct Verdict {
  enum class Is { Unrun, Passed, Failed };
  Is is = Is::Unrun;
  std::string printed;              // when it passed
  std::vector<std::string> said;    // when it failed: what devhost said, or that the results differ
};
Verdict judge(const std::string& text, const Line& first, const Line& second);

// Whether a printed result is -0, a NaN or an infinity: seldom what an
// author meant.
bool odd_number(std::string_view printed);

// The child's arguments: the run's own (after the program's name) without
// --explore, --seed, --complete and --timeout and their values, with the
// child's calls file, where it completes it and its time limit.
std::vector<std::string> child_arguments(const std::vector<std::string>& arguments, const std::string& calls,
                                         const std::string& completed, long timeout);

// `arguments` as a Windows command line that the C run-time's reading
// splits back into them, each after a space.
std::string command_line(const std::vector<std::string>& arguments);

}  // namespace devhost::explore

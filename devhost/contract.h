// The host contract, judged from what devhost recorded: what an extension
// imports from the service library, what OnInit registers and does, and
// what each evaluation does. Free of Windows; every check returns its
// findings (findings.h), and none when the contract held.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "devhost/calls_file.h"
#include "devhost/findings.h"
#include "devhost/machine.h"
#include "devhost/parse.h"
#include "devhost/pe.h"
#include "devhost/record.h"
#include "devhost/refusals.h"

namespace devhost {

// The host calls one entry point made, and the machine state around it.
struct EntryRun {
  const HostCall* calls;
  std::size_t call_count;
  const char* texts;  // the record's copied SetStringResult texts
  MachineState before, after;
  const CallStack* stacks = nullptr;  // the record's, that calls off the clean path kept
};

// Standard output or standard error as the process holds it: whether its
// Windows handle is still the file devhost started with, or else whether it
// is a handle at all; and the same of the C run-time's stream (stdout,
// stderr), which may also be closed itself.
struct StandardStream {
  bool kept, open;
  bool stream_open, stream_kept, stream_handle_open;
};

struct StandardStreams {
  StandardStream output, error;
};

// What `subject`, an extension's DllMain, OnInit or call, did to the
// process's standard output and error: they are the host's, and stay as
// they were `before` it ran. A stream closed or reopened carries its
// Windows handle with it, so that is one finding.
Findings check_standard_streams(const StandardStreams& before, const StandardStreams& after,
                                const std::string& subject);

// Imports from the service library other than by one of its ordinals.
Findings check_imports(const std::vector<pe::Import>& imports, const std::string& extension);

// A table of C++ static constructors in a DLL that has no entry point: no
// code of its own runs at load, so none of them ever does.
Findings check_constructors(const pe::Image& image, const std::string& extension);

// What one call of OnInit did: it only registers, and leaves the machine as it found it.
Findings check_on_init(const EntryRun& run);

// The host calls a DllMain made, at load or unload or as a thread ended: it
// runs outside any call of the host's, and calls none of its operations.
Findings check_dllmain_calls(const HostCall* calls, std::size_t count, const CallStack* stacks,
                             const std::string& dllmain);

// A registration as the host received it: the declaration text as read (up
// to one byte past kLongestDeclaration), empty for a null pointer or for a
// text that ran into memory that cannot be read, at `text_at`.
struct Received {
  EntryAddress entry;
  std::optional<std::string> declaration;
  bool unreadable = false;
  std::uintptr_t text_at = 0;
};

// A registered function, its declaration checked and its entry an export.
struct Function {
  std::string declaration;  // copied at registration
  Declaration parsed;
  EntryAddress entry;
  std::string export_name;
  std::uint32_t ordinal;
  std::uintptr_t declaration_at = 0;  // where the extension keeps the text, which must not change while it is loaded
  std::size_t registration = 0;       // its place among the registrations, from 1
  // The host calls of a clean evaluation: each argument's fetch, then the result call.
  std::vector<Op> path = {};
};

struct Registered {
  std::vector<Function> functions;  // in registration order
  Findings findings;
};

// `exports` with their addresses in the loaded image.
struct LoadedExport {
  std::string name;
  std::uint32_t ordinal;
  EntryAddress address;
};

Registered check_registrations(const std::vector<Received>& received, const std::vector<LoadedExport>& exports,
                               const std::string& extension);

// The first name that `added`, registered by the extension `path`, registers
// under two declarations, or that one of `loaded`, registered by the
// extension of the same place in `loaded_by`, registers too; none when each
// name has one declaration. OnInit called again registers the same
// declarations again, which is no clash.
std::optional<Refusal> registered_twice(const std::vector<Function>& loaded,
                                        const std::vector<std::string>& loaded_by,
                                        const std::vector<Function>& added, const std::string& path);

// Host calls from threads that ran no call of devhost's (the extension's
// own, or devhost's before or after their calls): `stored` of them kept, of
// `count` made. One finding each, and one for those not kept.
Findings check_stray_calls(const StrayCall* calls, std::size_t stored, std::size_t count);

// A function's declaration text as it reads now, nullopt where it can no
// longer be read, against its copy from registration; empty when it is the same.
Findings check_kept_declaration(const Function& function, const std::optional<std::string>& now);

// What one evaluation of `function` did against its declaration, each
// finding with `subject` as its subject: the call as the user wrote it,
// where it was written ("t.calls:3: DateDiff(null, null)").
Findings check_evaluation(const Function& function, const EntryRun& run, const std::string& subject);

// A call's first, checked evaluation, to compare its others with.
struct Expected {
  std::vector<HostCall> calls;
  std::string texts;
  std::string printed;
};

Expected expected_of(const EntryRun& run, std::string printed);

// True when `run` made just the host calls `expected` made, with the same
// results. Allocates nothing, so threads do not meet in the heap.
bool same_calls(const Expected& expected, const EntryRun& run);

// True when `run` made the same host calls and left the machine as it found it.
bool same_as(const Expected& expected, const EntryRun& run);

// The result of a checked evaluation, as devhost prints it, into `into`,
// whose room is kept from one call to the next, or returned.
void print_result(const Function& function, const EntryRun& run, std::string& into);
std::string printed_result(const Function& function, const EntryRun& run);

// The result of a call, as printed, against what its calls file's line
// expects of it (none, null); none when it expects nothing or gets it.
Findings check_expected(const std::string& subject, const std::string& printed, const Expectation* expected);

// A repeat of a call (under --threads, or --reload's loads) against its
// first evaluation: none when it repeated it; else what the evaluation broke,
// or that its host calls differ, `when` saying of which repeat ("when loaded
// again"; empty for --threads).
Findings check_repeat(const Function& function, const Expected& first, const EntryRun& run,
                      const std::string& subject, const char* when);

// A timed batch of `count` evaluations under --bench: `last` is its last
// evaluation, and `breached_at` the index of the evaluation that did not
// leave the machine as handed, `count` when the batch did not but no one
// evaluation of it was found to, or -1. The machine state in `last` is
// judged only for a breach.
Findings check_batch(const Function& function, const Expected& first, const EntryRun& last,
                     const std::string& subject, long breached_at, long count);

// What one of --threads' threads did: the findings of the first call that
// did not repeat its first evaluation, else how many of its rounds it
// completed and the call it ran last ("no call" before any).
struct ThreadOutcome {
  Findings findings;
  long rounds_completed;
  std::string calling;
};

// Each thread's first finding, said in the thread; or that it ended before
// its `rounds` with none, for the extension ended it in the call it ran.
Findings check_threads(const std::vector<ThreadOutcome>& threads, long rounds);

// Two builds of one extension (--against): ours, and the other at `other`.
// Each function that one build registers and the other does not, or
// registers under another declaration, is a difference; `theirs` gives, for
// each of our functions, the index of the other build's function of the
// same declaration, kNotMatched where it has none, so that a call of it is
// evaluated in this build alone.
inline constexpr std::size_t kNotMatched = static_cast<std::size_t>(-1);
struct BuildsMatched {
  std::vector<std::size_t> theirs;
  Findings differences;
};
BuildsMatched match_builds(const std::vector<Function>& ours, const std::vector<Function>& theirs,
                           const std::string& other);

// What one build made of a call: its result as printed, or, where it broke
// the contract, the lines of its findings said of one subject.
struct BuildOutcome {
  std::string printed;
  std::vector<std::string> lines;
};

// The lines of `findings` as compared across builds: each said of the same
// subject, so that the same breach in both reads the same.
std::vector<std::string> compared_lines(const Findings& findings);

// A call, `subject`, evaluated in both builds: none when they agree, else
// the one difference.
Findings compare_builds(const std::string& subject, const BuildOutcome& ours, const BuildOutcome& theirs,
                        const std::string& other);

// The most that --reload's loads may grow the process by, whatever their
// number: Wine and the C run-time may keep a little once, a leak per load
// grows without bound.
inline constexpr unsigned long kReloadHandleGrowth = 4;
inline constexpr unsigned long kReloadMemoryGrowthKib = 1024;

// What `loads` loads of an extension cost the process, judged against those bounds.
Findings check_reload_growth(long loads, unsigned long handles_before, unsigned long handles_after,
                             unsigned long kib_before, unsigned long kib_after);

// What the process holds, as devhost measures it around a call's
// repetitions: its open handles, its committed private memory and the
// bytes of the blocks allocated on its heaps.
struct Holdings {
  long long handles, private_bytes, heap_bytes;
};

// A call's `calls` repetitions, measured before them, after the first half
// and after the second.
struct Repeated {
  Holdings start, half, end;
  long long calls;
};

// Wine and the C run-time grow a process in steps (a heap's next pages, a
// thread's stack) that come once; a leak grows it in every stretch of
// calls. A measure grew when each half of the repetitions grew it by more
// than this much.
inline constexpr long long kLeakHandles = 16;
inline constexpr long long kLeakPrivateKib = 256;
inline constexpr long long kLeakHeapKib = 64;

// Each measure that both halves of a call's repetitions grew, as `subject`'s,
// `when` saying which repetitions (as CallGrew takes it).
Findings check_call_growth(const std::string& subject, const Repeated& repeated, const char* when);

}  // namespace devhost

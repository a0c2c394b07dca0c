// The host contract, judged from what devhost recorded: what an extension
// imports from the service library, what OnInit registers and does, and
// what each evaluation does. Free of Windows; every check returns its
// findings, one line each, and an empty list when the contract held.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "devhost/machine.h"
#include "devhost/parse.h"
#include "devhost/pe.h"
#include "devhost/record.h"

namespace devhost {

// The host calls one entry point made, and the machine state around it.
struct EntryRun {
  const HostCall* calls;
  std::size_t call_count;
  const char* texts;  // the record's copied SetStringResult texts
  MachineState before, after;
};

// Imports from the service library other than by one of its ordinals.
std::vector<std::string> check_imports(const std::vector<pe::Import>& imports, const std::string& extension);

// What one call of OnInit did: it only registers, and leaves the machine as it found it.
std::vector<std::string> check_on_init(const EntryRun& run);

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
};

struct Registered {
  std::vector<Function> functions;  // in registration order
  std::vector<std::string> violations;
};

// `exports` with their addresses in the loaded image.
struct LoadedExport {
  std::string name;
  std::uint32_t ordinal;
  EntryAddress address;
};

Registered check_registrations(const std::vector<Received>& received, const std::vector<LoadedExport>& exports,
                               const std::string& extension);

// Host calls from threads that ran no call of devhost's (the extension's
// own, or devhost's before or after their calls): `stored` of them kept, of
// `count` made. One line each, and one for those not kept.
std::vector<std::string> check_stray_calls(const StrayCall* calls, std::size_t stored, std::size_t count);

// A function's declaration text as it reads now, nullopt where it can no
// longer be read, against its copy from registration; empty when it is the same.
std::vector<std::string> check_kept_declaration(const Function& function, const std::optional<std::string>& now);

// What one evaluation of `function` did against its declaration, each
// finding with `subject` as its subject: the call as the user wrote it,
// where it was written ("t.calls:3: DateDiff(null, null)").
std::vector<std::string> check_evaluation(const Function& function, const EntryRun& run, const std::string& subject);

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

// The result of a checked evaluation, as devhost prints it.
std::string printed_result(const Function& function, const EntryRun& run);

// The most that --reload's loads may grow the process by, whatever their
// number: Wine and the C run-time may keep a little once, a leak per load
// grows without bound.
inline constexpr unsigned long kReloadHandleGrowth = 4;
inline constexpr unsigned long kReloadMemoryGrowthKib = 1024;

// What `loads` loads of an extension cost the process, judged against those bounds.
std::vector<std::string> check_reload_growth(long loads, unsigned long handles_before, unsigned long handles_after,
                                             unsigned long kib_before, unsigned long kib_after);

// The host calls of an evaluation as --trace shows them, one a line:
// "GetNumericArg -> 3725", "SetStringResult(\"1:02:05\")".
std::vector<std::string> trace_lines(const Function& function, const EntryRun& run);

}  // namespace devhost

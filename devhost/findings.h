// What devhost finds an extension did wrong, as values: each finding is what
// broke (the kind of its facts), its subject (the call as written, with its
// FILE:LINE where it came from a file, or the phase: "OnInit", "registration
// 2", "the DllMain of ext.dll at load") and the facts behind it. Judging
// (contract.h) makes them; the printer here alone words them, one line each,
// "contract violation: SUBJECT ..." but for a result a calls file did not
// expect, which breaks no contract. Free of Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devhost/crash_text.h"
#include "devhost/literals.h"
#include "devhost/location.h"
#include "devhost/machine.h"
#include "devhost/record.h"
#include "devhost/types.h"

namespace devhost::found {

// Imports from the service library; the subject is the extension.
struct ImportByName { bool delayed; std::string name, dll; };
struct UnknownOrdinal { bool delayed; std::uint32_t ordinal; std::string dll; };
// C++ static constructors listed in a DLL without an entry point: none runs.
struct UnrunConstructors { std::size_t count; };

// Host calls made where they may not be.
struct OnInitCall { Op op; };                // OnInit does nothing but register
struct DllMainCall { Op op; };               // a DllMain calls no operation
struct DirectionFlagAtCall { Op op; };       // the flag was set on entry to the operation
struct X87StackAtCall { Op op; int values; };  // the x87 register stack held values on entry
struct DllMainFailed {};                     // DllMain returned FALSE at load
struct ServiceLibraryFreed {};               // the entry unloaded the stand-in service library

// What an entry did to the process's standard output (`output`) or error,
// as a Windows handle or the C run-time's stream.
struct StandardStreamChanged {
  enum class What : std::uint8_t { Closed, Redirected, StreamClosed, StreamRedirected };
  bool output;
  What what;
};

// The machine state an entry left, from machine_breaches.
using devhost::MachineBreach;

// Registrations; the subject is "registration N". `text` is the declaration as received.
struct UnreadableDeclaration { std::uint32_t at; };
struct NullDeclaration {};
struct LongDeclaration {};
struct MalformedDeclaration { std::string text, error; };
struct UnfetchableArgument { std::string text; std::size_t argument; const char* type; std::string name; };
struct UnsettableResult { std::string text; const char* type; };
struct NullEntry { std::string text; };
struct NotExported { std::string text, name, extension; };
struct OtherEntry { std::string text, entry_of, name; };  // entry_of empty: not exported at all
struct DeclarationUnreadable { std::string text; };    // read again at the end of the run
struct DeclarationRewritten { std::string text, now; };

// Host calls from a thread that ran no call of devhost's; the subject is empty.
struct StrayCall { Op op; std::string phase; };
struct MoreStrayCalls { std::size_t count; };

// An evaluation against its declaration; the subject is the call as written.
struct NullPointer { Op op; };
struct FetchAfterResult { Op op; };
struct ExtraFetch { std::size_t argument; Op op; std::size_t declared; };
struct WrongFetch { std::size_t argument; const char* type; std::string name; Op op, wanted; };
struct SecondResult { Op op; };
struct EarlyResult { std::size_t fetched, declared; };
struct WrongResult { Op op; const char* type; Op wanted; };
struct OtherCall { Op op; };
struct TooFewFetched { std::size_t fetched, declared; };
struct NoResult { Op wanted; };

// A repeat that differs from a call's first evaluation. `when` says of
// which repeat ("when loaded again"); empty for --threads.
struct ResultChanged { std::string printed, first, when; };
struct OtherRegistrations {};  // OnInit, when the extension was loaded again
struct ThreadEnded { std::string during; long completed, rounds; };

// A result other than a calls file's line expects: no breach of the
// contract, so its line has no violation prefix.
struct NotExpected { std::string printed, written; };
// A line without an expectation under --strict, which wants one on every line.
struct Unchecked { std::string printed; };
// What became of a run's calls, for the line after them; the subject is empty.
struct Tallied { std::size_t calls, passed, failed, breached, unchecked; };

// Two builds of one extension compared (--against), `other` the other's
// path: no breach of the contract either, so no violation prefix. A result
// is as printed, empty where that build broke the contract; the subject is
// the call as written, or "OnInit" for what the builds register.
struct BuildsDiffer { std::string ours, theirs, other; };
struct BrokenDifferently { std::string other; };
struct RegisteredByOne { bool ours; std::string declaration, other; };
struct DeclaredDifferently { std::string ours, theirs, other; };

// What --explore found; the subject is the extension. A call that failed,
// as shrunk from the call that failed first (the same when no simpler one
// fails); a result that is -0, a NaN or an infinity; and the run's summary.
struct ExploreFailed { std::string call, from; };
struct OddResult { std::string call, printed; };
struct Explored { std::size_t functions, calls, failed, outside; unsigned long seed; };

// What --reload's loads cost the process, over devhost's bounds.
struct HandlesGrew { long loads; unsigned long before, after, allowed; };
struct MemoryGrew { long loads; unsigned long before, after, allowed; };

// What a call's repetitions grew, in all over `calls` evaluations; `when`
// says which repetitions ("when benchmarked", "in 8 threads"), empty for
// --repeat's.
enum class Held { Handles, PrivateMemory, HeapAllocations };
struct CallGrew { Held held; long long growth, calls; std::string when; };

// What ended a call abnormally: a crash, a call that ended the process or
// thread, an abort, a call that did not return in time, and the calling
// convention its stack pointer reveals. Made without allocating.
struct Crashed { Fault fault; };
struct Exited { const char* function; };  // "ExitProcess"
struct Aborted { AbortReason reason; };
struct TimedOut { std::uint32_t seconds; };
struct Convention { ConventionReading reading; };
// A fault in the stand-in on a pointer the extension passed to an
// operation: `argument` indexes the operation's arguments; `at` is where
// the access faulted, past `pointer` for a text that runs into memory that
// cannot be read; `caller` is the extension's call of the operation.
struct BadPointer { Op op; std::uint8_t argument; bool writing; std::uint32_t pointer, at; SourceLocation caller; };

using Facts = std::variant<ImportByName, UnknownOrdinal, UnrunConstructors, OnInitCall, DllMainCall,
                           DirectionFlagAtCall, X87StackAtCall, DllMainFailed, ServiceLibraryFreed, StandardStreamChanged,
                           MachineBreach, UnreadableDeclaration, NullDeclaration, LongDeclaration,
                           MalformedDeclaration, UnfetchableArgument, UnsettableResult, NullEntry, NotExported,
                           OtherEntry, DeclarationUnreadable, DeclarationRewritten, StrayCall, MoreStrayCalls,
                           NullPointer, FetchAfterResult, ExtraFetch, WrongFetch, SecondResult, EarlyResult,
                           WrongResult, OtherCall, TooFewFetched, NoResult, ResultChanged, OtherRegistrations,
                           ThreadEnded, NotExpected, Unchecked, Tallied, BuildsDiffer, BrokenDifferently,
                           RegisteredByOne, DeclaredDifferently, ExploreFailed, OddResult, Explored, HandlesGrew, MemoryGrew, CallGrew, Crashed, Exited,
                           Aborted, TimedOut, Convention, BadPointer>;

}  // namespace devhost::found

namespace devhost {

struct Finding {
  std::string subject;
  found::Facts facts;
  std::string context = {};  // where the subject ran, before it: "in thread 2 of 4"
  // Where in the extension it happened: for a host call, its call site.
  // Its texts are the symboliser's, which keeps them for the run.
  std::optional<SourceLocation> at = {};
  // The return address of the host call it is about, for devhost to
  // locate; 0 when it is about none.
  std::uint32_t call_site = 0;
  // That call's stack as the stand-in kept it, innermost first: the call
  // site, then its callers' return addresses; empty when none was kept.
  std::vector<std::uint32_t> stack = {};
};

using Findings = std::vector<Finding>;

// True for a finding that breaks the contract, whose line says so: all but
// an unexpected result, an unchecked one under --strict, the tally of a run's
// calls and the differences of two builds.
bool is_violation(const found::Facts& facts);

// Writes "contract violation: [CONTEXT: ]SUBJECT ...\n" (without the prefix
// where is_violation is false) into `line`, cut to
// `size` bytes (at least 2) but always ending with a newline, and returns
// its length; no terminating zero is written. Allocates nothing, for the
// crash reporter: a null `subject` stands for code outside any extension call.
// `at` ends the line with where it happened: ", in helper (ext.c:41)" for a
// crash or a call that did not return, ", at helper (ext.c:41)" for a host
// call's site; without a line, the nearest symbol: ", in F+0x1c".
std::size_t write_finding(char* line, std::size_t size, const char* subject, const found::Facts& facts,
                          const char* context = nullptr, const SourceLocation* at = nullptr);
std::size_t write_finding(char* line, std::size_t size, const Finding& finding);

// Writes frame `index` of a call stack, written after a report's line:
// "  #0 helper (ext.c:41) ext.dll+0x11b8\n", "  #1 F+0x1c ext.dll+0x1234\n"
// without a line, "  #2 0x0badc0de, outside any module\n". Cut and ended as
// write_finding's line, allocating nothing.
std::size_t write_frame(char* line, std::size_t size, std::size_t index, const SourceLocation& frame);

// Writes the line that says how to get the function, file and line of
// `frame`'s module when its debug information was not read, naming why;
// writes nothing and returns 0 when it was, or the frame is in no module.
std::size_t write_debug_hint(char* line, std::size_t size, const SourceLocation& frame);

// Writes the report of what `subject` did, located: write_finding's line,
// naming `at`, the place it names (nullptr: none), then the call stack's
// frames when the debug information of `at`'s module was read, else the
// line on how to get it. Cut and ended as write_finding's line, allocating
// nothing.
std::size_t write_located(char* line, std::size_t size, const char* subject, const found::Facts& facts,
                          const char* context, const SourceLocation* at, Stack stack);

// The line of `finding` whole, without its newline.
std::string finding_text(const Finding& finding);

// The report of `finding` as write_located writes it, naming `finding.at`,
// every line ended by a newline, the first kept to one line as printable()
// keeps what a user typed.
std::string located_text(const Finding& finding, Stack stack);

// The subject of what an extension's DllMain did as `path` was loaded or
// freed: "the DllMain of ext.dll at load".
enum class DllMainAt { Load, Unload };
std::string dllmain_subject(std::string_view path, DllMainAt at);

// What devhost was doing (record.h's Phase), worded for a host call from a
// thread that runs no call of devhost's: "during S" and "after S returned"
// of a subject S, "after P was freed" of an extension's path P, and the
// runs after the calls, which take no subject.
std::string phase_text(Phase phase, std::string_view subject = {});

// The lines the runs after the calls print: --repeat's when every call held
// through its `count` evaluations more and none grew the process;
// --threads' when every result held in `threads` threads of `rounds` rounds,
// and the context of what they found ("in 4 threads"); --reload's figures;
// --bench's empty call and each call's figures, in ns a call and as ratios.
std::string repeats_held_text(long count);
std::string threads_held_text(long threads, long rounds);
std::string threads_context(long threads);
std::string reload_text(long loads, unsigned long handles_before, unsigned long handles_after,
                        unsigned long kib_before, unsigned long kib_after);
std::string bench_empty_text(double ns);
std::string bench_call_text(std::string_view call, double ns, double ratio, double own_ns, double own_ratio);

// Writes the line --trace shows for one host call, "  GetNumericArg -> 3725\n"
// or "  SetStringResult(\"1:02:05\")\n", cut and ended as above; `texts`
// are the record's copied texts, and `argument_left` whether a fetch found
// an argument still queued. A Date that is present shows its instant too,
// its second word counted from `epoch`: "  GetDateArg -> date(1,86400)
// (1970-01-02T00:00:00)\n". A crash report shows the crashed evaluation's
// trace with it, so this allocates nothing either.
std::size_t write_trace_line(char* line, std::size_t size, const HostCall& call, const char* texts,
                             bool argument_left, DateEpoch epoch);

// Room for the longest trace line of `count` host calls: the operation, its
// value and every byte of its text escaped.
std::size_t trace_room(const HostCall* calls, std::size_t count);

// Writes the trace of `count` host calls of an evaluation with `arguments`
// queued, through `line`, handing each line and its length to `put`.
template <typename Put>
void write_trace(char* line, std::size_t size, const HostCall* calls, std::size_t count, const char* texts,
                 std::size_t arguments, DateEpoch epoch, Put&& put) {
  std::size_t fetched = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const bool left = is_fetch(calls[i].op) && fetched++ < arguments;
    put(line, write_trace_line(line, size, calls[i], texts, left, epoch));
  }
}

}  // namespace devhost

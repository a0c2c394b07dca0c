// What the stand-in HOSTKIT.dll records for devhost: the registrations, and
// for each thread the record of the entry point it runs, with the arguments
// queued for it and every host call it made. devhost owns the records; the
// stand-in grows their arrays from the process heap as they fill, so nothing
// is cut and, once grown, recording allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devhost/types.h"

namespace devhost {

// The address of an extension's entry point, as devhost compares it.
using EntryAddress = std::uintptr_t;

// devhost reads a declaration text up to this length; a longer one is a violation.
inline constexpr std::size_t kLongestDeclaration = 1023;

struct Registration {
  EntryAddress entry;
  const char* declaration;  // the extension's own text, as passed
  // The text as it read at registration, up to one byte past
  // kLongestDeclaration, NUL-terminated; `readable` is false when it ran
  // into memory that cannot be read before its end.
  bool readable;
  std::size_t length;
  char copy[kLongestDeclaration + 2];
};

// The return addresses kept of a host call off the clean path: its call
// site and its callers', for a breach's call stack; the first kKeptStacks
// such calls of an evaluation keep theirs.
inline constexpr std::size_t kCallFrames = 16;
inline constexpr std::size_t kKeptStacks = 4;

struct Registrations {
  Registration* items;
  std::size_t count, capacity;
};

// One host call, with what passed through it and the state the caller
// left on entry to the operation.
struct HostCall {
  Op op;
  bool null_pointer;        // a pointer argument was null
  bool direction_flag;      // set on entry: the stand-in cleared it for its own code
  std::uint8_t x87_values;  // on the x87 register stack on entry, which a call is made with empty
  std::uint8_t popped;      // argument bytes the operation popped as it returned (0 under __cdecl)
  // A call off the evaluation's clean path, or flagged by its machine
  // state, keeps its stack as it was made, in Record::stacks: this is its
  // place there plus 1, or 0 for none.
  std::uint8_t kept_stack;
  std::uint32_t stack;      // the caller's stack pointer at the call: where the arguments start
  bool through_shim;        // made by one of the SDK's shims, which work under either convention
  std::uint32_t call_site;  // the return address of the call in the extension: through a shim, the shim's
  Value value;              // what a fetch handed out
  double number;            // SetNumericResult's value
  std::size_t text_offset;  // SetStringResult's text: where its copy starts in Record::texts
  std::size_t text_length;
};

// A host call's stack: the call site, then the return address of each frame
// the frame pointers chain to, innermost first.
struct CallStack {
  std::uint32_t count;
  std::uint32_t frames[kCallFrames];
};

// A pointer the extension passed that the stand-in reads or writes through,
// noted while it does: a fault meanwhile is the extension's pointer's.
struct Touch {
  bool active;
  Op op;
  std::uint8_t argument;  // which of the operation's arguments
  bool writing;
  std::uint32_t pointer;
  std::uint32_t caller;  // the return address of the extension's call of the operation
};

struct Record {
  const Value* arguments;  // queued by devhost, handed out in order
  std::size_t argument_count, next_argument;
  HostCall* calls;
  std::size_t call_count, call_capacity;
  char* texts;  // every SetStringResult text, copied whole, one after another
  std::size_t text_size, text_capacity;
  Touch touch;
  // The host calls of a clean evaluation, in order: the fetch of each
  // argument, then the result call. A call other than the next of these
  // keeps its stack; null: no call is on the path (a DllMain, OnInit).
  const Op* path;
  std::size_t path_length;
  std::size_t stacks_kept;
  CallStack stacks[kKeptStacks];
};

// What devhost is doing: during a call of its subject, after it returned,
// after the extension its subject names was freed, or one of the runs after
// the calls, which take no subject.
enum class Phase : std::uint8_t { During, Returned, Freed, Repeats, Benchmark, ThreadRounds, AfterStress };

// A host call from a thread devhost has not bound, which no evaluation owns,
// with what devhost was doing at the time (During "FormatasTime(5)").
struct StrayCall {
  Op op;
  Phase phase;
  char subject[160];  // NUL-terminated, cut to fit
};

// Forgets the calls and queues `count` arguments for the next entry point,
// whose clean path is the `path_length` calls at `path`.
inline void begin(Record& record, const Value* arguments, std::size_t count, const Op* path = nullptr,
                  std::size_t path_length = 0) {
  record.arguments = arguments;
  record.argument_count = count;
  record.next_argument = 0;
  record.call_count = 0;
  record.text_size = 0;
  record.touch.active = false;
  record.path = path;
  record.path_length = path_length;
  record.stacks_kept = 0;
}

}  // namespace devhost

// Exported by name for devhost, beside the five operations by ordinal: the
// registrations, binding a record to the calling thread, whose host calls
// then fill it, and callbacks run from the stand-in's DllMain when the
// process ends, on the thread that called ExitProcess, and when a thread
// ends, on that thread; and one run when the stand-in cannot grow a record,
// which ends the process.
extern "C" {
using StandinRegistrationsFunction = devhost::Registrations* (*)();
using StandinBindThreadFunction = void (*)(devhost::Record*);
using StandinBoundRecordFunction = const devhost::Record* (*)();
using StandinAtEndFunction = void (*)(void (*)());
// Copies the NUL-terminated text at `text` into `into` (`room` bytes, NUL
// included), reading only memory that can be read; false when the text runs
// into memory that cannot be, before its NUL or the end of the room.
using StandinReadTextFunction = bool (*)(const char* text, char* into, std::size_t room, std::size_t* length);
// Tells the stand-in what devhost does from now on, for the stray calls it
// records: During "FormatasTime(5)", then Returned with the subject kept
// (a null `subject`), so that a calls file's line copies its subject once.
using StandinSetPhaseFunction = void (*)(devhost::Phase phase, const char* subject, std::size_t length);
// Moves up to `room` of the stray calls recorded since the last take into
// `into`; returns how many there were, which may be more than `room`.
using StandinTakeStraysFunction = std::size_t (*)(devhost::StrayCall* into, std::size_t room);
}

// The stand-in's exports by name, X(name, type) each.
#define DEVHOST_STANDIN_EXPORTS(X)                     \
  X(StandinRegistrations, StandinRegistrationsFunction) \
  X(StandinBindThread, StandinBindThreadFunction)       \
  X(StandinBoundRecord, StandinBoundRecordFunction)     \
  X(StandinAtProcessEnd, StandinAtEndFunction)          \
  X(StandinAtThreadEnd, StandinAtEndFunction)           \
  X(StandinAtOutOfMemory, StandinAtEndFunction)         \
  X(StandinReadText, StandinReadTextFunction)           \
  X(StandinSetPhase, StandinSetPhaseFunction)           \
  X(StandinTakeStrays, StandinTakeStraysFunction)

namespace devhost {

struct StandinExports {
#define DEVHOST_STANDIN_EXPORT(name, type) type name;
  DEVHOST_STANDIN_EXPORTS(DEVHOST_STANDIN_EXPORT)
#undef DEVHOST_STANDIN_EXPORT
};

// Every export of the stand-in through `find`, which gives the address of
// the export named, or null (GetProcAddress); false when one is missing.
template <typename Find>
bool find_standin_exports(Find find, StandinExports& exports) {
  bool all = true;
#define DEVHOST_STANDIN_EXPORT(name, type)            \
  exports.name = reinterpret_cast<type>(find(#name)); \
  all = all && exports.name != nullptr;
  DEVHOST_STANDIN_EXPORTS(DEVHOST_STANDIN_EXPORT)
#undef DEVHOST_STANDIN_EXPORT
  return all;
}

}  // namespace devhost

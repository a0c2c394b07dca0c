// The crash reporter and watchdog: whatever an extension does to the process
// (an exception in any thread and any phase, a stack overflow, a crash while
// reporting, a call of ExitProcess, ExitThread or TerminateProcess, a call
// that never returns), devhost ends with one line on stderr,
// "contract violation: WHAT ...", and exit status 1; a Ctrl-C ends it with
// "devhost: interrupted" and status 2. These are the places where devhost's
// exit status is not main's: the process cannot be trusted to get back to
// main, so the reporter ends it itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "devhost/crash_text.h"
#include "devhost/record.h"

namespace devhost::win {

// Makes the export `name` of the loaded `library` lead to `to`, for every
// module loaded afterwards and every GetProcAddress.
void take_export(const wchar_t* library, const char* name, void* to);

// The address of the export `name` of the loaded `library`, or null.
void* export_of(const wchar_t* library, const char* name);

// Points `real` at the export `name` of `library`, unless it has one, and
// the export at `noted`, which goes on to `real`; nothing when there is no
// such export.
template <typename Function>
void note_export(const wchar_t* library, const char* name, Function& real, Function noted) {
  void* const found = export_of(library, name);
  if (found == nullptr) return;
  if (real == nullptr) real = reinterpret_cast<Function>(found);
  take_export(library, name, reinterpret_cast<void*>(noted));
}

// Starts the reporter. Call once, first thing in main.
void start_crash_reporter();

// What writes the run's reports once a crash or a time-out ends it, handed
// the report's line: it must allocate nothing.
void set_crash_closing(void (*closing)(const char* line, std::size_t length));

// From now on, a call that runs `seconds` without progress ends the run as
// a violation; 0 until set.
void set_timeout(unsigned seconds);

// Names what the calling thread runs from now on, for a report: "OnInit",
// "FormatasTime", "the DllMain of ext.dll at load". `what` must stay valid
// until it is replaced; nullptr means devhost's own code runs. Each call
// starts the watchdog's clock for the thread anew. Under --stack-align 4,
// `stack_aligned_to_4` lets a report say what a misaligned access means.
void set_running(const char* what, bool stack_aligned_to_4 = false);

// Marks the calling thread as loading an extension, or as done with it:
// while it loads, the place of each error raised is kept for load_fault.
void loading(bool now);

// The fault of a load that failed with the exception `status`: with the
// place where the exception was raised in a DllMain when it was seen, else
// its code alone. Its module's name lasts until the next load.
Fault load_fault(std::uint32_t status);

// The calling thread's progress counter, for a benchmark's batch of calls to
// bump after each one: the watchdog then bounds each call of the batch, not
// the batch.
volatile long& progress_counter();

// The handler of the exception record devhost's call frame puts on fs:[0]:
// an exception no handler of the extension took ends there.
void* call_frame_handler();

// With --trace: `record` is the one whose host calls the calling thread's
// evaluations fill, and a report of a crash or an ExitProcess in one of
// them shows those calls first, on standard output, as the trace of a call
// that returned shows them. nullptr: no trace.
void set_traced(const Record* record);

// The instant a traced Date's second word counts from, for a report's trace;
// 1970-01-01T00:00:00 until set.
void set_date_epoch(DateEpoch epoch);

// The stand-in's reader of the calling thread's record, so that a crash in
// an evaluation adds what the stack pointers of its host calls say of the
// calling convention: code built for __stdcall crashes as it returns under
// the __cdecl stand-in.
void read_records_with(const Record* (*bound_record)());

// Ends the process with `status`, main's choice, leaving the sign that
// devhost ran to its end: `status` written to the file that the environment
// variable DEVHOST_STATUS_FILE names, when it is set (tools/devhost sets it).
// No extension's DllMain runs at the process's end. Called by main alone,
// last, when all output is written.
[[noreturn]] void finishing(int status);

// Reports an ExitProcess that devhost did not make, naming what the exiting
// thread ran, and ends the process with status 1. Handed to the stand-in's
// StandinAtProcessEnd, whose DllMain calls it when the process ends.
void report_process_end();

// devhost's own limit: the stand-in could not grow a record. Writes one line
// and ends the process with status 2. Handed to the stand-in's
// StandinAtOutOfMemory.
[[noreturn]] void report_out_of_memory();

// Reports a thread that ends inside an extension's call (ExitThread), and
// ends the process with status 1; does nothing for a thread between calls.
// Handed to the stand-in's StandinAtThreadEnd, whose DllMain calls it on
// every thread's end.
void report_thread_end();

}  // namespace devhost::win

// The crash reporter: whatever an extension does to the process (an
// exception in any thread and any phase, a stack overflow, a crash while
// reporting, a call of ExitProcess), devhost ends with one line on stderr,
// "contract violation: WHAT ...", and exit status 1.
#pragma once

namespace devhost::win {

// Starts the reporter. Call once, first thing in main.
void start_crash_reporter();

// Names what the calling thread runs from now on, for a report: "OnInit",
// "FormatasTime", "the DllMain of ext.dll at load". `what` must stay valid
// until it is replaced; nullptr means devhost's own code runs.
void set_running(const char* what);

// Tells the reporter that devhost is ending the process itself with `status`,
// so the process's end is not taken for an extension's ExitProcess, and
// leaves the sign that devhost ran to its end: `status` written to the file
// that the environment variable DEVHOST_STATUS_FILE names, when it is set
// (tools/devhost sets it). Called by main alone, right before it returns,
// when all output is written.
void finishing(int status);

// Reports an ExitProcess that devhost did not make, naming what the exiting
// thread ran, and ends the process with status 1. Handed to the stand-in's
// StandinAtProcessEnd, whose DllMain calls it when the process ends.
void report_process_end();

}  // namespace devhost::win

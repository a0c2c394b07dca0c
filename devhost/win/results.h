// devhost's results on standard output, gathered in one buffer and written
// with WriteFile in large pieces whatever standard output is: Wine's C
// run-time writes what it takes for a console, /dev/null among them, a byte
// at a time. Results and errors go through copies of the standard handles
// taken before any extension code runs, so that nothing an extension does
// to the process's standard handles or the C run-time's streams changes
// what devhost prints; what it did to them is gathered here as facts.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string_view>

#include "devhost/contract.h"

namespace devhost::win {

// Copies standard output and standard error for devhost's own writes, and
// notes the C run-time's streams. Called first, before anything is loaded.
void take_output_handles();

// devhost's copies of standard output and standard error.
HANDLE results_handle();
HANDLE errors_handle();

// Adds the line made of `pieces`, as printable() shows it, and a line end.
void print_result_line(std::initializer_list<std::string_view> pieces);

// Adds `text` as it is.
void print_text(std::string_view text);

// Writes the results that wait; false when any write of them failed. The
// one flush of the results: main calls it before anything goes to stderr and
// at the end, the crash reporter before its report, so that every result
// printed before a crash is written.
bool flush_results();

// Writes `text` to devhost's standard error as it is, after every result
// waiting. Allocates nothing.
void write_error(std::string_view text);

// The watchdog's, at each of its ticks: writes the results that wait unless
// devhost's thread is adding to them, so that a result shows while a later
// call runs long.
void write_waiting_results();

// Whether the standard streams may have changed since the last time this
// was asked: an extension's code called a function that closes, reopens or
// redirects a handle or a stream, or a standard handle is another one.
bool standard_streams_touched();

// The process's standard output and error as they are now: their Windows
// handles and the C run-time's stdout and stderr.
StandardStreams standard_streams();

}  // namespace devhost::win

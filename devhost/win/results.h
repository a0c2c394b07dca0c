// devhost's results on standard output, gathered in one buffer and written
// with WriteFile in large pieces whatever standard output is: Wine's C
// run-time writes what it takes for a console, /dev/null among them, a byte
// at a time.
#pragma once

#include <initializer_list>
#include <string_view>

namespace devhost::win {

// Adds the line made of `pieces`, as printable() shows it, and a line end.
void print_result_line(std::initializer_list<std::string_view> pieces);

// Writes the results that wait; false when any write of them failed. The
// one flush of the results: main calls it before anything goes to stderr or
// through the C run-time's stdout and at the end, the crash reporter before
// its report, so that every result printed before a crash is written.
bool flush_results();

// The watchdog's, at each of its ticks: writes the results that wait unless
// devhost's thread is adding to them, so that a result shows while a later
// call runs long.
void write_waiting_results();

}  // namespace devhost::win

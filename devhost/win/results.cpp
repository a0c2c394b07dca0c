#include "devhost/win/results.h"

#include <windows.h>

#include "devhost/print.h"

namespace devhost::win {
namespace {

bool write_stdout(const char* data, std::size_t size) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(output, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

OutputBuffer results(write_stdout);

// Held by whoever adds to the results or writes them, devhost's thread or
// the watchdog, for one line or one write.
volatile LONG results_held = 0;

bool try_hold() { return InterlockedCompareExchange(&results_held, 1, 0) == 0; }

void release() { InterlockedExchange(&results_held, 0); }

}  // namespace

void print_result_line(std::initializer_list<std::string_view> pieces) {
  while (!try_hold()) SwitchToThread();
  for (const std::string_view piece : pieces) results.add_printable(piece);
  results.add("\n");
  release();
}

bool flush_results() {
  // Only a thread that crashed while it held them keeps them for long; the
  // crash reporter then writes them all the same.
  constexpr int kTries = 1000;
  bool held = false;
  for (int i = 0; i < kTries && !(held = try_hold()); ++i) SwitchToThread();
  const bool written = results.flush();
  if (held) release();
  return written;
}

void write_waiting_results() {
  if (!try_hold()) return;
  results.flush();
  release();
}

}  // namespace devhost::win

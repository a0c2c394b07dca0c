#include <windows.h>

#include <cstdio>

#include "devhost/stress/stress.h"
#include "devhost/win/crash.h"

namespace devhost::stress {

void bench(const Prepared& call, const win::Extension& extension, unsigned misalign, Record& record, long count) {
  const Function& function = extension.functions[call.function];
  const UserFunction entry = win::entry_of(function);
  win::set_running(function.parsed.name.c_str());
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (long i = 0; i < count; ++i) win::run_entry(entry, call.arguments, misalign, record);
  QueryPerformanceCounter(&stop);
  win::set_running(nullptr);
  const double seconds = static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  std::printf("%s: %ld calls in %.3f s, %.0f calls/s\n", call.text.c_str(), count, seconds,
              seconds > 0 ? static_cast<double>(count) / seconds : 0.0);
}

}  // namespace devhost::stress

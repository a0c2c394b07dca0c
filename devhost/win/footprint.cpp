#include "devhost/win/footprint.h"

#include <windows.h>

namespace devhost::win {
namespace {

// Windows counts a process's handles itself. Wine leaves the count at 0,
// and its server's list of every process's handles has been seen to take
// the server down while processes beside it end; but it gives a new handle
// the lowest free slot. There the count is the slots below a new handle's,
// all in use, and those in use above it, looked at one value at a time (a
// server call each) until this many in a row are free.
constexpr int kFreeRun = 64;

// -1 when no count can be had, which no growth is read from.
long long open_handles() {
  const HANDLE self = GetCurrentProcess();
  DWORD counted = 0;
  if (GetProcessHandleCount(self, &counted) && counted > 0) return counted;
  HANDLE lowest_free;
  if (!DuplicateHandle(self, self, self, &lowest_free, 0, FALSE, DUPLICATE_SAME_ACCESS)) return -1;
  CloseHandle(lowest_free);
  // Handle values are multiples of 4 from 4 on.
  const auto below = reinterpret_cast<ULONG_PTR>(lowest_free);
  long long count = static_cast<long long>(below / 4) - 1;
  DWORD flags;
  for (ULONG_PTR value = below + 4, free_run = 0; free_run < kFreeRun; value += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      free_run = 0;
    } else {
      ++free_run;
    }
  }
  return count;
}

// Committed private memory, summed over the address space (Wine reports no
// PrivateUsage).
long long private_bytes() {
  long long total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += static_cast<long long>(region.RegionSize);
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

// The bytes of every block allocated on the process's heaps: the C
// run-times' and Windows' own among them.
long long heap_bytes() {
  HANDLE heaps[256];
  const DWORD count = GetProcessHeaps(256, heaps);
  long long total = 0;
  for (DWORD h = 0; h < count && h < 256; ++h) {
    if (!HeapLock(heaps[h])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[h], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
    }
    HeapUnlock(heaps[h]);
  }
  return total;
}

}  // namespace

Holdings footprint() { return {open_handles(), private_bytes(), heap_bytes()}; }

}  // namespace devhost::win

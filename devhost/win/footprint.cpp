#include "devhost/win/footprint.h"

#include <windows.h>

namespace devhost::win {
namespace {

// Handles are multiples of 4; a process that has not leaked holds far fewer
// than this many. Each probe asks about this process's own table only.
constexpr ULONG_PTR kHighestHandle = 4 * 16384;

unsigned long open_handles() {
  unsigned long count = 0;
  DWORD flags;
  for (ULONG_PTR value = 4; value <= kHighestHandle; value += 4) {
    count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
  }
  return count;
}

// Committed private memory, summed over the address space (Wine reports no
// PrivateUsage).
unsigned long private_kib() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return static_cast<unsigned long>(total / 1024);
}

}  // namespace

Footprint footprint() { return {open_handles(), private_kib()}; }

}  // namespace devhost::win

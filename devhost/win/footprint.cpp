#include "devhost/win/footprint.h"

#include <windows.h>

namespace devhost::win {
namespace {

// The system's handle table, as NtQuerySystemInformation gives it for
// SystemExtendedHandleInformation: one entry per handle of every process
// (Wine's server lists those of its prefix). GetProcessHandleCount, which
// Wine leaves at 0, and probing handle values one by one, a server call
// each, are no use for a count taken between calls.
constexpr ULONG kExtendedHandleInformation = 64;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xc0000004);

struct HandleEntry {
  void* object;
  ULONG_PTR process;
  ULONG_PTR handle;
  ULONG access;
  USHORT back_trace, type;
  ULONG attributes, reserved;
};

struct HandleTable {
  ULONG_PTR count, reserved;
  HandleEntry entries[1];
};

using QuerySystem = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

// Room for 256 Ki handles in devhost's image, whose pages are not private
// memory; a table larger than that takes committed memory of its own, once.
alignas(8) char table_room[256 * 1024 * sizeof(HandleEntry)];

// -1 when the table cannot be had, which no growth is read from.
long long open_handles() {
  static const auto query = reinterpret_cast<QuerySystem>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  static char* room = table_room;
  static ULONG room_size = sizeof table_room;
  if (query == nullptr) return -1;
  ULONG needed = 0;
  LONG status;
  while ((status = query(kExtendedHandleInformation, room, room_size, &needed)) == kInfoLengthMismatch) {
    const ULONG larger = needed > room_size ? 2 * needed : 2 * room_size;
    char* more = static_cast<char*>(VirtualAlloc(nullptr, larger, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (more == nullptr) return -1;
    if (room != table_room) VirtualFree(room, 0, MEM_RELEASE);
    room = more;
    room_size = larger;
  }
  if (status < 0) return -1;
  const auto* table = reinterpret_cast<const HandleTable*>(room);
  const ULONG_PTR self = GetCurrentProcessId();
  long long count = 0;
  for (ULONG_PTR i = 0; i < table->count; ++i) count += table->entries[i].process == self;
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

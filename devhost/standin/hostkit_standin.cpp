// The stand-in for the host's service library: keeps the registrations,
// hands out the queued arguments of the calling thread's record, copies its
// results and records each call with its values. Built once per calling
// convention.
#include <windows.h>

#include <cstring>

#include "devhost/record.h"
#include "hostkit/hostkit.h"

namespace {

using devhost::HostCall;
using devhost::Op;
using devhost::Record;

devhost::Registrations registrations;

// Each thread's record, as devhost bound it: a plain TLS slot, so a host
// call costs one TlsGetValue and no thread start or exit does any work here.
DWORD record_slot = TLS_OUT_OF_INDEXES;

Record unbound;  // for calls from a thread devhost did not bind

void (*at_process_end)() = nullptr;
void (*at_out_of_memory)() = nullptr;  // devhost's report, which ends the process
void (*at_thread_end)() = nullptr;

Record& current() {
  auto* bound = static_cast<Record*>(TlsGetValue(record_slot));
  return bound != nullptr ? *bound : unbound;
}

// Makes room for `needed` items; devhost cannot judge what it could not
// record, so a size past the address space or a failed allocation is
// reported as devhost's own limit and ends the run.
template <typename T>
void reserve(T*& items, std::size_t& capacity, std::size_t needed) {
  if (needed <= capacity) return;
  constexpr std::size_t kMost = static_cast<std::size_t>(-1) / sizeof(T) / 2;
  std::size_t grown = capacity < 16 ? 16 : capacity * 2;
  while (grown < needed && grown <= kMost) grown *= 2;
  void* moved = nullptr;
  if (grown >= needed && grown <= kMost) {
    HANDLE heap = GetProcessHeap();
    moved = items == nullptr ? HeapAlloc(heap, 0, grown * sizeof(T)) : HeapReAlloc(heap, 0, items, grown * sizeof(T));
  }
  if (moved == nullptr) at_out_of_memory();
  items = static_cast<T*>(moved);
  capacity = grown;
}

HostCall& record(Record& into, Op op) {
  reserve(into.calls, into.call_capacity, into.call_count + 1);
  HostCall& call = into.calls[into.call_count++];
  call = HostCall{op, false, {}, 0.0, 0, 0};
  return call;
}

// The next queued argument, or null when none is left.
const devhost::Value* next_argument(Record& from) {
  if (from.next_argument >= from.argument_count) return nullptr;
  return &from.arguments[from.next_argument++];
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    record_slot = TlsAlloc();
    return record_slot != TLS_OUT_OF_INDEXES;
  }
  // A detach with `reserved` set is the process ending, not FreeLibrary.
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr && at_process_end != nullptr) at_process_end();
  if (reason == DLL_THREAD_DETACH && at_thread_end != nullptr) at_thread_end();
  return TRUE;
}

devhost::Registrations* StandinRegistrations() { return &registrations; }
void StandinBindThread(Record* bound) { TlsSetValue(record_slot, bound); }
void StandinAtProcessEnd(void (*callback)()) { at_process_end = callback; }
void StandinAtOutOfMemory(void (*callback)()) { at_out_of_memory = callback; }
void StandinAtThreadEnd(void (*callback)()) { at_thread_end = callback; }

int HOSTKIT_CALL RegisterUserFunction(HostkitUserFunction entry, const char* declaration) {
  HostCall& call = record(current(), Op::RegisterUserFunction);
  call.null_pointer = declaration == nullptr;
  reserve(registrations.items, registrations.capacity, registrations.count + 1);
  registrations.items[registrations.count++] =
      devhost::Registration{reinterpret_cast<devhost::EntryAddress>(entry), declaration};
  return 1;
}

int HOSTKIT_CALL GetDateArg(uint32_t* first, uint32_t* second) {
  Record& into = current();
  HostCall& call = record(into, Op::GetDateArg);
  const devhost::Value* argument = next_argument(into);
  call.null_pointer = first == nullptr || second == nullptr;
  if (call.null_pointer || argument == nullptr) return 0;
  call.value = *argument;
  *first = argument->first;
  *second = argument->second;
  return 1;
}

int HOSTKIT_CALL GetNumericArg(int32_t* value) {
  Record& into = current();
  HostCall& call = record(into, Op::GetNumericArg);
  const devhost::Value* argument = next_argument(into);
  call.null_pointer = value == nullptr;
  if (call.null_pointer || argument == nullptr) return 0;
  call.value = *argument;
  *value = argument->numeric;
  return 1;
}

int HOSTKIT_CALL SetNumericResult(double value) {
  record(current(), Op::SetNumericResult).number = value;
  return 1;
}

int HOSTKIT_CALL SetStringResult(const char* text) {
  Record& into = current();
  HostCall& call = record(into, Op::SetStringResult);
  call.null_pointer = text == nullptr;
  if (call.null_pointer) return 0;
  // Copied whole, now: the text lives in the caller's buffer.
  const std::size_t length = std::strlen(text);
  reserve(into.texts, into.text_capacity, into.text_size + length);
  std::memcpy(into.texts + into.text_size, text, length);
  call.text_offset = into.text_size;
  call.text_length = length;
  into.text_size += length;
  return 1;
}

}  // extern "C"

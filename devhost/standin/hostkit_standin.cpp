// The stand-in for the host's service library: keeps the registrations,
// hands out the queued arguments of the calling thread's record, copies its
// results and records each call with its values. Built once per calling
// convention.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "devhost/constants.h"
#include "devhost/machine.h"
#include "devhost/record.h"
#include "hostkit/hostkit.h"

namespace {

using devhost::HostCall;
using devhost::Op;
using devhost::Record;

devhost::Registrations registrations;

// Each thread's record, as devhost bound it: a plain TLS slot, so no thread
// start or exit does any work here. A host call reads it from the TEB, which
// holds the first 64 slots inline from offset 0xE10, without TlsGetValue's call.
DWORD record_slot = TLS_OUT_OF_INDEXES;
std::uint32_t record_slot_offset = 0;

// Host calls from threads devhost did not bind, the first kStoredStrays of
// them kept, all counted, under a lock: any thread may make one.
constexpr std::size_t kStoredStrays = 16;
CRITICAL_SECTION strays_lock;
devhost::StrayCall strays[kStoredStrays];
volatile std::size_t stray_count = 0;

// What devhost is doing, set by its one thread before and after every call
// and copied by a stray call. Set without a lock, as a calls file's every
// line sets it twice: the version is odd while it changes, and a copy made
// while it changed is made again. x86 keeps stores in order, and loads.
devhost::Phase phase = devhost::Phase::During;
char phase_subject[sizeof strays[0].subject] = "";
volatile std::uint32_t phase_version = 0;

void compiler_barrier() { asm volatile("" ::: "memory"); }

void copy_phase(devhost::StrayCall& into) {
  for (;;) {
    const std::uint32_t version = phase_version;
    compiler_barrier();
    if (version % 2 == 0) {
      into.phase = phase;
      std::memcpy(into.subject, phase_subject, sizeof phase_subject);
      compiler_barrier();
      if (phase_version == version) return;
    }
    YieldProcessor();
  }
}

void (*at_process_end)() = nullptr;
void (*at_out_of_memory)() = nullptr;  // devhost's report, which ends the process
void (*at_thread_end)() = nullptr;

Record* bound_record() {
  Record* bound;
  asm("movl %%fs:(%1), %0" : "=r"(bound) : "r"(record_slot_offset));
  return bound;
}

// Records a call from a thread devhost did not bind; it is answered with
// nothing, as no evaluation owns it.
int stray(Op op) {
  EnterCriticalSection(&strays_lock);
  if (stray_count < kStoredStrays) {
    strays[stray_count].op = op;
    copy_phase(strays[stray_count]);
  }
  stray_count = stray_count + 1;
  LeaveCriticalSection(&strays_lock);
  return 0;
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

// What the entry stub below hands each operation: the x87 tag word and, when
// the caller left values on that unit's register stack, the unit's state
// saved; the caller's flags and frame pointer as they were on entry, the
// return address and the arguments.
constexpr std::size_t most_argument_words() {
  std::size_t most = 0;
  for (const devhost::OpInfo& op : devhost::kOps) most = op.argument_bytes / 4 > most ? op.argument_bytes / 4 : most;
  return most;
}

constexpr std::size_t kX87SaveBytes = 108;  // what FNSAVE stores in 32-bit code

struct OperationEntry {
  std::uint32_t x87_tags;
  std::uint8_t x87_saved[kX87SaveBytes];
  std::uint32_t eflags;
  std::uint32_t ebp;
  std::uint32_t return_address;
  std::uint32_t arguments[most_argument_words()];
};

constexpr std::uint32_t kDirectionFlag = DEVHOST_EFLAGS_DIRECTION;

// The SDK's shims call an operation and then put back the stack pointer they
// kept in esi, with these bytes.
bool returns_into_shim(const OperationEntry& entry) {
  static const unsigned char kShimReturn[] = {HOSTKIT_SHIM_RETURN};
  return std::memcmp(reinterpret_cast<const void*>(entry.return_address), kShimReturn, sizeof kShimReturn) == 0;
}

// Keeps the stack of `call` as it is made, while there is room: its call
// site, then the return address above each frame pointer from the caller's
// on, while the chain climbs within the thread's stack, whose bounds the
// TEB holds. devhost's call of the entry hands it a frame pointer outside,
// which ends the walk.
void keep_stack(Record& into, HostCall& call, const OperationEntry& entry) {
  if (call.kept_stack != 0 || into.stacks_kept == devhost::kKeptStacks) return;
  devhost::CallStack& stack = into.stacks[into.stacks_kept++];
  call.kept_stack = static_cast<std::uint8_t>(into.stacks_kept);
  std::uint32_t base, limit;
  asm("movl %%fs:4, %0" : "=r"(base));
  asm("movl %%fs:8, %0" : "=r"(limit));
  std::uint32_t count = 0;
  stack.frames[count++] = call.call_site;
  for (std::uint32_t frame = entry.ebp; count < devhost::kCallFrames && frame % 4 == 0 && frame >= limit &&
                                        frame < base - 8;) {
    const auto* words = reinterpret_cast<const std::uint32_t*>(static_cast<std::uintptr_t>(frame));
    if (words[1] == 0) break;
    stack.frames[count++] = words[1];
    if (words[0] <= frame) break;
    frame = words[0];
  }
  stack.count = count;
}

HostCall& record(Record& into, Op op, const OperationEntry& entry) {
  reserve(into.calls, into.call_capacity, into.call_count + 1);
  const std::size_t index = into.call_count++;
  HostCall& call = into.calls[index];
  const std::uint8_t bytes = devhost::kOps[static_cast<int>(op)].argument_bytes;
  // Field by field: the whole struct at once is zeroed with REP STOSD first,
  // which costs more than the rest of a host call.
  call.op = op;
  call.null_pointer = false;
  call.direction_flag = (entry.eflags & kDirectionFlag) != 0;
  // The stub hands over an empty stack's tags unless it saw a value: most calls count nothing.
  call.x87_values = entry.x87_tags == devhost::kEmptyX87Tags ? std::uint8_t{0}
                    : static_cast<std::uint8_t>(devhost::values_on_x87_stack(static_cast<std::uint16_t>(entry.x87_tags)));
  call.popped = STANDIN_POPS_ARGUMENTS ? bytes : std::uint8_t{0};
  call.stack = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(entry.arguments));
  call.through_shim = returns_into_shim(entry);
  // A shim keeps its stack pointer in esi, just above the arguments it
  // pushed again, with its own return address above the esi it saved.
  call.call_site = entry.return_address;
  if (call.through_shim) {
    std::memcpy(&call.call_site, reinterpret_cast<const char*>(entry.arguments) + bytes + 4, sizeof call.call_site);
  }
  call.value = {};
  call.number = 0.0;
  call.text_offset = 0;
  call.text_length = 0;
  // On the path while each call is the next it names, and none before kept a stack.
  const bool on_path = index < into.path_length && into.path[index] == op && into.stacks_kept == 0;
  call.kept_stack = 0;
  if (!on_path || call.direction_flag || call.x87_values != 0) keep_stack(into, call, entry);
  return call;
}

// A call that passed a null pointer keeps its stack, wherever it is.
void null_passed(Record& into, HostCall& call, const OperationEntry& entry) {
  call.null_pointer = true;
  keep_stack(into, call, entry);
}

// Argument `index` of `op`, of the type hostkit.h gives it, from where the
// operation's definition puts it.
template <Op op, std::size_t index>
typename devhost::OpPrototype<op>::template Argument<index> argument(const OperationEntry& entry) {
  typename devhost::OpPrototype<op>::template Argument<index> value;
  const auto offset = devhost::kOps[static_cast<int>(op)].arguments[index].offset;
  std::memcpy(&value, reinterpret_cast<const char*>(entry.arguments) + offset, sizeof value);
  return value;
}

// The return address of the extension's call of `op`: the operation's own,
// or for a call through the SDK's shim, the shim's, which lies above the
// arguments the shim pushed again and the esi it saved.
std::uint32_t caller_of(Op op, const HostCall& call, const OperationEntry& entry) {
  if (!call.through_shim) return entry.return_address;
  const std::size_t above = devhost::kOps[static_cast<int>(op)].argument_bytes + 4;
  std::uint32_t caller;
  std::memcpy(&caller, reinterpret_cast<const char*>(entry.arguments) + above, sizeof caller);
  return caller;
}

// Notes the extension's pointer about to be read or written through, for a
// crash report to name if that faults, until untouch. The fences keep the
// compiler from moving the access outside the note.
void touch(Record& into, Op op, std::uint8_t argument, bool writing, const void* pointer, const HostCall& call,
           const OperationEntry& entry) {
  into.touch = {true, op, argument, writing, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer)),
                caller_of(op, call, entry)};
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void untouch(Record& into) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  into.touch.active = false;
}

// Whether VirtualQuery's region can be read without a fault.
bool readable_region(const MEMORY_BASIC_INFORMATION& region) {
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  return region.State == MEM_COMMIT && (region.Protect & kReadable) != 0 &&
         (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0;
}

// The next queued argument, or null when none is left.
const devhost::Value* next_argument(Record& from) {
  if (from.next_argument >= from.argument_count) return nullptr;
  return &from.arguments[from.next_argument++];
}

}  // namespace

extern "C" {

// Exported by name, as record.h lists them: each definition below has the
// type given there, or does not compile.
#define STANDIN_EXPORT(name, type) __declspec(dllexport) std::remove_pointer_t<type> name;
DEVHOST_STANDIN_EXPORTS(STANDIN_EXPORT)
#undef STANDIN_EXPORT

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    InitializeCriticalSection(&strays_lock);
    record_slot = TlsAlloc();
    record_slot_offset = 0xE10 + 4 * record_slot;
    return record_slot < TLS_MINIMUM_AVAILABLE;
  }
  // A detach with `reserved` set is the process ending, not FreeLibrary.
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr && at_process_end != nullptr) at_process_end();
  if (reason == DLL_THREAD_DETACH && at_thread_end != nullptr) at_thread_end();
  return TRUE;
}

devhost::Registrations* StandinRegistrations() { return &registrations; }
void StandinBindThread(Record* bound) { TlsSetValue(record_slot, bound); }
const Record* StandinBoundRecord() { return bound_record(); }
void StandinAtProcessEnd(void (*callback)()) { at_process_end = callback; }
void StandinAtOutOfMemory(void (*callback)()) { at_out_of_memory = callback; }
void StandinAtThreadEnd(void (*callback)()) { at_thread_end = callback; }

void StandinSetPhase(devhost::Phase now, const char* subject, std::size_t length) {
  phase_version = phase_version + 1;
  compiler_barrier();
  phase = now;
  if (subject != nullptr) {
    if (length >= sizeof phase_subject) length = sizeof phase_subject - 1;
    std::memcpy(phase_subject, subject, length);
    phase_subject[length] = '\0';
  }
  compiler_barrier();
  phase_version = phase_version + 1;
}

std::size_t StandinTakeStrays(devhost::StrayCall* into, std::size_t room) {
  // A stray counted after this read is taken by the next call, with the
  // phase it was made in.
  if (stray_count == 0) return 0;
  EnterCriticalSection(&strays_lock);
  const std::size_t count = stray_count;
  const std::size_t stored = count < kStoredStrays ? count : kStoredStrays;
  for (std::size_t i = 0; i < stored && i < room; ++i) into[i] = strays[i];
  stray_count = 0;
  LeaveCriticalSection(&strays_lock);
  return count;
}

bool StandinReadText(const char* text, char* into, std::size_t room, std::size_t* length) {
  std::size_t copied = 0;
  bool ended = false;
  MEMORY_BASIC_INFORMATION region;
  while (!ended && copied + 1 < room && VirtualQuery(text + copied, &region, sizeof region) == sizeof region &&
         readable_region(region)) {
    const char* region_end = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    for (const char* at = text + copied; at < region_end && copied + 1 < room; ++at) {
      if (*at == '\0') {
        ended = true;
        break;
      }
      into[copied++] = *at;
    }
  }
  into[copied] = '\0';
  *length = copied;
  return ended || copied + 1 == room;
}

// The declaration text is copied now, to be compared with the extension's
// own while it stays loaded.
int standin_RegisterUserFunction(const OperationEntry* entry) {
  const auto function = argument<Op::RegisterUserFunction, 0>(*entry);
  const auto declaration = argument<Op::RegisterUserFunction, 1>(*entry);
  Record* bound = bound_record();
  if (bound == nullptr) return stray(Op::RegisterUserFunction);
  HostCall& call = record(*bound, Op::RegisterUserFunction, *entry);
  if (declaration == nullptr) null_passed(*bound, call, *entry);
  reserve(registrations.items, registrations.capacity, registrations.count + 1);
  devhost::Registration& registration = registrations.items[registrations.count++];
  registration.entry = reinterpret_cast<devhost::EntryAddress>(function);
  registration.declaration = declaration;
  registration.length = 0;
  registration.copy[0] = '\0';
  registration.readable = declaration == nullptr ||
                          StandinReadText(declaration, registration.copy, sizeof registration.copy, &registration.length);
  return 1;
}

int standin_GetDateArg(const OperationEntry* entry) {
  const auto first = argument<Op::GetDateArg, 0>(*entry);
  const auto second = argument<Op::GetDateArg, 1>(*entry);
  Record* bound = bound_record();
  if (bound == nullptr) return stray(Op::GetDateArg);
  Record& into = *bound;
  HostCall& call = record(into, Op::GetDateArg, *entry);
  const devhost::Value* next = next_argument(into);
  if (first == nullptr || second == nullptr) null_passed(*bound, call, *entry);
  if (call.null_pointer || next == nullptr) return 0;
  call.value = *next;
  touch(into, Op::GetDateArg, 0, true, first, call, *entry);
  *first = next->date.first;
  touch(into, Op::GetDateArg, 1, true, second, call, *entry);
  *second = next->date.second;
  untouch(into);
  return 1;
}

int standin_GetNumericArg(const OperationEntry* entry) {
  const auto value = argument<Op::GetNumericArg, 0>(*entry);
  Record* bound = bound_record();
  if (bound == nullptr) return stray(Op::GetNumericArg);
  Record& into = *bound;
  HostCall& call = record(into, Op::GetNumericArg, *entry);
  const devhost::Value* next = next_argument(into);
  if (value == nullptr) null_passed(*bound, call, *entry);
  if (call.null_pointer || next == nullptr) return 0;
  call.value = *next;
  touch(into, Op::GetNumericArg, 0, true, value, call, *entry);
  *value = next->numeric;
  untouch(into);
  return 1;
}

// The double is copied as two words: copied through the x87 unit, it would
// turn into NaN when the caller left that unit's stack full.
int standin_SetNumericResult(const OperationEntry* entry) {
  Record* bound = bound_record();
  if (bound == nullptr) return stray(Op::SetNumericResult);
  HostCall& call = record(*bound, Op::SetNumericResult, *entry);
  const auto offset = devhost::kOps[static_cast<int>(Op::SetNumericResult)].arguments[0].offset;
  const std::uint32_t* value = entry->arguments + offset / 4;
  auto* words = reinterpret_cast<volatile std::uint32_t*>(&call.number);
  words[0] = value[0];
  words[1] = value[1];
  return 1;
}

int standin_SetStringResult(const OperationEntry* entry) {
  const auto text = argument<Op::SetStringResult, 0>(*entry);
  Record* bound = bound_record();
  if (bound == nullptr) return stray(Op::SetStringResult);
  Record& into = *bound;
  HostCall& call = record(into, Op::SetStringResult, *entry);
  if (text == nullptr) {
    null_passed(*bound, call, *entry);
    return 0;
  }
  // Copied whole, now: the text lives in the caller's buffer.
  touch(into, Op::SetStringResult, 0, false, text, call, *entry);
  const std::size_t length = std::strlen(text);
  reserve(into.texts, into.text_capacity, into.text_size + length);
  std::memcpy(into.texts + into.text_size, text, length);
  untouch(into);
  call.text_offset = into.text_size;
  call.text_length = length;
  into.text_size += length;
  return 1;
}

}  // extern "C"

// Each operation's export: a stub that keeps the caller's flags and frame
// pointer where its body reads them, clears the direction flag and aligns
// the stack for the stand-in's own code whatever the caller left, and on
// return sets the direction flag again if the caller had it set, so the
// caller's state is judged as the caller left it. The x87 register stack
// is looked at with FXAM, which raises nothing: when its top holds a value,
// the unit is saved with FNSAVE, which also empties it for the stand-in's
// own code, and put back with FRSTOR on return. Named and popping as the
// stand-in's convention says.
#if STANDIN_POPS_ARGUMENTS
#define STANDIN_SYMBOL(name, bytes) "_" #name "@" DEVHOST_TEXT(bytes)
#define STANDIN_RETURN(bytes) "ret $" DEVHOST_TEXT(bytes)
#else
#define STANDIN_SYMBOL(name, bytes) "_" #name
#define STANDIN_RETURN(bytes) "ret"
#endif
// Below the frame pointer: the flags, the x87 unit's saved state under them
// and the tag word under that, where OperationEntry starts.
#define STANDIN_X87_SAVE 108
#define STANDIN_X87_BELOW 112
#define STANDIN_ENTRY_BELOW 116
static_assert(STANDIN_X87_SAVE == kX87SaveBytes && STANDIN_X87_BELOW == 4 + STANDIN_X87_SAVE &&
              STANDIN_ENTRY_BELOW == 4 + STANDIN_X87_BELOW && offsetof(OperationEntry, eflags) == 4 + kX87SaveBytes);
#define STANDIN_STUB(name, ordinal, bytes, role, type, count) \
  ".globl " STANDIN_SYMBOL(name, bytes) "\n"        \
  STANDIN_SYMBOL(name, bytes) ":\n"                 \
  "    pushl %ebp\n"                                \
  "    movl  %esp, %ebp\n"                          \
  "    pushfl\n"                                    \
  "    cld\n"                                       \
  "    subl  $" DEVHOST_TEXT(STANDIN_X87_SAVE) ", %esp\n" \
  "    fxam\n"                                      \
  "    fnstsw %ax\n"                                \
  "    andw  $0x4500, %ax\n"                        \
  "    cmpw  $0x4100, %ax\n"                        \
  "    movl  $0xffff, %eax\n"                       \
  "    je    2f\n"                                  \
  "    fnsave (%esp)\n"                             \
  "    movzwl 8(%esp), %eax\n"                      \
  "2:  pushl %eax\n"                                \
  "    andl  $-16, %esp\n"                          \
  "    subl  $12, %esp\n"                           \
  "    leal  -" DEVHOST_TEXT(STANDIN_ENTRY_BELOW) "(%ebp), %eax\n" \
  "    pushl %eax\n"                                \
  "    call  _standin_" #name "\n"                  \
  "    cmpl  $0xffff, -" DEVHOST_TEXT(STANDIN_ENTRY_BELOW) "(%ebp)\n" \
  "    je    3f\n"                                  \
  "    frstor -" DEVHOST_TEXT(STANDIN_X87_BELOW) "(%ebp)\n" \
  "3:  testl $" DEVHOST_TEXT(DEVHOST_EFLAGS_DIRECTION) ", -4(%ebp)\n" \
  "    jz    1f\n"                                  \
  "    std\n"                                       \
  "1:  movl  %ebp, %esp\n"                          \
  "    popl  %ebp\n"                                \
  "    " STANDIN_RETURN(bytes) "\n"

asm(".text\n" HOSTKIT_OPERATIONS(STANDIN_STUB));

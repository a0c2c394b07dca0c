// The faulting thread's stack may be exhausted and the extension may hold
// the heap's, the loader's or the C run-time's locks, so the thread that
// crashed only records what it knows and wakes a reporter thread, started
// with a stack of its own, which gathers the rest without taking those
// locks, writes the line with WriteFile and ends the process. The same
// thread is the watchdog of every call devhost makes.
#include "devhost/win/crash.h"

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "devhost/constants.h"
#include "devhost/crash_text.h"
#include "devhost/findings.h"
#include "devhost/refusals.h"
#include "devhost/win/call_entry.h"
#include "devhost/win/results.h"
#include "devhost/win/symbols.h"

namespace devhost::win {
namespace {

// What one devhost thread runs, as the watchdog and the reporter see it.
// Only its thread writes it; `progress` changes whenever a call begins or
// ends, so a call that makes none for the time limit is stuck.
struct Watch {
  const char* volatile what;
  volatile LONG progress;
  volatile bool stack_aligned_to_4;
  const Record* volatile traced;  // with --trace, the record of the call it runs
  const Record* volatile bound;   // the record of the call it runs, for the trace of one that does not return
  HANDLE thread;                  // to stop it where it hangs
};

// devhost's main thread and its --threads workers; a thread beyond these is
// not watched, though its crashes are reported.
constexpr LONG kWatched = 128;
Watch watches[kWatched];
volatile LONG watch_count = 0;
Watch unwatched;

DWORD watch_slot = TLS_OUT_OF_INDEXES;
HANDLE error_output = INVALID_HANDLE_VALUE;  // devhost's copy of stderr
HANDLE results_output = INVALID_HANDLE_VALUE;  // of stdout, for the trace of the call that crashed
HANDLE crash_recorded = nullptr;
DWORD reporter_thread = 0;
volatile LONG timeout_seconds = 0;
DateEpoch traced_epoch;  // where a traced Date's second word counts from

// The first crash, recorded once by the thread it happened in.
volatile LONG crash_claimed = 0;
EXCEPTION_RECORD crash_record;
CONTEXT crash_context;
const char* crash_what = nullptr;
bool crash_stack_aligned_to_4 = false;
const Record* crash_traced = nullptr;
const Record* (*bound_record_of_thread)() = nullptr;
const Record* crash_bound = nullptr;  // the crashed thread's record, when it ran an extension call
std::uint32_t crash_entry_stack = 0;  // the stack pointer its entry was to return with

volatile LONG line_written = 0;
volatile LONG devhost_finishing = 0;

// Room for a report's line and its call stack.
char line[16 * 1024];

// The symboliser's thread, started with the reporter and idle until a
// report wants a call stack: dbghelp takes the heap's and the loader's
// locks, which the extension may hold, so the reporter waits for it a
// bounded time, then reports without it.
constexpr std::size_t kMostFrames = 48;
SourceLocation stack[kMostFrames];
volatile LONG stack_count = 0;
CONTEXT stack_context;
const HostCall* stack_call = nullptr;
HANDLE stack_wanted = nullptr;
HANDLE stack_walked = nullptr;

// Where tools/devhost wants the sign that devhost.exe ran to its end: under
// Wine, a process whose Wine server goes away ends at once with status 0 or
// 1 and its output cut short, and only this sign tells the two ends apart.
// The file is opened at start: writing the sign then needs neither the heap
// (which opening a file takes, and a crashed extension may hold) nor the C
// run-time.
HANDLE status_file = INVALID_HANDLE_VALUE;

// Opened by the reporter as it starts: the file's first change tells
// tools/devhost that the watchdog runs.
void open_status_file() {
  static wchar_t path[32768];  // not on the reporter's small stack
  const DWORD length = GetEnvironmentVariableW(L"DEVHOST_STATUS_FILE", path, sizeof path / sizeof path[0]);
  if (length == 0 || length >= sizeof path / sizeof path[0]) return;
  status_file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void write_status_sign(int status) {
  if (status_file == INVALID_HANDLE_VALUE) return;
  const char sign[] = {static_cast<char>('0' + status), '\n'};
  DWORD written = 0;
  WriteFile(status_file, sign, sizeof sign, &written, nullptr);
}

// The watchdog's heartbeat, the status file's modification time, for
// tools/devhost to end a run whose watchdog has stopped: whatever Wine does
// with a stuck process, no run outlasts its time limit by more than a few
// seconds.
void beat() {
  if (status_file == INVALID_HANDLE_VALUE) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  SetFileTime(status_file, nullptr, nullptr, &now);
}

Watch& this_thread_watch() {
  auto* watch = static_cast<Watch*>(TlsGetValue(watch_slot));
  if (watch != nullptr) return *watch;
  const LONG index = InterlockedIncrement(&watch_count) - 1;
  watch = index < kWatched ? &watches[index] : &unwatched;
  if (watch != &unwatched) {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &watch->thread,
                    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, 0);
  }
  TlsSetValue(watch_slot, watch);
  return *watch;
}

// What the calling thread runs, without making a watch for a thread that
// has none: every thread of devhost's has one from its first call on.
const char* running_here() {
  const auto* watch = static_cast<const Watch*>(TlsGetValue(watch_slot));
  return watch != nullptr ? watch->what : "a thread devhost did not start";
}

// Writes the trace of the evaluation that `record` holds, line by line
// through `line`, before the report's own line takes it.
void write_trace(const Record* record) {
  if (record == nullptr || line_written != 0) return;
  flush_results();
  devhost::write_trace(line, sizeof line, record->calls, record->call_count, record->texts, record->argument_count,
                       traced_epoch, [](const char* text, std::size_t length) {
                         DWORD written = 0;
                         WriteFile(results_output, text, static_cast<DWORD>(length), &written, nullptr);
                       });
}

// The calling thread's traced record, for a report it writes itself.
const Record* traced_here() {
  const auto* watch = static_cast<const Watch*>(TlsGetValue(watch_slot));
  return watch != nullptr ? watch->traced : nullptr;
}

// What the extension wrote to stderr that the C run-time still holds:
// devhost keeps stderr buffered and flushes it after each call, so that a
// report can tell what the run-time wrote on the way to abort.
std::size_t pending_errors(const char*& text) {
  const FILE* errors = stderr;
  text = errors->_base;
  return text != nullptr && errors->_ptr > text ? static_cast<std::size_t>(errors->_ptr - text) : 0;
}

void (*crash_closing)(const char*, std::size_t) = nullptr;

// Writes `text` unless a line was written, and ends the process with
// `status`. The first `kept` bytes of what stderr holds go before it.
[[noreturn]] void write_once_and_end(const char* text, std::size_t length, int status,
                                     std::size_t kept = static_cast<std::size_t>(-1)) {
  if (InterlockedExchange(&line_written, 1) == 0) {
    flush_results();
    if (crash_closing != nullptr) crash_closing(text, length);
    const char* pending = nullptr;
    const std::size_t pending_length = pending_errors(pending);
    DWORD written = 0;
    if (pending_length > 0) {
      WriteFile(error_output, pending, static_cast<DWORD>(kept < pending_length ? kept : pending_length), &written,
                nullptr);
    }
    WriteFile(error_output, text, static_cast<DWORD>(length), &written, nullptr);
    write_status_sign(status);
  }
  for (;;) TerminateProcess(GetCurrentProcess(), status);
}

// Writes the report in `line`, and ends the process with status 1.
[[noreturn]] void write_once_and_end(std::size_t length) { write_once_and_end(line, length, DEVHOST_EXIT_VIOLATION); }

// The file name of the module at `base`, in UTF-8, from the name of the
// file its image is mapped from: that takes no lock the extension may hold.
// Its path may be of any length, so it is asked of ntdll, as Wine's
// GetMappedFileNameW takes no path past MAX_PATH, into a buffer too large
// for a small stack, which threads take in turn; one that crashed holding
// it leaves the others without a name.
using QueryVirtualMemory = LONG(WINAPI*)(HANDLE, void*, int, void*, SIZE_T, SIZE_T*);
QueryVirtualMemory query_virtual_memory = nullptr;  // NtQueryVirtualMemory, found at start

const char* module_name(void* base, char* name, int size) {
  constexpr DWORD kLongestPath = 32768;
  constexpr int kMappedFileName = 2;  // MemoryMappedFilenameInformation: a UNICODE_STRING and its text
  struct Mapped {
    USHORT length, room;
    wchar_t* text;
    wchar_t path[kLongestPath];
  };
  static Mapped mapped;
  static volatile LONG path_held = 0;
  for (int tries = 0; InterlockedCompareExchange(&path_held, 1, 0) != 0; ++tries) {
    if (tries == 1000) return nullptr;
    SwitchToThread();
  }
  SIZE_T returned = 0;
  const bool named = query_virtual_memory != nullptr &&
                     query_virtual_memory(GetCurrentProcess(), base, kMappedFileName, &mapped, sizeof mapped,
                                          &returned) >= 0;
  const wchar_t* path = named ? mapped.text : mapped.path;
  const DWORD length = named ? mapped.length / sizeof(wchar_t)
                             : GetMappedFileNameW(GetCurrentProcess(), base, mapped.path, kLongestPath);
  DWORD start = length;
  while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/') --start;
  const int written = length == 0 ? 0
                                  : WideCharToMultiByte(CP_UTF8, 0, path + start, static_cast<int>(length - start),
                                                        name, size - 1, nullptr, nullptr);
  InterlockedExchange(&path_held, 0);
  if (written <= 0) return nullptr;
  name[written] = '\0';
  return name;
}

// Where `address` lies: the module holding it, named into `name`, or none.
SourceLocation place_of(std::uint32_t address, char* name, int name_size) {
  SourceLocation place{address, nullptr, 0, nullptr, 0, nullptr, 0, DebugInfo::Unread};
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), &region, sizeof region) ==
          sizeof region &&
      region.State == MEM_COMMIT && region.Type == MEM_IMAGE) {
    place.module = module_name(region.AllocationBase, name, name_size);
    place.module_base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(region.AllocationBase));
    if (place.module == nullptr) place.module = kUnnamedModule;
  }
  return place;
}

// The first return address on the stack from `esp` up, within a page's
// worth of words: one into a module's code, just after a call. After a
// jump through an overwritten return address it is that of the nearest
// frame still whole. Read with ReadProcessMemory, which fails rather than
// faults on memory that cannot be read.
std::optional<SourceLocation> last_whole_frame(std::uint32_t esp) {
  static char name[3 * MAX_PATH + 1];  // not on the reporter's small stack
  constexpr std::uint32_t kWords = 1024;
  constexpr DWORD kExecutable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  for (std::uint32_t i = 0; i < kWords; ++i) {
    std::uint32_t value = 0;
    SIZE_T got = 0;
    if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(static_cast<std::uintptr_t>(esp + 4 * i)),
                           &value, sizeof value, &got) ||
        got != sizeof value) {
      return std::nullopt;
    }
    MEMORY_BASIC_INFORMATION region;
    std::uint8_t before[kLongestCall];
    const auto code = reinterpret_cast<void*>(static_cast<std::uintptr_t>(value - sizeof before));
    if (value >= sizeof before &&
        VirtualQuery(reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)), &region, sizeof region) ==
            sizeof region &&
        region.State == MEM_COMMIT && region.Type == MEM_IMAGE && (region.Protect & kExecutable) != 0 &&
        ReadProcessMemory(GetCurrentProcess(), code, before, sizeof before, &got) && got == sizeof before &&
        follows_call(before, sizeof before)) {
      return place_of(value, name, sizeof name);
    }
  }
  return std::nullopt;
}

Fault gather_fault(const EXCEPTION_RECORD& record, const CONTEXT& context, bool stack_aligned_to_4, char* name,
                   int name_size) {
  Fault fault{};
  fault.code = record.ExceptionCode;
  fault.located = true;
  fault.instruction = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(record.ExceptionAddress, &region, sizeof region) == sizeof region &&
      region.State == MEM_COMMIT && region.Type == MEM_IMAGE) {
    fault.module = module_name(region.AllocationBase, name, name_size);
    fault.module_base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(region.AllocationBase));
    if (fault.module == nullptr) fault.module = kUnnamedModule;
  }
  if (record.NumberParameters >= 2) {
    fault.has_access = true;
    fault.access = static_cast<std::uint32_t>(record.ExceptionInformation[0]);
    fault.access_address = static_cast<std::uint32_t>(record.ExceptionInformation[1]);
  }
  // An aligned SSE access that faults for its alignment is a general
  // protection fault, which Windows reports as reading 0xffffffff.
  if (fault.has_access && fault.access == 0 && fault.access_address == 0xffffffff) {
    std::uint8_t code[15];
    SIZE_T got = 0;
    for (SIZE_T want = sizeof code; want > 0 && got == 0; --want) {
      if (!ReadProcessMemory(GetCurrentProcess(), record.ExceptionAddress, code, want, &got)) got = 0;
    }
    const Registers registers{context.Eax, context.Ecx, context.Edx, context.Ebx,
                              context.Esp, context.Ebp, context.Esi, context.Edi};
    fault.misaligned_sse = misaligned_sse_operand(code, got, registers);
  }
  constexpr std::uint32_t kExecuting = 8;
  if (fault.has_access && fault.access == kExecuting &&
      overwritten_code_pointer(fault.access_address, fault.module != nullptr)) {
    fault.whole_frame = last_whole_frame(context.Esp);
  }
  // The FXSAVE image of the context: MXCSR is at byte 24.
  if (is_sse_exception(fault.code) && (context.ContextFlags & CONTEXT_EXTENDED_REGISTERS) == CONTEXT_EXTENDED_REGISTERS) {
    std::uint32_t mxcsr;
    std::memcpy(&mxcsr, context.ExtendedRegisters + 24, sizeof mxcsr);
    fault.mxcsr = mxcsr;
  }
  fault.stack_aligned_to_4 = stack_aligned_to_4;
  return fault;
}

// The last error raised in devhost's main thread while it loads an
// extension, gathered as it is raised: the loader takes an exception that
// escapes a DllMain and unloads the DLL, so only its code reaches devhost.
volatile DWORD loading_thread = 0;
bool load_fault_seen = false;
Fault last_load_fault;
char load_fault_module[3 * MAX_PATH + 1];

// The watch of the first call of its thread that has made no progress for
// the time limit, or nullptr. Each call's clock starts when the watchdog
// first sees it.
Watch* stuck_call(DWORD now) {
  static LONG seen_progress[kWatched];
  static DWORD seen_at[kWatched];
  const LONG limit = timeout_seconds;
  const LONG count = watch_count < kWatched ? watch_count : kWatched;
  for (LONG i = 0; i < count; ++i) {
    const char* what = watches[i].what;
    const LONG progress = watches[i].progress;
    if (what == nullptr || progress != seen_progress[i]) {
      seen_progress[i] = progress;
      seen_at[i] = now;
    } else if (limit > 0 && now - seen_at[i] >= static_cast<DWORD>(limit) * 1000) {
      return &watches[i];
    }
  }
  return nullptr;
}

// Set by the reporter once it runs, its thread's start-up done: that
// start-up takes the loader's lock, which a DllMain may hold for ever.
HANDLE reporter_running = nullptr;

// What the report of a crash in an extension call says. A calling
// convention mismatch comes alone: the crash follows from it. A fault on a
// pointer the stand-in was handed is that pointer's, and names the call
// that handed it, as the symboliser placed it among the `count` frames of
// the stack when its walk reached it.
found::Facts crash_facts(const Fault& fault, std::size_t count) {
  if (crash_bound == nullptr) return found::Crashed{fault};
  // A jump to where a return took it: the stack pointer then tells what
  // the entry's return left of it.
  constexpr std::uint32_t kExecuting = 8;
  const bool returned = fault.has_access && fault.access == kExecuting && crash_entry_stack != 0;
  const auto shift = static_cast<std::int32_t>(crash_context.Esp - crash_entry_stack);
  if (const ConventionReading reading =
          read_convention(crash_bound->calls, crash_bound->call_count, returned ? &shift : nullptr);
      reading.other) {
    return found::Convention{reading};
  }
  // The note lies in memory the extension may have written over.
  const Touch& touch = crash_bound->touch;
  constexpr std::uint32_t kAccessViolation = 0xc0000005;
  if (touch.active && fault.code == kAccessViolation && fault.has_access &&
      static_cast<std::size_t>(touch.op) < std::size(kOps) &&
      touch.argument < kOps[static_cast<int>(touch.op)].argument_count) {
    static char name[3 * MAX_PATH + 1];
    const SourceLocation* walked = nullptr;
    for (std::size_t i = 0; i < count && walked == nullptr; ++i) {
      if (stack[i].address == touch.caller) walked = &stack[i];
    }
    const SourceLocation caller = walked != nullptr ? *walked : place_of(touch.caller, name, sizeof name);
    return found::BadPointer{touch.op, touch.argument, touch.writing, touch.pointer, fault.access_address, caller};
  }
  return found::Crashed{fault};
}

DWORD WINAPI walk_stacks(void*) {
  while (WaitForSingleObject(stack_wanted, INFINITE) == WAIT_OBJECT_0) {
    stack_count = static_cast<LONG>(walk_stack(stack_context, stack_call, stack, kMostFrames));
    SetEvent(stack_walked);
  }
  return 0;
}

// Whether another thread holds the loader's lock: then dbghelp, which
// takes it to read a module's name, would wait for ever.
bool loader_locked_elsewhere() {
  const std::uint8_t* peb = nullptr;
  asm("movl %%fs:0x30, %0" : "=r"(peb));
  const auto* loader_lock = *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + 0xa0);
  return loader_lock != nullptr && loader_lock->OwningThread != nullptr &&
         reinterpret_cast<std::uintptr_t>(loader_lock->OwningThread) != GetCurrentThreadId();
}

// A record's last host call, when it can be read: what a crash in the
// stand-in ran.
const HostCall* last_call(const Record* record) {
  if (record == nullptr || record->call_count == 0 || record->calls == nullptr) return nullptr;
  const HostCall& call = record->calls[record->call_count - 1];
  return static_cast<std::size_t>(call.op) < std::size(kOps) ? &call : nullptr;
}

// The call stack of a thread stopped with `context`, walked by the
// symboliser's thread within a bound; 0 frames when it did not finish.
std::size_t symbolised_stack(const CONTEXT& context, const Record* record) {
  constexpr unsigned kTicks = 100;  // of 100 ms
  if (stack_wanted == nullptr || loader_locked_elsewhere()) return 0;
  stack_context = context;
  stack_call = last_call(record);
  SetEvent(stack_wanted);
  for (unsigned tick = 0; tick < kTicks; ++tick) {
    if (WaitForSingleObject(stack_walked, 100) == WAIT_OBJECT_0) return static_cast<std::size_t>(stack_count);
    beat();
  }
  return 0;
}

// Writes the report of what `subject` did with the call stack of `count`
// frames, and ends the process with status 1: the line, naming the
// extension's innermost frame, then the frames when its module's debug
// information was read, else the line on how to get it.
[[noreturn]] void write_located_and_end(const char* subject, const found::Facts& facts, std::size_t count) {
  write_once_and_end(write_located(line, sizeof line, subject, facts, nullptr, extension_frame(stack, count),
                                   {stack, count}));
}

// Everything on the way to a time-out's report (WriteFile, SetFileTime,
// TerminateProcess, all bound at devhost's load) takes no lock an extension
// may hold: no loader, heap or C run-time lock, no new thread.
DWORD WINAPI report_crash(void*) {
  open_status_file();
  SetEvent(reporter_running);
  constexpr DWORD kWatchdogTick = 100;  // milliseconds
  constexpr unsigned kTicksPerBeat = 10;
  for (unsigned tick = 0; WaitForSingleObject(crash_recorded, kWatchdogTick) == WAIT_TIMEOUT; ++tick) {
    if (Watch* stuck = stuck_call(GetTickCount())) {
      // Stopped where it hangs, and read there.
      const char* what = stuck->what;
      const Record* record = stuck->bound;
      CONTEXT context{};
      context.ContextFlags = CONTEXT_FULL;
      std::size_t count = 0;
      if (stuck->thread != nullptr && SuspendThread(stuck->thread) != static_cast<DWORD>(-1) &&
          GetThreadContext(stuck->thread, &context)) {
        count = symbolised_stack(context, record);
      }
      write_trace(record);
      write_located_and_end(what, found::TimedOut{static_cast<std::uint32_t>(timeout_seconds)}, count);
    }
    write_waiting_results();
    // Silent once the end is under way: tools/devhost then gives the
    // process a few seconds to be gone.
    if (tick % kTicksPerBeat == 0 && devhost_finishing == 0 && line_written == 0) beat();
  }
  char name[3 * MAX_PATH + 1];
  Fault fault = gather_fault(crash_record, crash_context, crash_stack_aligned_to_4, name, sizeof name);
  const std::size_t count = symbolised_stack(crash_context, crash_bound);
  // The last whole frame as the symboliser placed it, when its walk went through it.
  for (std::size_t i = 0; fault.whole_frame && i < count; ++i) {
    if (stack[i].address != fault.whole_frame->address) continue;
    fault.whole_frame = stack[i];
    break;
  }
  write_trace(crash_traced);
  write_located_and_end(crash_what, crash_facts(fault, count), count);
}

// Records the crash for the reporter, once, and waits to be ended.
[[noreturn]] void record_crash(const EXCEPTION_RECORD& record, const CONTEXT& context) {
  if (GetCurrentThreadId() == reporter_thread) {
    // The report itself crashed, likely on what the crashed thread was
    // running, so that is left out.
    Fault fault{};
    fault.code = crash_record.ExceptionCode;
    write_once_and_end(write_finding(line, sizeof line, "the extension", found::Crashed{fault}));
  }
  if (InterlockedCompareExchange(&crash_claimed, 1, 0) == 0) {
    crash_record = record;
    crash_context = context;
    const auto* watch = static_cast<const Watch*>(TlsGetValue(watch_slot));
    crash_what = running_here();
    crash_stack_aligned_to_4 = watch != nullptr && watch->stack_aligned_to_4;
    crash_traced = watch != nullptr ? watch->traced : nullptr;
    crash_bound = crash_what != nullptr && bound_record_of_thread != nullptr ? bound_record_of_thread() : nullptr;
    crash_entry_stack = entry_return_stack();
    SetEvent(crash_recorded);
  }
  for (;;) Sleep(INFINITE);  // until the reporter ends the process
}

LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info) { record_crash(*info->ExceptionRecord, *info->ContextRecord); }

// Where an exception of a call of devhost's ends when the extension's own
// handlers, all above it on fs:[0], let it pass.
EXCEPTION_DISPOSITION __cdecl on_call_exception(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*) {
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
  record_crash(*record, *context);
}

// Whether the records on fs:[0] form a chain the system can walk: each on the
// live part of the thread's stack, above the last, its handler in code. An
// extension may leave a record of a frame that has returned, or overwrite
// one; walking such a chain calls whatever its handler field now holds.
bool sound_exception_chain(const CONTEXT& context) {
  const NT_TIB* tib = nullptr;
  asm("movl %%fs:0x18, %0" : "=r"(tib));  // the TIB's own address
  const auto base = reinterpret_cast<std::uintptr_t>(tib->StackBase);
  std::uintptr_t below = context.Esp;
  const EXCEPTION_REGISTRATION_RECORD* record = tib->ExceptionList;
  constexpr std::uintptr_t kEnd = 0xffffffff;
  while (reinterpret_cast<std::uintptr_t>(record) != kEnd) {
    const auto at = reinterpret_cast<std::uintptr_t>(record);
    if (at % 4 != 0 || at < below || at + sizeof *record > base) return false;
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(reinterpret_cast<void*>(record->Handler), &region, sizeof region) != sizeof region ||
        region.State != MEM_COMMIT ||
        (region.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) == 0) {
      return false;
    }
    below = at + sizeof *record;
    record = record->Next;
  }
  return true;
}

// Sees every exception first. An error the system could not dispatch, for
// the chain on fs:[0] is broken, is reported here; everything else goes on
// to the handlers, the extension's own among them.
LONG WINAPI on_any_exception(EXCEPTION_POINTERS* info) {
  constexpr DWORD kErrorSeverity = 0xc0000000;
  if ((info->ExceptionRecord->ExceptionCode & kErrorSeverity) != kErrorSeverity) return EXCEPTION_CONTINUE_SEARCH;
  if (!sound_exception_chain(*info->ContextRecord)) record_crash(*info->ExceptionRecord, *info->ContextRecord);
  if (GetCurrentThreadId() == loading_thread) {
    last_load_fault = gather_fault(*info->ExceptionRecord, *info->ContextRecord, false, load_fault_module,
                              sizeof load_fault_module);
    load_fault_seen = true;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// TerminateProcess ends a process without a word to its DLLs, so an
// extension's call of it is caught on the way in: the exports of kernel32
// and kernelbase name this function instead, for every module loaded
// afterwards and every GetProcAddress. devhost's own calls were bound before.
using TerminateProcessFunction = BOOL(WINAPI*)(HANDLE, UINT);
TerminateProcessFunction real_terminate_process = nullptr;

// Whether `address` is in devhost.exe or its stand-in HOSTKIT.dll, which
// ends the process itself when it runs out of memory.
bool in_devhost(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(address, &region, sizeof region) != sizeof region || region.Type != MEM_IMAGE) return false;
  if (region.AllocationBase == GetModuleHandleW(nullptr)) return true;
  char name[3 * MAX_PATH + 1];
  const char* file = module_name(region.AllocationBase, name, sizeof name);
  return file != nullptr && lstrcmpiA(file, HOSTKIT_LIBRARY) == 0;
}

BOOL WINAPI guarded_terminate_process(HANDLE process, UINT status) {
  if ((process == GetCurrentProcess() || GetProcessId(process) == GetCurrentProcessId()) &&
      !in_devhost(__builtin_return_address(0))) {
    write_trace(traced_here());
    write_once_and_end(write_finding(line, sizeof line, running_here(), found::Exited{"TerminateProcess"}));
  }
  return real_terminate_process(process, status);
}

// std::terminate ends in the C run-time's abort, after GCC's run-time has
// written why to stderr: msvcrt's export of abort leads here, which tells
// the two apart by that text and makes it one line.
using AbortFunction = void(__cdecl*)();
AbortFunction real_abort = nullptr;

[[noreturn]] void __cdecl guarded_abort() {
  if (in_devhost(__builtin_return_address(0))) {
    real_abort();
    ExitProcess(DEVHOST_EXIT_ABORTED);
  }
  write_trace(traced_here());
  const char* pending = nullptr;
  const std::size_t pending_length = pending_errors(pending);
  const AbortReason reason = read_abort(pending, pending_length);
  const std::size_t length = write_finding(line, sizeof line, running_here(), found::Aborted{reason});
  write_once_and_end(line, length, DEVHOST_EXIT_VIOLATION, reason.kept);
}

void redirect_export(const wchar_t* library, const char* name, void* to) {
  const auto module = reinterpret_cast<std::uint8_t*>(GetModuleHandleW(library));
  if (module == nullptr) return;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(module + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.Size == 0) return;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(module + directory.VirtualAddress);
  const auto* names = reinterpret_cast<const DWORD*>(module + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(module + exports->AddressOfNameOrdinals);
  auto* functions = reinterpret_cast<DWORD*>(module + exports->AddressOfFunctions);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    if (lstrcmpA(reinterpret_cast<const char*>(module + names[i]), name) != 0) continue;
    DWORD* slot = &functions[ordinals[i]];
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return;
    // An export is an offset from the module's base; the sum wraps.
    *slot = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(to) - reinterpret_cast<std::uintptr_t>(module));
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return;
  }
}

void guard_terminate_process() {
  real_terminate_process = reinterpret_cast<TerminateProcessFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "TerminateProcess")));
  if (real_terminate_process == nullptr) return;
  redirect_export(L"kernel32.dll", "TerminateProcess", reinterpret_cast<void*>(guarded_terminate_process));
  redirect_export(L"kernelbase.dll", "TerminateProcess", reinterpret_cast<void*>(guarded_terminate_process));
}

// Wine's fputc flushes a buffered stream at each newline, which the C
// run-time of Windows does not; GCC's report of an escaped exception ends
// with one, and must still be held when abort comes.
int __cdecl buffered_fputc(int c, FILE* stream) {
  const char character = static_cast<char>(c);
  return std::fwrite(&character, 1, 1, stream) == 1 ? static_cast<unsigned char>(character) : EOF;
}

void guard_abort() {
  const HMODULE msvcrt = GetModuleHandleW(L"msvcrt.dll");
  real_abort = reinterpret_cast<AbortFunction>(reinterpret_cast<void*>(GetProcAddress(msvcrt, "abort")));
  if (real_abort == nullptr) return;
  redirect_export(L"msvcrt.dll", "abort", reinterpret_cast<void*>(guarded_abort));
  redirect_export(L"msvcrt.dll", "fputc", reinterpret_cast<void*>(buffered_fputc));
}

// Ctrl-C or Ctrl-Break, the console closed, or the session ending: the user
// ended the run, and the process's end is no extension's doing. Under Wine,
// SIGINT comes here. devhost is ended here, with status 2, as main may be
// waiting for a call that never returns.
BOOL WINAPI on_console_event(DWORD) {
  constexpr auto& kInterrupted = fixed_line::kInterrupted;
  write_once_and_end(kInterrupted, sizeof kInterrupted - 1, DEVHOST_EXIT_MISUSE);
}

}  // namespace

void take_export(const wchar_t* library, const char* name, void* to) { redirect_export(library, name, to); }

void* export_of(const wchar_t* library, const char* name) {
  const HMODULE module = GetModuleHandleW(library);
  return module == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(module, name));
}

void start_crash_reporter() {
  query_virtual_memory = reinterpret_cast<QueryVirtualMemory>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryVirtualMemory")));
  watch_slot = TlsAlloc();
  error_output = errors_handle();
  results_output = results_handle();
  crash_recorded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  reporter_running = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  constexpr SIZE_T kReporterStack = 64 * 1024;
  stack_wanted = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  stack_walked = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE walker = stack_wanted == nullptr || stack_walked == nullptr
                      ? nullptr
                      : CreateThread(nullptr, 0, walk_stacks, nullptr, 0, nullptr);
  if (walker == nullptr) {
    stack_wanted = nullptr;
  } else {
    CloseHandle(walker);
  }
  HANDLE reporter = crash_recorded == nullptr || reporter_running == nullptr || watch_slot == TLS_OUT_OF_INDEXES
                        ? nullptr
                        : CreateThread(nullptr, kReporterStack, report_crash, nullptr, 0, &reporter_thread);
  // No extension code runs before the reporter does. A new thread can stall
  // for a minute while Wine starts its services, hence the bound.
  constexpr DWORD kReporterStart = 180 * 1000;  // milliseconds
  if (reporter == nullptr || WaitForSingleObject(reporter_running, kReporterStart) != WAIT_OBJECT_0 ||
      AddVectoredExceptionHandler(1, on_any_exception) == nullptr) {
    constexpr auto& kFailed = fixed_line::kNoCrashReporter;
    DWORD written = 0;
    WriteFile(error_output, kFailed, sizeof kFailed - 1, &written, nullptr);
    ExitProcess(DEVHOST_EXIT_MISUSE);
  }
  CloseHandle(reporter);
  this_thread_watch();
  SetUnhandledExceptionFilter(on_unhandled);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  guard_terminate_process();
  guard_abort();
  setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
}

void set_timeout(unsigned seconds) { InterlockedExchange(&timeout_seconds, static_cast<LONG>(seconds)); }

void set_running(const char* what, bool stack_aligned_to_4) {
  Watch& watch = this_thread_watch();
  watch.stack_aligned_to_4 = stack_aligned_to_4;
  watch.bound = what != nullptr && bound_record_of_thread != nullptr ? bound_record_of_thread() : nullptr;
  watch.what = what;
  watch.progress = watch.progress + 1;
  // An extension may have put in a filter of its own; its own threads'
  // crashes, which no call frame of devhost's sees, come here again.
  if (what != nullptr) return;
  SetUnhandledExceptionFilter(on_unhandled);
  const char* pending = nullptr;
  if (pending_errors(pending) > 0) std::fflush(stderr);
}

void read_records_with(const Record* (*bound_record)()) { bound_record_of_thread = bound_record; }

void loading(bool now) {
  if (now) load_fault_seen = false;
  loading_thread = now ? GetCurrentThreadId() : 0;
}

Fault load_fault(std::uint32_t status) {
  if (load_fault_seen && last_load_fault.code == status) return last_load_fault;
  Fault fault{};
  fault.code = status;
  return fault;
}

void set_traced(const Record* record) { this_thread_watch().traced = record; }

void set_crash_closing(void (*closing)(const char*, std::size_t)) { crash_closing = closing; }

void set_date_epoch(DateEpoch epoch) { traced_epoch = epoch; }

volatile long& progress_counter() { return this_thread_watch().progress; }

void* call_frame_handler() { return reinterpret_cast<void*>(on_call_exception); }

void finishing(int status) {
  InterlockedExchange(&devhost_finishing, 1);
  write_status_sign(status);
  // Ended here rather than by returning: ExitProcess would end the watchdog
  // first and then run each extension's DllMain, which could hang or crash
  // with no one left to tell. Unloading is judged where devhost frees an
  // extension itself (--reload).
  for (;;) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
}

void report_process_end() {
  if (devhost_finishing != 0) return;
  // ExitProcess has ended every other thread, the reporter among them, so
  // this thread writes the lines itself.
  write_trace(traced_here());
  write_once_and_end(write_finding(line, sizeof line, running_here(), found::Exited{"ExitProcess"}));
}

void report_out_of_memory() {
  constexpr auto& kLine = fixed_line::kOutOfMemoryRecording;
  write_once_and_end(kLine, sizeof kLine - 1, DEVHOST_EXIT_MISUSE);
}

void report_thread_end() {
  const auto* watch = static_cast<const Watch*>(TlsGetValue(watch_slot));
  if (watch != nullptr && watch->what != nullptr) {
    write_trace(watch->traced);
    write_once_and_end(write_finding(line, sizeof line, watch->what, found::Exited{"ExitThread"}));
  }
}

}  // namespace devhost::win

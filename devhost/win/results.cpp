#include "devhost/win/results.h"

#include <windows.h>

#include <cstdio>
#include <io.h>

#include "devhost/print.h"
#include "devhost/win/crash.h"

namespace devhost::win {
namespace {

HANDLE results_output = INVALID_HANDLE_VALUE;
HANDLE errors_output = INVALID_HANDLE_VALUE;

// A copy of the standard handle `which`, of its own; the handle itself when
// it cannot be copied (none at all, or one Windows does not duplicate).
HANDLE copy_of(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return handle;
  }
  return copy;
}

bool write_all(HANDLE output, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(output, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool write_stdout(const char* data, std::size_t size) { return write_all(results_output, data, size); }

OutputBuffer results(write_stdout);

// Held by whoever adds to the results or writes them, devhost's thread or
// the watchdog, for one line or one write.
volatile LONG results_held = 0;

bool try_hold() { return InterlockedCompareExchange(&results_held, 1, 0) == 0; }

void release() { InterlockedExchange(&results_held, 0); }

// Whether `handle` is the file `copy` is a copy of: a handle closed and its
// value given to another file is not. Windows before 10 cannot tell, and is
// taken at the value's word.
using CompareObjects = BOOL(WINAPI*)(HANDLE, HANDLE);
CompareObjects compare_objects = nullptr;
HANDLE output_at_start = INVALID_HANDLE_VALUE, error_at_start = INVALID_HANDLE_VALUE;

bool same_file(HANDLE handle, HANDLE copy, HANDLE original) {
  if (compare_objects == nullptr || copy == original) return handle == original;
  return compare_objects(handle, copy) != FALSE;
}

bool is_handle(HANDLE handle) {
  DWORD flags = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags);
}

StandardStream stream_now(DWORD which, FILE* stream, HANDLE copy, HANDLE original) {
  StandardStream now{};
  const HANDLE handle = GetStdHandle(which);
  now.kept = same_file(handle, copy, original);
  now.open = now.kept || is_handle(handle);
  // A stream the C run-time has closed has no mode left.
  now.stream_open = (stream->_flag & (_IOREAD | _IOWRT | _IORW)) != 0;
  if (!now.stream_open) return now;
  const auto under = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  now.stream_kept = under == handle ? now.kept : same_file(under, copy, original);
  now.stream_handle_open = now.stream_kept || (under == handle ? now.open : is_handle(under));
  return now;
}

// Set by the ways an extension's code closes, reopens or redirects a handle
// or a C run-time stream, each caught on its way in as crash.cpp catches
// TerminateProcess: a look at the standard streams takes the Windows
// server's time, which every call cannot spare. Set at first, for the first look.
volatile LONG streams_touched = 1;
HANDLE output_seen = nullptr, error_seen = nullptr;

void touched() { InterlockedExchange(&streams_touched, 1); }

using CloseHandleFunction = BOOL(WINAPI*)(HANDLE);
using SetStdHandleFunction = BOOL(WINAPI*)(DWORD, HANDLE);
using FreopenFunction = FILE*(__cdecl*)(const char*, const char*, FILE*);
using WideFreopenFunction = FILE*(__cdecl*)(const wchar_t*, const wchar_t*, FILE*);
using FcloseFunction = int(__cdecl*)(FILE*);
using CloseFunction = int(__cdecl*)(int);
using Dup2Function = int(__cdecl*)(int, int);
CloseHandleFunction real_close_handle = nullptr;
SetStdHandleFunction real_set_std_handle = nullptr;
FreopenFunction real_freopen = nullptr;
WideFreopenFunction real_wfreopen = nullptr;
FcloseFunction real_fclose = nullptr;
CloseFunction real_close = nullptr;
Dup2Function real_dup2 = nullptr;

BOOL WINAPI noted_close_handle(HANDLE handle) {
  touched();
  return real_close_handle(handle);
}
BOOL WINAPI noted_set_std_handle(DWORD which, HANDLE handle) {
  touched();
  return real_set_std_handle(which, handle);
}
FILE* __cdecl noted_freopen(const char* path, const char* mode, FILE* stream) {
  touched();
  return real_freopen(path, mode, stream);
}
FILE* __cdecl noted_wfreopen(const wchar_t* path, const wchar_t* mode, FILE* stream) {
  touched();
  return real_wfreopen(path, mode, stream);
}
int __cdecl noted_fclose(FILE* stream) {
  touched();
  return real_fclose(stream);
}
int __cdecl noted_close(int descriptor) {
  touched();
  return real_close(descriptor);
}
int __cdecl noted_dup2(int from, int to) {
  touched();
  return real_dup2(from, to);
}

}  // namespace

void take_output_handles() {
  output_at_start = GetStdHandle(STD_OUTPUT_HANDLE);
  error_at_start = GetStdHandle(STD_ERROR_HANDLE);
  results_output = copy_of(STD_OUTPUT_HANDLE);
  errors_output = copy_of(STD_ERROR_HANDLE);
  compare_objects = reinterpret_cast<CompareObjects>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles")));
  for (const wchar_t* library : {L"kernel32.dll", L"kernelbase.dll"}) {
    note_export(library, "CloseHandle", real_close_handle, noted_close_handle);
    note_export(library, "SetStdHandle", real_set_std_handle, noted_set_std_handle);
  }
  note_export(L"msvcrt.dll", "freopen", real_freopen, noted_freopen);
  note_export(L"msvcrt.dll", "_wfreopen", real_wfreopen, noted_wfreopen);
  note_export(L"msvcrt.dll", "fclose", real_fclose, noted_fclose);
  note_export(L"msvcrt.dll", "_close", real_close, noted_close);
  note_export(L"msvcrt.dll", "_dup2", real_dup2, noted_dup2);
}

bool standard_streams_touched() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  const bool moved = output != output_seen || error != error_seen;
  output_seen = output;
  error_seen = error;
  return InterlockedExchange(&streams_touched, 0) != 0 || moved;
}

HANDLE results_handle() { return results_output; }
HANDLE errors_handle() { return errors_output; }

void write_error(std::string_view text) {
  flush_results();
  write_all(errors_output, text.data(), text.size());
}

StandardStreams standard_streams() {
  return {stream_now(STD_OUTPUT_HANDLE, stdout, results_output, output_at_start),
          stream_now(STD_ERROR_HANDLE, stderr, errors_output, error_at_start)};
}

void print_result_line(std::initializer_list<std::string_view> pieces) {
  while (!try_hold()) SwitchToThread();
  for (const std::string_view piece : pieces) results.add_printable(piece);
  results.add("\n");
  release();
}

void print_text(std::string_view text) {
  while (!try_hold()) SwitchToThread();
  results.add(text);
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

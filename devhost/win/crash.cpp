// The faulting thread's stack may be exhausted and the extension may hold
// the heap's or the C run-time's locks, so the thread that crashed only
// records what it ran and wakes a reporter thread, started with a stack of
// its own, which writes the line with WriteFile and ends the process.
#include "devhost/win/crash.h"

#include <windows.h>

#include "devhost/crash_text.h"

namespace devhost::win {
namespace {

DWORD running_slot = TLS_OUT_OF_INDEXES;
HANDLE error_output = INVALID_HANDLE_VALUE;  // stderr as devhost started with it
HANDLE crash_recorded = nullptr;
DWORD reporter_thread = 0;

// The first crash, recorded once by the thread it happened in.
volatile LONG crash_claimed = 0;
DWORD crash_code = 0;
const char* crash_what = nullptr;

volatile LONG line_written = 0;
volatile LONG devhost_finishing = 0;

char line[1024];

// Where tools/devhost wants the sign that devhost.exe ran to its end: under
// Wine, a process whose Wine server goes away ends at once with status 0 or
// 1 and its output cut short, and only this sign tells the two ends apart.
// The file is opened at start: writing the sign then needs neither the heap
// (which opening a file takes, and a crashed extension may hold) nor the C
// run-time.
HANDLE status_file = INVALID_HANDLE_VALUE;

void open_status_file() {
  wchar_t path[32768];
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

// Writes the report's line unless one was written, and ends the process.
[[noreturn]] void write_once_and_end(std::size_t length) {
  if (InterlockedExchange(&line_written, 1) == 0) {
    DWORD written = 0;
    WriteFile(error_output, line, static_cast<DWORD>(length), &written, nullptr);
    write_status_sign(1);
  }
  for (;;) TerminateProcess(GetCurrentProcess(), 1);
}

DWORD WINAPI report_crash(void*) {
  WaitForSingleObject(crash_recorded, INFINITE);
  write_once_and_end(crash_line(line, sizeof line, crash_what, crash_code));
}

LONG WINAPI on_crash(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (GetCurrentThreadId() == reporter_thread) {
    // The report itself crashed, likely on what the crashed thread was
    // running, so that is left out.
    write_once_and_end(crash_line(line, sizeof line, "the extension", crash_code));
  }
  if (InterlockedCompareExchange(&crash_claimed, 1, 0) == 0) {
    crash_code = code;
    crash_what = static_cast<const char*>(TlsGetValue(running_slot));
    SetEvent(crash_recorded);
  }
  for (;;) Sleep(INFINITE);  // until the reporter ends the process
}

}  // namespace

void start_crash_reporter() {
  open_status_file();
  running_slot = TlsAlloc();
  error_output = GetStdHandle(STD_ERROR_HANDLE);
  crash_recorded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  constexpr SIZE_T kReporterStack = 64 * 1024;
  HANDLE reporter = crash_recorded == nullptr || running_slot == TLS_OUT_OF_INDEXES
                        ? nullptr
                        : CreateThread(nullptr, kReporterStack, report_crash, nullptr, 0, &reporter_thread);
  if (reporter == nullptr) {
    constexpr char kFailed[] = "devhost: cannot start the crash reporter\n";
    DWORD written = 0;
    WriteFile(error_output, kFailed, sizeof kFailed - 1, &written, nullptr);
    ExitProcess(2);
  }
  CloseHandle(reporter);
  SetUnhandledExceptionFilter(on_crash);
}

void set_running(const char* what) { TlsSetValue(running_slot, const_cast<char*>(what)); }

void finishing(int status) {
  InterlockedExchange(&devhost_finishing, 1);
  write_status_sign(status);
}

void report_process_end() {
  if (devhost_finishing != 0) return;
  // ExitProcess has ended every other thread, the reporter among them, so
  // this thread writes the line itself.
  write_once_and_end(exit_line(line, sizeof line, static_cast<const char*>(TlsGetValue(running_slot))));
}

}  // namespace devhost::win

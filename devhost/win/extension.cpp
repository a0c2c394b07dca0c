#include "devhost/win/extension.h"

#include <cstring>

#include "devhost/crash_text.h"
#include "devhost/load_failure.h"
#include "devhost/refusals.h"
#include "devhost/stop.h"
#include "devhost/win/call_entry.h"
#include "devhost/win/crash.h"
#include "devhost/win/module.h"
#include "devhost/win/results.h"

namespace devhost::win {
namespace {

// The stand-in's reader, which reads only memory that can be read.
StandinReadTextFunction read_text = nullptr;
// Null until load_standin has run, as are the two beside it, so no phase can be told earlier.
StandinSetPhaseFunction set_phase_of_standin = nullptr;
StandinTakeStraysFunction take_strays = nullptr;

void report_stray_calls() { report_any(stray_calls()); }

HMODULE standin_module = nullptr;

// Set by the ways code frees a library, each caught on its way in as
// crash.cpp catches TerminateProcess: a look at the stand-in's mapping takes
// the Windows server's time, which every call cannot spare. Set at first,
// for the first look.
volatile LONG library_freed = 1;

using FreeLibraryFunction = BOOL(WINAPI*)(HMODULE);
using FreeLibraryAndExitThreadFunction = void(WINAPI*)(HMODULE, DWORD);
using LdrUnloadDllFunction = LONG(NTAPI*)(HMODULE);
FreeLibraryFunction real_free_library = nullptr;
FreeLibraryAndExitThreadFunction real_free_library_and_exit_thread = nullptr;
LdrUnloadDllFunction real_ldr_unload_dll = nullptr;

// Interlocked, since any thread may free a library while check_standin_kept takes the flag.
void freed() { InterlockedExchange(&library_freed, 1); }

BOOL WINAPI noted_free_library(HMODULE module) {
  freed();
  return real_free_library(module);
}
void WINAPI noted_free_library_and_exit_thread(HMODULE module, DWORD code) {
  // The flag has to be set first: the real function ends the thread and never comes back here.
  freed();
  real_free_library_and_exit_thread(module, code);
}
// Code that calls ntdll directly passes by the two functions above, so this way is noted too.
LONG NTAPI noted_ldr_unload_dll(HMODULE module) {
  freed();
  return real_ldr_unload_dll(module);
}

void note_library_frees() {
  for (const wchar_t* library : {L"kernel32.dll", L"kernelbase.dll"}) {
    note_export(library, "FreeLibrary", real_free_library, noted_free_library);
    note_export(library, "FreeLibraryAndExitThread", real_free_library_and_exit_thread,
         noted_free_library_and_exit_thread);
  }
  note_export(L"ntdll.dll", "LdrUnloadDll", real_ldr_unload_dll, noted_ldr_unload_dll);
}

// An entry that has just returned may have freed the stand-in, whose code
// and records devhost goes on to use: that ends the run, naming it.
void check_standin_kept(const std::string& subject) {
  // Reads and clears the flag in one step, so a free made by another thread during the look below
  // is left for the next check.
  if (InterlockedExchange(&library_freed, 0) == 0) return;
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(standin_module, &region, sizeof region) == sizeof region && region.Type == MEM_IMAGE &&
      region.AllocationBase == standin_module) {
    return;
  }
  report_violations({{subject, found::ServiceLibraryFreed{}}});
}

// The standard streams as devhost last looked at them, after the entry
// before; first as the process started.
StandardStreams streams_seen{};

// What the entry `subject`, which has just returned, did to the standard streams.
Findings streams_changed(const std::string& subject) {
  if (!standard_streams_touched()) return {};
  const StandardStreams now = standard_streams();
  Findings findings = check_standard_streams(streams_seen, now, subject);
  // Kept as the new base even when there are findings, so a change is laid to the entry that made
  // it and not to later ones as well.
  streams_seen = now;
  return findings;
}

}  // namespace

// Call this before anything that sets a phase, takes stray calls or reads a declaration. The lines
// after each refuse count on it not returning.
Standin load_standin(const std::string& convention) {
  note_library_frees();
  standard_streams_touched();
  streams_seen = standard_streams();
  // Loaded first by full path, so the extension's import of HOSTKIT.dll
  // binds to this module.
  const std::string path = folder_of_this_program() + convention + "\\" HOSTKIT_LIBRARY;
  HMODULE module = load_library(path);
  if (module == nullptr) {
    refuse(refused::StandinUnloadable{path, windows_error(GetLastError())});
  }
  standin_module = module;
  StandinExports standin{};
  const auto find = [module](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
  if (!find_standin_exports(find, standin)) refuse(refused::NotStandin{path});
  read_text = standin.StandinReadText;
  set_phase_of_standin = standin.StandinSetPhase;
  take_strays = standin.StandinTakeStrays;
  // The handlers are in place before any extension is loaded, so its DllMain already runs under
  // them.
  standin.StandinAtProcessEnd(report_process_end);
  standin.StandinAtThreadEnd(report_thread_end);
  standin.StandinAtOutOfMemory(report_out_of_memory);
  read_records_with(standin.StandinBoundRecord);
  return {standin.StandinRegistrations(), standin.StandinBindThread};
}

HostkitUserFunction entry_of(const Function& function) { return reinterpret_cast<HostkitUserFunction>(function.entry); }

EntryRun run_entry(HostkitUserFunction entry, const std::vector<Value>& arguments, const std::vector<Op>& path,
                   unsigned misalign, Record& record) {
  // The arguments reach the entry through the record and not through call_entry_light, so begin
  // must come before the call.
  begin(record, arguments.data(), arguments.size(), path.data(), path.size());
  EntryRun run{};
  if (call_entry_light(entry, misalign, run.before, run.after)) {
    // Left as handed, so nothing was recorded: both states alike, the register stack empty.
    run.before.x87_tags = run.after.x87_tags = kEmptyX87Tags;
  }
  // These are the record's own, to be used before the next begin on the same record.
  run.calls = record.calls;
  run.call_count = record.call_count;
  run.texts = record.texts;
  run.stacks = record.stacks;
  return run;
}

Extension load_extension(const std::string& path, const std::vector<pe::Export>& exports, long init,
                         unsigned misalign, const Standin& standin, Record& record) {
  if (const auto misnamed = misnamed_dll(path)) refuse(refused::ExtensionUnloadable{path, *misnamed});
  const std::string at_load = dllmain_subject(path, DllMainAt::Load);
  set_running(at_load.c_str());
  set_phase(Phase::During, at_load);
  begin(record, nullptr, 0);
  loading(true);
  Extension extension{load_library(path), {}};
  // Both codes are read right after the load, as later API calls may overwrite them.
  const DWORD error = GetLastError();
  const std::uint32_t status = last_nt_status();
  loading(false);
  set_running(nullptr);
  check_standin_kept(at_load);
  if (extension.module == nullptr) {
    // The loader fails a load with the code of an exception that escaped DllMain.
    constexpr std::uint32_t kDllInitFailed = 0xc0000142;
    if (status == kDllInitFailed) report_violations({{at_load, found::DllMainFailed{}}});
    if (is_exception(status)) report_violations({{at_load, found::Crashed{load_fault(status)}}});
    // Empty when the import tables do not explain the failure. For error 5, access denied, they
    // are not even read, and the system's message stands.
    const std::string missing = missing_import_of(path, error);
    refuse(refused::ExtensionUnloadable{path, missing.empty() ? windows_error(error) : missing});
  }
  const auto on_init =
      reinterpret_cast<HostkitUserFunction>(reinterpret_cast<void*>(GetProcAddress(extension.module, "OnInit")));
  // Required even when `init` is 0 and OnInit is not called.
  if (on_init == nullptr) refuse(refused::Unusable{path, no_export_text(exports, "OnInit")});
  // DllMain's calls have to be judged here, because the first OnInit clears the record.
  report_any(check_dllmain_calls(record.calls, record.call_count, record.stacks, at_load));
  report_any(streams_changed(at_load));
  report_stray_calls();

  // Drops what was registered during the load. The count is not reset between rounds, so the
  // registrations are checked once, after the last OnInit.
  standin.registrations->count = 0;
  for (long i = 0; i < init; ++i) {
    set_running("OnInit", misalign != 0);
    set_phase(Phase::During, "OnInit");
    const EntryRun run = run_entry(on_init, {}, {}, misalign, record);
    set_running(nullptr);
    check_standin_kept("OnInit");
    set_phase(Phase::Returned, "OnInit");
    report_stray_calls();
    report_any(check_on_init(run));
    report_any(streams_changed("OnInit"));
  }

  // A module handle is the address the image is mapped at, so an export's rva is added to it: base
  // 0x10000000 and rva 0x1230 give 0x10001230.
  const auto base = reinterpret_cast<EntryAddress>(extension.module);
  std::vector<LoadedExport> loaded;
  for (const pe::Export& entry : exports) loaded.push_back({entry.name, entry.ordinal, base + entry.rva});
  std::vector<Received> received;
  for (std::size_t i = 0; i < standin.registrations->count; ++i) {
    const Registration& registration = standin.registrations->items[i];
    const auto at = reinterpret_cast<std::uintptr_t>(registration.declaration);
    // A null declaration and an unreadable one both have no text; the flag and the address tell
    // the second from the first.
    if (registration.declaration == nullptr) {
      received.push_back({registration.entry, std::nullopt});
    } else if (!registration.readable) {
      received.push_back({registration.entry, std::nullopt, true, at});
    } else {
      received.push_back({registration.entry, std::string(registration.copy, registration.length), false, at});
    }
  }
  Registered registered = check_registrations(received, loaded, path);
  report_any(std::move(registered.findings));
  if (const auto twice = registered_twice({}, {}, registered.functions, path)) refuse(*twice);
  extension.functions = std::move(registered.functions);
  return extension;
}

void set_phase(Phase phase, std::string_view subject) {
  set_phase_of_standin(phase, subject.data(), subject.size());
}

void set_phase(Phase phase) { set_phase_of_standin(phase, nullptr, 0); }

Findings stray_calls() {
  constexpr std::size_t kShown = 16;
  StrayCall calls[kShown];
  // The count may exceed the room given: for 20 stray calls, 16 are handed on to be shown, with 20
  // as their number.
  const std::size_t count = take_strays(calls, kShown);
  return check_stray_calls(calls, count < kShown ? count : kShown, count);
}

Findings declarations_changed(const Extension& extension) {
  Findings findings;
  char now[kLongestDeclaration + 2];
  for (const Function& function : extension.functions) {
    std::size_t length = 0;
    const bool readable = read_text(reinterpret_cast<const char*>(function.declaration_at), now, sizeof now, &length);
    const auto text = readable ? std::optional<std::string>(std::string(now, length)) : std::nullopt;
    for (Finding& finding : check_kept_declaration(function, text)) findings.push_back(std::move(finding));
  }
  return findings;
}

void free_extension(const Extension& extension, const std::string& path, Record& record) {
  // Has to come before FreeLibrary, as a declaration may lie in the extension's image, which goes
  // with it.
  report_any(declarations_changed(extension));
  const std::string at_unload = dllmain_subject(path, DllMainAt::Unload);
  set_running(at_unload.c_str());
  set_phase(Phase::During, at_unload);
  begin(record, nullptr, 0);
  const BOOL freed = FreeLibrary(extension.module);
  set_running(nullptr);
  check_standin_kept(at_unload);
  set_phase(Phase::Freed, path);
  if (!freed) refuse(refused::Unfreeable{path, windows_error(GetLastError())});
  report_any(check_dllmain_calls(record.calls, record.call_count, record.stacks, at_unload));
  report_any(streams_changed(at_unload));
  report_stray_calls();
}

// Tells no phase and checks nothing; evaluate_judged adds both. `call` must have been prepared
// against this extension's functions, as its index is used unchecked.
EntryRun evaluate(const Prepared& call, const Extension& extension, const std::string& subject, unsigned misalign,
                  Record& record) {
  set_running(subject.c_str(), misalign != 0);
  const Function& function = extension.functions[call.function_index];
  const EntryRun run = run_entry(entry_of(function), call.arguments, function.path, misalign, record);
  set_running(nullptr);
  return run;
}

Judged evaluate_judged(const Prepared& call, const Extension& extension, const std::string& subject,
                       unsigned misalign, Record& record, const Expected* first, const char* when) {
  set_phase(Phase::During, subject);
  Judged judged{evaluate(call, extension, subject, misalign, record), {}};
  check_standin_kept(subject);
  set_phase(Phase::Returned);
  const Function& function = extension.functions[call.function_index];
  judged.findings = first != nullptr ? check_repeat(function, *first, judged.run, subject, when)
                                     : check_evaluation(function, judged.run, subject);
  for (Finding& finding : streams_changed(subject)) {
    judged.findings.push_back(std::move(finding));
  }
  // Taken after each judged call, so that its stray calls are not laid to the next one.
  for (Finding& finding : stray_calls()) judged.findings.push_back(std::move(finding));
  return judged;
}

}  // namespace devhost::win

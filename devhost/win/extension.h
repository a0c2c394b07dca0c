// An extension loaded beside the stand-in service library: loading it,
// calling its entry points with their arguments queued, and freeing it.
// What it did is judged by contract.h; a breach stops the run.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "devhost/contract.h"
#include "devhost/prepare.h"
#include "devhost/record.h"
#include "hostkit/hostkit.h"

namespace devhost::win {

// The stand-in HOSTKIT.dll of one calling convention, from devhost's folder.
struct Standin {
  Registrations* registrations;
  StandinBindThreadFunction bind_thread;
};

Standin load_standin(const std::string& convention);

struct Extension {
  HMODULE module;
  std::vector<Function> functions;
};

// Loads the extension at `path`, calls its OnInit `init` times on the stack
// alignment asked for and checks all it registered. `exports` are the
// file's, as read before loading.
Extension load_extension(const std::string& path, const std::vector<pe::Export>& exports, long init,
                         unsigned misalign, const Standin& standin, Record& record);

// Frees the extension; what its DllMain did at unload, and a declaration
// text that changed while it was loaded, are violations. `record` is the
// calling thread's.
void free_extension(const Extension& extension, const std::string& path, Record& record);

// Tells the stand-in what devhost does from now on, for a host call from a
// thread that runs no call of devhost's: During "FormatasTime(5)"; without a
// subject, the last one is kept. Only devhost's own thread sets it.
void set_phase(Phase phase, std::string_view subject);
void set_phase(Phase phase);

// The host calls made from threads that ran no call of devhost's since the
// last look.
Findings stray_calls();

// Each registered function whose declaration text no longer reads as it did
// at registration.
Findings declarations_changed(const Extension& extension);

// Calls `entry` with `arguments` queued and `path` its clean path, on the
// stack alignment asked for.
EntryRun run_entry(HostkitUserFunction entry, const std::vector<Value>& arguments, const std::vector<Op>& path,
                   unsigned misalign, Record& record);

HostkitUserFunction entry_of(const Function& function);

// Evaluates a call; a crash in it is reported as `subject`'s, the call as
// the user wrote it and where ("t.calls:3: FormatasTime(5)"). Returns the
// run, whose calls stay in `record` until its next use.
EntryRun evaluate(const Prepared& call, const Extension& extension, const std::string& subject, unsigned misalign,
                  Record& record);

// Evaluates a call as `evaluate` does, with the phase told to the stand-in
// around it, and judges it: against its declaration, or with `first`, its
// first evaluation, as a repeat of it (`when` says which, as check_repeat
// takes it); the stray calls made meanwhile are found too.
struct Judged {
  EntryRun run;
  Findings findings;
};
Judged evaluate_judged(const Prepared& call, const Extension& extension, const std::string& subject,
                       unsigned misalign, Record& record, const Expected* first = nullptr, const char* when = "");

}  // namespace devhost::win

// The symboliser: where an address lies in an extension's source, and the
// call stack of a thread, read through dbghelp.dll, which is loaded at the
// first report that needs it, so that a clean run never loads it. Without
// dbghelp, or without debug information in a module, a place is the nearest
// export before it. The texts of what it returns last for the run.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "devhost/findings.h"
#include "devhost/location.h"
#include "devhost/record.h"

namespace devhost::win {

// Where `address` lies, into `into`: the functions inlined there first, the
// function they were inlined into last; the address of a call's return
// (`after_call`) is looked up as the call instruction before it. Returns how
// many it filled, at least one when `room` allows.
std::size_t locate(std::uint32_t address, bool after_call, SourceLocation* into, std::size_t room);

// The call stack of a thread stopped with `context`, the innermost frame
// first, down to devhost's call of the entry, whose frame is left out. The
// frames of devhost's stand-in are one frame, named after the operation of
// `standin_call`, the thread's last host call, when that is not null, and
// through an SDK shim the walk goes on at that call's site. Follows the chain
// of frame pointers: under Wine, dbghelp's own walk loses its way in a PDB
// module and in code that keeps them.
std::size_t walk_stack(const CONTEXT& context, const HostCall* standin_call, SourceLocation* frames,
                       std::size_t room);

// The report of `finding`, located (located_text): a finding about a host
// call names its call site, or the frame extension_frame picks of the stack
// the stand-in kept, which follows it when its debug information was read,
// else the line on how to get that.
std::string located_report(const Finding& finding);

// The frame a report names on its line: the innermost in an extension, not
// in devhost, its stand-in or Windows, or where that has no name, as in a
// module without debug information, the first frame further out in its
// module that has one; nullptr when there is none.
const SourceLocation* extension_frame(const SourceLocation* frames, std::size_t count);

}  // namespace devhost::win

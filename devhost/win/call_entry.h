#pragma once

#include "devhost/machine.h"
#include "devhost/record.h"
#include "hostkit/hostkit.h"

namespace devhost::win {

// Takes the TLS slot through which the code after a call finds devhost's
// frame, one the TEB holds inline (from offset 0xE10), so that it is reached
// through %fs alone. Call once, before any call; false when every such slot
// is taken.
bool reserve_frame_slot();

// Calls `entry` with the stack pointer `misalign` bytes below a 16-byte
// boundary, ebx, esi, edi and ebp set to known values, an empty x87 stack
// and the x87 control word and MXCSR that hand_every_call set. Whatever the
// entry did to the registers, the flags, the x87 unit, MXCSR or the stack
// pointer, devhost's own state is put right before this returns. Safe in any
// thread. The state the entry leaves is compared with what it was handed,
// and recorded into `after`, with the state handed over in `before`, only
// when it differs, so that a call that keeps it costs no FNSTENV. Of the x87
// register stack it looks at the top register alone: a value left on it is
// there. Returns true when the entry left the state as handed.
bool call_entry_light(HostkitUserFunction entry, unsigned misalign, MachineState& before, MachineState& after);

// A benchmark's batch: calls `entry` `count` times (at least once) as a host
// would, each call with `record`'s queued arguments handed out afresh and
// its host calls recorded from the start, bumping `progress` after each.
// The stack pointer, fs:[0], ebx, esi, edi and ebp are compared after
// every call; the flags and the x87 and SSE units once, after the last, as
// call_entry_light compares them. Returns -1 when the state held; else the
// 0-based evaluation whose return broke it, or `count` when the breach
// showed after the last call, with `before` and `after` as
// call_entry_light records them.
long call_entry_batch(HostkitUserFunction entry, unsigned misalign, Record& record, long count,
                      volatile long& progress, MachineState& before, MachineState& after);

// The stack pointer the entry the calling thread runs, or ran last, must
// return with; 0 before its first call. A crash report compares it with
// where the stack pointer was when the crash followed a return.
std::uint32_t entry_return_stack();

// The floating-point state every call is handed from now on (kDefaultFpu
// until this is called), set once before the first call, and it.
void hand_every_call(const FpuState& fpu);
const FpuState& handed_to_every_call();

}  // namespace devhost::win

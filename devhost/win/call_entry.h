#pragma once

#include "devhost/machine.h"
#include "hostkit/hostkit.h"

namespace devhost::win {

// Calls `entry` with the stack pointer `misalign` bytes below a 16-byte
// boundary and ebx, esi, edi and ebp set to known values, and records the
// machine state just before and just after the call. Whatever the entry did
// to the registers, the flags, the x87 unit, MXCSR or the stack pointer,
// devhost's own state is put right before this returns. Safe in any thread.
// Returns what the entry returned.
int call_entry(HostkitUserFunction entry, unsigned misalign, MachineState& before, MachineState& after);

// Calls `entry` on the same stack alignment, and puts right nothing but the
// stack pointer. Only for an entry whose call_entry has already shown that
// it keeps ebx, esi, edi and ebp, the flags, the x87 unit and MXCSR as it
// found them: devhost's benchmark, where call_entry's capture would cost
// several times what it times.
int call_entry_light(HostkitUserFunction entry, unsigned misalign);

}  // namespace devhost::win

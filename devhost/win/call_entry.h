#pragma once

#include "devhost/machine.h"
#include "hostkit/hostkit.h"

namespace devhost::win {

// Calls `entry` with the stack pointer `misalign` bytes below a 16-byte
// boundary, ebx, esi, edi and ebp set to known values, an empty x87 stack
// and the x87 control word and MXCSR that hand_every_call set, and records the
// machine state just before and just after the call. Whatever the entry did
// to the registers, the flags, the x87 unit, MXCSR or the stack pointer,
// devhost's own state is put right before this returns. Safe in any thread.
// Returns what the entry returned.
int call_entry(HostkitUserFunction entry, unsigned misalign, MachineState& before, MachineState& after);

// Calls `entry` as call_entry does, for devhost's benchmark, where
// call_entry's capture would cost several times what it times: the state
// the entry leaves is compared with what it was handed, and recorded into
// `after`, with the state handed over in `before`, only when it differs. Of
// the x87 register stack it looks at the top register alone. Returns true
// when the entry left the state as handed.
bool call_entry_light(HostkitUserFunction entry, unsigned misalign, MachineState& before, MachineState& after);

// The floating-point state every call is handed from now on (kDefaultFpu
// until this is called), set once before the first call, and it.
void hand_every_call(const FpuState& fpu);
const FpuState& handed_to_every_call();

}  // namespace devhost::win

#pragma once

#include "host/hostkit.h"

extern "C" {

// Calls `entry` with the stack pointer `misalign` bytes below a 16-byte
// boundary, and stores by how many bytes the stack pointer moved across the
// call (0 for a well-behaved function). The stack is put right afterwards
// either way. Returns what the entry returned.
int devhost_call_entry(UserFunction entry, unsigned misalign, int* stack_shift);

}  // extern "C"

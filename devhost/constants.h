// devhost's constants, as plain macros so that C++ and the asm blocks share
// them: DEVHOST_TEXT(NAME) gives a constant's value as a string literal to
// paste into an asm string.
#pragma once

#define DEVHOST_TEXT_OF(x) #x
#define DEVHOST_TEXT(x) DEVHOST_TEXT_OF(x)

// Exit statuses.
#define DEVHOST_EXIT_PASSED 0     // everything ran and held
#define DEVHOST_EXIT_VIOLATION 1  // the extension broke the host contract, or gave a result not expected
#define DEVHOST_EXIT_MISUSE 2     // devhost was used wrongly or could not run
#define DEVHOST_EXIT_ABORTED 3    // devhost's own code called abort: a fault of devhost's, not the extension's

// What begins each line reporting a breach of the contract.
#define DEVHOST_VIOLATION_PREFIX "contract violation: "

// EFLAGS' direction flag, bit 10.
#define DEVHOST_EFLAGS_DIRECTION 0x400

// The low six bits of the x87 status word and of MXCSR are the sticky
// exception flags (and bits 0-5 of the x87 control word their masks).
#define DEVHOST_FPU_EXCEPTION_FLAGS 0x3f

// The x87 control word's reserved bits: 6, 7 and 13-15. Whatever FLDCW
// loads, bit 6 reads back set and the others clear, so a comparison of two
// control words looks at the other bits alone.
#define DEVHOST_X87_CONTROL_RESERVED 0xe0c0
// Bit 6, which reads back set: the default control word 0x037f has it.
#define DEVHOST_X87_CONTROL_READS_SET 0x0040
// The bits that mean something: exception masks, precision, rounding and
// infinity control (0x1f3f).
#define DEVHOST_X87_CONTROL_MEANINGFUL (0xffff & ~DEVHOST_X87_CONTROL_RESERVED)

// MXCSR's reserved bits, above 15: loading one set faults.
#define DEVHOST_MXCSR_RESERVED 0xffff0000

// How many rounds of every call each thread makes in --threads.
#define DEVHOST_THREAD_ROUNDS 10000
// --explore's: the seed of its random calls unless --seed gives one, and
// the seconds an explored call may run unless --timeout says.
#define DEVHOST_EXPLORE_SEED 1
#define DEVHOST_EXPLORE_TIMEOUT 1
// How many of a function's edge calls --explore evaluates in another thread too.
#define DEVHOST_EXPLORE_THREADED 16
// How many paired rounds a benchmark takes the median over.
#define DEVHOST_BENCH_ROUNDS 101

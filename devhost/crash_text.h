// The lines of devhost's crash report, free of Windows so they are tested
// natively. They are written into a caller's buffer without allocating: a
// report is made while the extension may have left the heap locked or broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "devhost/record.h"

namespace devhost {

// The name of a system exception code, "access violation" for 0xc0000005,
// or nullptr when the code is not one.
const char* exception_name(std::uint32_t code);

// Whether a status is an exception: a system one, or one a program raised
// (codes with the customer bit set). The loader fails a load with the code
// of an exception that escaped a DllMain, and with other statuses otherwise.
bool is_exception(std::uint32_t code);

// What the crash reporter learnt of an exception.
struct Fault {
  std::uint32_t code;
  bool located;                // the faulting instruction's address is known
  std::uint32_t instruction;   // its address
  const char* module;          // the file name of the module holding it; nullptr: outside any module
  std::uint32_t module_base;
  bool has_access;             // an access violation's kind and address are known
  std::uint32_t access;        // 0 reading, 1 writing, 8 executing
  std::uint32_t access_address;
  std::optional<std::uint32_t> misaligned_sse;  // the operand of a 16-byte SSE access that faulted for its alignment
  bool stack_aligned_to_4;                      // the call ran under --stack-align 4
};

// The general registers, in the order x86 numbers them.
struct Registers {
  std::uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
};

// The address of the memory operand of the SSE instruction at `code`, when
// it is not 16-byte aligned: what makes an aligned SSE access fault (as an
// access violation at 0xffffffff). nullopt for other instructions, register
// operands and aligned addresses. Reads at most `length` bytes.
std::optional<std::uint32_t> misaligned_sse_operand(const std::uint8_t* code, std::size_t length,
                                                    const Registers& registers);

// Write "contract violation: WHAT crashed with exception 0xc0000005 (access
// violation) at ext.dll+0x1638, writing address 0x00000000\n" and
// "contract violation: WHAT called ExitProcess\n" (or whichever `function`
// ended the process or thread) into `line`, cut to `size` bytes (at least 2)
// but always ending with a newline, and return their length; no terminating
// zero is written. A null `what` stands for code outside any extension call.
// The overload with a bare code is for a crash known by its code alone.
std::size_t crash_line(char* line, std::size_t size, const char* what, const Fault& fault);
std::size_t crash_line(char* line, std::size_t size, const char* what, std::uint32_t code);
std::size_t exit_line(char* line, std::size_t size, const char* what, const char* function);

// The line for an abort() in a call, from `pending`, the text the C
// run-time had not yet written to stderr: when std::terminate called abort
// it ends with GCC's report of why ("terminate called after throwing an
// instance of 'T'", then "  what():  W"), which becomes "contract violation:
// WHAT let a C++ exception escape: T (what(): W)\n"; else the line is "WHAT
// called std::terminate" or "WHAT called abort". Cut as above. `kept` is set
// to the length of the text before GCC's report, the extension's own.
std::size_t abort_line(char* line, std::size_t size, const char* what, const char* pending,
                       std::size_t pending_length, std::size_t& kept);

// "contract violation: WHAT did not return within N s\n", cut as above.
std::size_t timeout_line(char* line, std::size_t size, const char* what, std::uint32_t seconds);

// Write the line --trace shows for one host call, "GetNumericArg -> 3725\n"
// or "SetStringResult(\"1:02:05\")\n", cut and ended as above; `texts` are
// the record's copied texts, and `argument_left` whether a fetch found an
// argument still queued. A crash report shows the crashed evaluation's
// trace with it, so this allocates nothing either.
std::size_t trace_line(char* line, std::size_t size, const HostCall& call, const char* texts, bool argument_left);

// What the stack pointer at an entry's host calls, and at its return when it
// returned, says of the convention the entry was built for. Code built for
// the other convention than the stand-in's moves the stack pointer by the
// bytes of each host call's arguments: it pops them again after a __stdcall
// operation popped them, or makes up for a pop a __cdecl operation never
// made. Seen between two host calls (the arguments of the next call start
// elsewhere than either convention puts them, by just those bytes), or at
// the return (the stack pointer moved by the sum of the calls' argument
// bytes). A pair of calls that either convention explains clears the
// reading, so that a helper function's host call, at another depth, is not
// taken for a mismatch. Calls through the SDK's shims, which work under
// either convention, are left out. Allocates nothing: a crash report reads
// the calls of the evaluation that crashed.
struct ConventionReading {
  bool other;           // built for the other convention
  bool standin_pops;    // the stand-in's operations are __stdcall
  std::int32_t moved;   // by how many bytes the stack pointer moved
  bool at_return;       // seen at the return, else after `after`
  Op after;
  std::size_t calls;    // the evaluation's host calls
};
ConventionReading read_convention(const HostCall* calls, std::size_t count, const std::int32_t* return_shift);

// "contract violation: WHAT calls the service library's operations as
// __cdecl, but this stand-in's are __stdcall (--convention cdecl runs the
// other): its stack pointer moved by +4 bytes after GetNumericArg\n", cut as
// above; 0 when `reading` found no mismatch.
std::size_t convention_line(char* line, std::size_t size, const char* what, const ConventionReading& reading);

}  // namespace devhost

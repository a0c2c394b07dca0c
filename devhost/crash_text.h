// What devhost's crash report reads from what it gathered, free of Windows
// so that it is tested natively: the name of an exception, the operand of a
// misaligned SSE access, why a call aborted and what the stack pointers say
// of the calling convention. Nothing here allocates: a report is made while
// the extension may have left the heap locked or broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "devhost/location.h"
#include "devhost/record.h"

namespace devhost {

// The name of a system exception code, "access violation" for 0xc0000005,
// or nullptr when the code is not one.
const char* exception_name(std::uint32_t code);

// Whether a status is an exception: a system one, or one a program raised
// (codes with the customer bit set). The loader fails a load with the code
// of an exception that escaped a DllMain, and with other statuses otherwise.
bool is_exception(std::uint32_t code);

// How a report names a module whose file name cannot be read.
inline constexpr char kUnnamedModule[] = "an unnamed module";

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
  std::optional<std::uint32_t> mxcsr;           // MXCSR as an SSE floating-point exception found it
  // Of an execution fault: the return address of the nearest frame above
  // the stack pointer that is still whole, when one was found.
  std::optional<SourceLocation> whole_frame;
};

// The name of the SSE floating-point exception that `mxcsr` records: the
// first exception flag set whose mask is clear, in the order the processor
// ranks them ("SSE floating-point division by zero"), or nullptr.
const char* sse_exception_name(std::uint32_t mxcsr);

// Whether an SSE floating-point exception reaches the process as `code`
// (Windows gives the x87 ones codes of their own).
bool is_sse_exception(std::uint32_t code);

// Whether the `length` bytes just before a code address end with a call
// instruction, so that the address is likely a return address.
bool follows_call(const std::uint8_t* before, std::size_t length);

// The room follows_call looks at: the longest call instruction.
inline constexpr std::size_t kLongestCall = 7;

// Whether the four bytes of `address`, in memory order, are printable
// ASCII: "MMMM" for 0x4d4d4d4d.
bool reads_as_text(std::uint32_t address);

// Whether a fault executing at `address`, in no module or not, says that a
// return address or function pointer was overwritten: it reads as text, or
// it lies in no module and past the first 64 KiB, which no code ever holds
// (a null pointer's call falls there).
bool overwritten_code_pointer(std::uint32_t address, bool in_module);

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

// Why a call aborted, read from `pending`, the text the C run-time had not
// yet written to stderr: when std::terminate called abort it ends with
// GCC's report of why ("terminate called after throwing an instance of
// 'T'", then "  what():  W"). `kept` is the length of the text before that
// report, the extension's own. The views are into `pending`.
struct AbortReason {
  enum class How { Abort, Terminate, Escaped } how;
  std::string_view type;  // an escaped exception's type
  std::string_view what;  // and its what(), when GCC gave it
  bool has_what;
  std::size_t kept;
};
AbortReason read_abort(const char* pending, std::size_t pending_length);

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

}  // namespace devhost

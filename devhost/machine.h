// The machine state an extension must leave as it found it across a call:
// the callee-saved registers, the direction flag, the x87 register stack and
// control word, MXCSR and the head of the exception handler chain. Captured
// around each call by win/call_entry; judged here, free of Windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devhost/result.h"

namespace devhost {

struct MachineState {
  std::uint32_t ebx, esi, edi, ebp;
  std::uint32_t eflags;
  std::uint16_t x87_control;
  std::uint16_t x87_status;  // judged for an unmasked exception left pending
  std::uint16_t x87_tags;  // the full tag word: 0xffff when the register stack is empty
  std::uint32_t mxcsr;
  std::int32_t stack_shift;  // by how many bytes the call moved the stack pointer (0 when it did not)
  std::uint32_t exception_chain;  // fs:[0], the head of the thread's chain of exception handler records
};

// The floating-point environment devhost hands every call: the x87 control
// word and MXCSR, as a host leaves them.
struct FpuState {
  std::uint16_t x87_control;
  std::uint32_t mxcsr;
};

// What a process starts with under MinGW's run-time: every exception
// masked, 64-bit x87 precision, rounding to nearest.
inline constexpr FpuState kDefaultFpu{0x037f, 0x1f80};

// The state --fpu names: a preset ("default", "delphi", "direct3d") or
// "x87=0xNNNN,mxcsr=0xNNNN".
Result<FpuState> parse_fpu(std::string_view text);

// One line per breach, each starting with `name` ("FormatasTime did not
// preserve ebx (0x... before, 0x... after)"); empty when the call left the
// machine as it found it.
std::vector<std::string> machine_breaches(const std::string& name, const MachineState& before,
                                          const MachineState& after);

}  // namespace devhost

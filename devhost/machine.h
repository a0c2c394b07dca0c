// The machine state an extension must leave as it found it across a call:
// the callee-saved registers, the direction flag, the x87 register stack and
// control word, MXCSR and the head of the exception handler chain. Captured
// around each call by win/call_entry; judged here, free of Windows.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "devhost/result.h"

namespace devhost {

struct MachineState {
  std::uint32_t ebx, esi, edi, ebp;
  std::uint32_t eflags;
  std::uint16_t x87_control;
  std::uint16_t x87_status;  // judged for an unmasked exception left pending
  std::uint16_t x87_tags;  // the full tag word: kEmptyX87Tags when the register stack is empty
  std::uint32_t mxcsr;
  std::int32_t stack_shift;  // by how many bytes the call moved the stack pointer (0 when it did not)
  std::uint32_t exception_chain;  // fs:[0], the head of the thread's chain of exception handler records
};

inline constexpr std::uint16_t kEmptyX87Tags = 0xffff;

// The floating-point environment devhost hands every call: the x87 control
// word and MXCSR, as a host leaves them.
struct FpuState {
  std::uint16_t x87_control;
  std::uint32_t mxcsr;
};

// What a process starts with under MinGW's run-time: every exception
// masked, 64-bit x87 precision, rounding to nearest.
inline constexpr FpuState kDefaultFpu{0x037f, 0x1f80};

// How many values the x87 register stack holds, from its tag word: two bits
// per register, 11 marking an empty one.
constexpr int values_on_x87_stack(std::uint16_t tags) {
  int count = 0;
  for (int reg = 0; reg < 8; ++reg) count += ((tags >> (2 * reg)) & 3) != 3;
  return count;
}

// The state --fpu names: a preset ("default", "delphi", "direct3d") or
// "x87=0xNNNN,mxcsr=0xNNNN".
Result<FpuState> parse_fpu(std::string_view text);

// One way a call left the machine other than it found it: which register
// or state, its value before and after the call, and for the stack pointer
// and the x87 register stack a count.
struct MachineBreach {
  enum class What : std::uint8_t {
    StackPointer,    // moved by `count` bytes
    Ebx,
    Esi,
    Edi,
    Ebp,
    ExceptionChain,  // fs:[0]
    DirectionFlag,   // left set
    X87Stack,        // `count` values left on the register stack
    X87Pending,      // an unmasked exception left pending in the status word
    X87Control,
    Mxcsr,
  };
  What what;
  std::uint32_t before = 0, after = 0;
  std::int32_t count = 0;
};

// The breaches of a call handed `before` that left `after`, in a fixed
// order; empty when it left the machine as it found it.
std::vector<MachineBreach> machine_breaches(const MachineState& before, const MachineState& after);

}  // namespace devhost

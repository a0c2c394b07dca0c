#include "devhost/machine.h"

#include "devhost/print.h"

namespace devhost {

namespace {

constexpr std::uint32_t kDirectionFlag = 1u << 10;
// The low six bits of MXCSR are sticky exception flags that any arithmetic
// may set; the rest (masks, rounding, flush-to-zero, denormals-are-zero)
// must come back as they were.
constexpr std::uint32_t kMxcsrControl = ~0x3fu;

// The tag word holds two bits per register; 11 marks an empty one.
int values_on_x87_stack(std::uint16_t tags) {
  int count = 0;
  for (int reg = 0; reg < 8; ++reg) count += ((tags >> (2 * reg)) & 3) != 3;
  return count;
}

}  // namespace

std::vector<std::string> machine_breaches(const std::string& name, const MachineState& before,
                                          const MachineState& after) {
  std::vector<std::string> breaches;
  if (after.stack_shift != 0) {
    breaches.push_back(name + " moved the stack pointer by " + (after.stack_shift > 0 ? "+" : "") +
                       std::to_string(after.stack_shift) + " bytes across its call");
  }
  const struct {
    const char* name;
    std::uint32_t before, after;
  } registers[] = {
      {"ebx", before.ebx, after.ebx},
      {"esi", before.esi, after.esi},
      {"edi", before.edi, after.edi},
      {"ebp", before.ebp, after.ebp},
  };
  for (const auto& reg : registers) {
    if (reg.before != reg.after) {
      breaches.push_back(name + " did not preserve " + reg.name + " (" + hex(reg.before, 8) + " before, " +
                         hex(reg.after, 8) + " after)");
    }
  }
  // A record left behind lies in a frame that has returned: the next
  // exception would be dispatched through whatever overwrote it.
  if (before.exception_chain != after.exception_chain) {
    breaches.push_back(name + " left fs:[0], the head of the thread's exception handler chain, other than it found it");
  }
  if ((after.eflags & kDirectionFlag) != 0) breaches.push_back(name + " left the direction flag set");
  if (const int values = values_on_x87_stack(after.x87_tags); values != 0) {
    breaches.push_back(name + " left " + std::to_string(values) + (values == 1 ? " value" : " values") +
                       " on the x87 register stack");
  }
  if (before.x87_control != after.x87_control) {
    breaches.push_back(name + " changed the x87 control word from " + hex(before.x87_control, 4) + " to " +
                       hex(after.x87_control, 4));
  }
  if ((before.mxcsr & kMxcsrControl) != (after.mxcsr & kMxcsrControl)) {
    breaches.push_back(name + " changed MXCSR from " + hex(before.mxcsr, 4) + " to " + hex(after.mxcsr, 4));
  }
  return breaches;
}

}  // namespace devhost

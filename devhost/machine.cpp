#include "devhost/machine.h"

#include <charconv>
#include <optional>

#include "devhost/constants.h"
#include "devhost/print.h"

namespace devhost {

namespace {

constexpr std::uint32_t kDirectionFlag = DEVHOST_EFLAGS_DIRECTION;
// The exception flags are sticky and any arithmetic may set them; the rest
// of MXCSR (masks, rounding, flush-to-zero, denormals-are-zero) must come
// back as it was.
constexpr std::uint32_t kMxcsrControl = ~std::uint32_t{DEVHOST_FPU_EXCEPTION_FLAGS};
constexpr std::uint16_t kX87Exceptions = DEVHOST_FPU_EXCEPTION_FLAGS;
constexpr std::uint32_t kMxcsrReserved = DEVHOST_MXCSR_RESERVED;
// A control word may have the reserved bit that reads back set either way
// (0x1332 and 0x1372 are one state); the other reserved bits must be clear.
constexpr std::uint32_t kX87Reserved = DEVHOST_X87_CONTROL_RESERVED & ~DEVHOST_X87_CONTROL_READS_SET;

struct FpuPreset {
  std::string_view name;
  FpuState state;
};

// The states real hosts are known to leave: Delphi's run-time unmasks the
// invalid-operation, divide-by-zero and overflow exceptions on both units;
// Direct3D sets the x87 unit to 24-bit precision.
constexpr FpuPreset kFpuPresets[] = {
    {"default", kDefaultFpu},
    {"delphi", {0x1332, 0x1900}},
    {"direct3d", {0x007f, 0x1f80}},
};

std::optional<std::uint32_t> hex_word(std::string_view text, std::string_view key) {
  if (text.substr(0, key.size()) != key) return std::nullopt;
  text.remove_prefix(key.size());
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<FpuState> parse_fpu(std::string_view text) {
  for (const FpuPreset& preset : kFpuPresets) {
    if (text == preset.name) return preset.state;
  }
  std::string presets;
  for (const FpuPreset& preset : kFpuPresets) presets += (presets.empty() ? "" : ", ") + std::string(preset.name);
  const Failure wanted{"is one of " + presets + ", or x87=0xNNNN,mxcsr=0xNNNN, not " + quote_input(text)};
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return wanted;
  const auto x87 = hex_word(text.substr(0, comma), "x87=");
  const auto mxcsr = hex_word(text.substr(comma + 1), "mxcsr=");
  if (!x87 || !mxcsr) return wanted;
  if (*x87 > 0xffff || (*x87 & kX87Reserved) != 0) {
    return Failure{"x87=" + hex(*x87, 4) + " sets reserved bits of the x87 control word"};
  }
  if ((*mxcsr & kMxcsrReserved) != 0) {
    return Failure{"mxcsr=" + hex(*mxcsr, 4) + " sets reserved bits of MXCSR"};
  }
  return FpuState{static_cast<std::uint16_t>(*x87), *mxcsr};
}

std::vector<MachineBreach> machine_breaches(const MachineState& before, const MachineState& after) {
  using What = MachineBreach::What;
  std::vector<MachineBreach> breaches;
  if (after.stack_shift != 0) breaches.push_back({What::StackPointer, 0, 0, after.stack_shift});
  const struct {
    What what;
    std::uint32_t before, after;
  } registers[] = {
      {What::Ebx, before.ebx, after.ebx},
      {What::Esi, before.esi, after.esi},
      {What::Edi, before.edi, after.edi},
      {What::Ebp, before.ebp, after.ebp},
  };
  for (const auto& reg : registers) {
    if (reg.before != reg.after) breaches.push_back({reg.what, reg.before, reg.after});
  }
  // A record left behind lies in a frame that has returned: the next
  // exception would be dispatched through whatever overwrote it.
  if (before.exception_chain != after.exception_chain) {
    breaches.push_back({What::ExceptionChain, before.exception_chain, after.exception_chain});
  }
  if ((after.eflags & kDirectionFlag) != 0) breaches.push_back({What::DirectionFlag});
  if (const int values = values_on_x87_stack(after.x87_tags); values != 0) {
    breaches.push_back({What::X87Stack, 0, 0, values});
  }
  // An exception flag whose mask is clear is pending: the host's next x87
  // instruction that waits raises it.
  if ((after.x87_status & ~after.x87_control & kX87Exceptions) != 0) {
    breaches.push_back({What::X87Pending, before.x87_status, after.x87_status});
  }
  if (before.x87_control != after.x87_control) {
    breaches.push_back({What::X87Control, before.x87_control, after.x87_control});
  }
  if ((before.mxcsr & kMxcsrControl) != (after.mxcsr & kMxcsrControl)) {
    breaches.push_back({What::Mxcsr, before.mxcsr, after.mxcsr});
  }
  return breaches;
}

}  // namespace devhost

// The crash report's text on any input: an instruction's bytes and the
// registers for the SSE decoder and the reader of a return address, any
// text the C run-time may hold for an abort, a pointer handed to any
// operation, and a trace line of any host call. No read outside the input, a
// line that always fits its buffer and ends with its newline, and an operand
// reported only when misaligned.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "devhost/crash_text.h"
#include "devhost/findings.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

void check_line(const char* line, std::size_t length, std::size_t size) {
  check(length >= 1 && length <= size && line[length - 1] == '\n');
  check(std::memchr(line, '\n', length - 1) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  devhost::Registers registers{};
  if (size < sizeof registers) return 0;
  std::memcpy(&registers, data, sizeof registers);
  const std::uint8_t* code = data + sizeof registers;
  const std::size_t length = size - sizeof registers;

  const std::optional<std::uint32_t> operand = devhost::misaligned_sse_operand(code, length, registers);
  if (operand) check(*operand % 16 != 0);

  // The buffer's size comes from the input too, down to the smallest allowed.
  const std::size_t room = 2 + registers.eax % 300;
  char line[302];
  devhost::Fault fault{};
  fault.code = registers.ecx;
  fault.located = (registers.edx & 1) != 0;
  fault.instruction = registers.ebx;
  fault.module = (registers.edx & 2) != 0 ? "ext.dll" : nullptr;
  fault.module_base = registers.esp;
  fault.has_access = (registers.edx & 4) != 0;
  fault.access = registers.ebp % 10;
  fault.access_address = registers.esi;
  fault.misaligned_sse = operand;
  fault.stack_aligned_to_4 = (registers.edx & 8) != 0;
  if ((registers.edx & 64) != 0) fault.mxcsr = registers.edi;
  if ((registers.edx & 128) != 0) {
    fault.whole_frame = devhost::SourceLocation{registers.edi, fault.module, registers.esp, nullptr, 0, nullptr, 0,
                                                devhost::DebugInfo::None};
  }
  check_line(line, devhost::write_finding(line, room, "F", devhost::found::Crashed{fault}), room);

  // A pointer an operation was handed, for each operation and argument.
  const auto op = static_cast<devhost::Op>(registers.edi % std::size(devhost::kOps));
  const auto argument = static_cast<std::uint8_t>(registers.ebp % devhost::kOps[static_cast<int>(op)].argument_count);
  if (fault.whole_frame) {
    const devhost::found::BadPointer bad{op, argument, (registers.edx & 256) != 0, registers.esi, registers.ebx,
                                         *fault.whole_frame};
    check_line(line, devhost::write_finding(line, room, "F", bad), room);
  }

  // Whether the bytes before the input's end are a call: read back from the end alone.
  devhost::follows_call(code, length);

  const devhost::AbortReason reason = devhost::read_abort(reinterpret_cast<const char*>(code), length);
  check_line(line, devhost::write_finding(line, room, "F", devhost::found::Aborted{reason}), room);
  check(reason.kept <= length);

  // A trace line of a host call the extension may have written over: any
  // operation number, and a text of the input's bytes.
  devhost::HostCall call{};
  call.op = static_cast<devhost::Op>(static_cast<std::int32_t>(registers.edi) % 8);
  call.null_pointer = (registers.edx & 16) != 0;
  call.value = {static_cast<std::int32_t>(registers.esi), {registers.ebx, registers.ecx}};
  std::memcpy(&call.number, &registers.eax, sizeof registers.eax);
  call.text_length = length;
  const bool argument_left = (registers.edx & 32) != 0;
  // An epoch of --date-epoch's, from 0000-01-01 into the year 9935.
  const devhost::DateEpoch epoch{-62167219200 + static_cast<std::int64_t>(registers.eax) * 73};
  check_line(line,
             devhost::write_trace_line(line, room, call, reinterpret_cast<const char*>(code), argument_left, epoch),
             room);
  return 0;
}

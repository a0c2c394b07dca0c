#include "devhost/win/call_entry.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "devhost/win/crash.h"

namespace {

using devhost::MachineState;

// devhost's own state across one call. The code after the call finds it
// through the thread's TLS slot, as the entry may have changed every
// register, the stack pointer included.
struct Frame {
  std::uint32_t ebx, esi, edi, ebp;
  std::uint32_t esp;        // at the entry of devhost_machine_call, its return address on top
  std::uint32_t entry_esp;  // the stack pointer the entry must return with
  MachineState* after;
  std::uint32_t mxcsr;
  std::uint16_t x87_control;
  std::int32_t result;
  std::uint8_t x87_environment[28];  // FNSTENV: control word at 0, status at 4, tags at 8
  // The record put on fs:[0] for the call: the thread's chain of exception
  // handlers before it, and the crash reporter's handler.
  std::uint32_t chain_next;
  void* chain_handler;
};

// The asm below uses these offsets.
static_assert(offsetof(MachineState, ebx) == 0 && offsetof(MachineState, esi) == 4 &&
              offsetof(MachineState, edi) == 8 && offsetof(MachineState, ebp) == 12 &&
              offsetof(MachineState, eflags) == 16 && offsetof(MachineState, x87_control) == 20 &&
              offsetof(MachineState, x87_status) == 22 && offsetof(MachineState, x87_tags) == 24 &&
              offsetof(MachineState, mxcsr) == 28 && offsetof(MachineState, stack_shift) == 32 &&
              offsetof(MachineState, exception_chain) == 36);
static_assert(offsetof(Frame, ebx) == 0 && offsetof(Frame, esi) == 4 && offsetof(Frame, edi) == 8 &&
              offsetof(Frame, ebp) == 12 && offsetof(Frame, esp) == 16 && offsetof(Frame, entry_esp) == 20 &&
              offsetof(Frame, after) == 24 && offsetof(Frame, mxcsr) == 28 && offsetof(Frame, x87_control) == 32 &&
              offsetof(Frame, result) == 36 && offsetof(Frame, x87_environment) == 40 &&
              offsetof(Frame, chain_next) == 68 && offsetof(Frame, chain_handler) == 72);

// The TEB holds the first 64 TLS slots inline from offset 0xE10, so the code
// after the call reaches its slot through %fs alone.
std::uint32_t allocate_frame_slot() {
  const DWORD slot = TlsAlloc();
  if (slot >= TLS_MINIMUM_AVAILABLE) {
    std::fprintf(stderr, "devhost: no TLS slot below %d is free\n", TLS_MINIMUM_AVAILABLE);
    std::exit(2);
  }
  return 0xE10 + 4 * slot;
}

}  // namespace

extern "C" {

// Read by the asm by its address, the one thing it can trust after the call.
std::uint32_t devhost_frame_slot_offset = allocate_frame_slot();

int devhost_machine_call(HostkitUserFunction entry, unsigned misalign, MachineState* before, Frame* frame);
int devhost_light_call(HostkitUserFunction entry, unsigned misalign);

}  // extern "C"

asm(R"(
    .text
# Stores ebx, esi, edi and ebp at offsets 0, 4, 8 and 12 of the record at \to,
# where a Frame and a MachineState both keep them.
.macro store_registers to
    movl  %ebx, 0(\to)
    movl  %esi, 4(\to)
    movl  %edi, 8(\to)
    movl  %ebp, 12(\to)
.endm

    .globl _devhost_machine_call
_devhost_machine_call:
    movl  16(%esp), %ecx
    store_registers %ecx
    movl  %esp, 16(%ecx)
    movl  _devhost_frame_slot_offset, %eax
    movl  %ecx, %fs:(%eax)
    fnstcw 32(%ecx)
    stmxcsr 28(%ecx)

# Fixed values handed over in ebx, esi, edi and ebp, so that a clobbered
# register cannot pass by chance and a breach reads the same in every run.
    movl  $0xbbbbbbbb, %ebx
    movl  $0x55555555, %esi
    movl  $0xdddddddd, %edi
    movl  $0xeeeeeeee, %ebp
    movl  12(%esp), %edx
    store_registers %edx
    call  devhost_record_flags_and_units
    movl  $0, 32(%edx)

# The frame's record heads the chain on fs:[0] for the call, so that an
# exception the extension does not handle ends at the crash reporter,
# whatever unhandled-exception filter the extension put in.
    movl  %fs:0, %eax
    movl  %eax, 68(%ecx)
    leal  68(%ecx), %eax
    movl  %eax, %fs:0
    movl  %eax, 36(%edx)

    movl  4(%esp), %eax
    movl  8(%esp), %edx
    andl  $-16, %esp
    subl  %edx, %esp
    movl  %esp, 20(%ecx)
    call  *%eax

    movl  _devhost_frame_slot_offset, %ecx
    movl  %fs:(%ecx), %ecx
    movl  24(%ecx), %edx
    store_registers %edx
    movl  %eax, 36(%ecx)
    movl  %fs:0, %eax
    movl  %eax, 36(%edx)
    movl  68(%ecx), %eax
    movl  %eax, %fs:0
    movl  %esp, %eax
    subl  20(%ecx), %eax
    movl  %eax, 32(%edx)
    movl  16(%ecx), %esp
    call  devhost_record_flags_and_units

    cld
    fninit
    fldcw 32(%ecx)
    ldmxcsr 28(%ecx)
    movl  0(%ecx), %ebx
    movl  4(%ecx), %esi
    movl  8(%ecx), %edi
    movl  12(%ecx), %ebp
    movl  36(%ecx), %eax
    ret

# Stores eflags, the x87 control, status and tag words, and MXCSR into the
# MachineState at %edx, through the frame at %ecx; changes only %eax and
# leaves the x87 control word as it found it (FNSTENV masks all exceptions).
devhost_record_flags_and_units:
    pushfl
    popl  %eax
    movl  %eax, 16(%edx)
    fnstenv 40(%ecx)
    fldcw 40(%ecx)
    movw  40(%ecx), %ax
    movw  %ax, 20(%edx)
    movw  44(%ecx), %ax
    movw  %ax, 22(%edx)
    movw  48(%ecx), %ax
    movw  %ax, 24(%edx)
    stmxcsr 28(%edx)
    ret

# The stack pointer is put back from ebp, which the checked call showed the
# entry keeps, so an entry that pops more or less than it pushed returns here
# all the same.
    .globl _devhost_light_call
_devhost_light_call:
    pushl %ebp
    movl  %esp, %ebp
    movl  8(%ebp), %eax
    movl  12(%ebp), %edx
    andl  $-16, %esp
    subl  %edx, %esp
    call  *%eax
    movl  %ebp, %esp
    popl  %ebp
    ret
)");

namespace devhost::win {

int call_entry(HostkitUserFunction entry, unsigned misalign, MachineState& before, MachineState& after) {
  Frame frame{};
  frame.after = &after;
  frame.chain_handler = call_frame_handler();
  return devhost_machine_call(entry, misalign, &before, &frame);
}

int call_entry_light(HostkitUserFunction entry, unsigned misalign) { return devhost_light_call(entry, misalign); }

}  // namespace devhost::win

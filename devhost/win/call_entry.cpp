/*
 * Calls an extension's entry from a prepared machine state and finds out whether the entry gave
 * that state back. The C++ side fills a Frame on its own stack; the asm saves devhost's state in
 * it, points the thread's TLS slot at it, calls the entry and compares. If all compared state
 * held, devhost's state is restored and nothing is recorded. Otherwise the asm sets breached and
 * fills the caller's MachineState, and handed_state rebuilds what the entry was given, for the two
 * to be compared. reserve_frame_slot must have succeeded before the first call.
 */
#include "devhost/win/call_entry.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "devhost/constants.h"
#include "devhost/record.h"
#include "devhost/win/crash.h"

namespace {

using devhost::MachineState;

// devhost's own state across one call. The code after the call finds it
// through the thread's TLS slot, as the entry may have changed every
// register, the stack pointer included.
struct Frame {
  std::uint32_t ebx, esi, edi, ebp;
  // Put back before the recording code calls its subroutine, so that nothing is pushed on a stack
  // the entry may have shifted.
  std::uint32_t esp;        // at the entry of devhost_machine_call, its return address on top
  // Set by the ladder. With misalign 4 and a stack pointer of 0x0012FF38, rounding down gives
  // 0x0012FF30, the eight return addresses 0x0012FF10 and the misalignment 0x0012FF0C. An entry
  // that pops 8 bytes too many comes back with 0x0012FF14, which is recorded as a stack_shift of
  // 8.
  std::uint32_t entry_esp;  // the stack pointer the entry must return with
  MachineState* after;
  std::uint32_t mxcsr;
  std::uint16_t x87_control;
  std::int32_t result;
  // The light checks also use its first bytes as scratch space for the control word and MXCSR.
  std::uint8_t x87_environment[28];  // FNSTENV: control word at 0, status at 4, tags at 8
  // The record put on fs:[0] for the call: the thread's chain of exception
  // handlers before it, and the crash reporter's handler.
  std::uint32_t chain_next;
  // Must directly follow chain_next: Windows expects an exception record to be the next pointer
  // and then the handler, and fs:[0] is pointed at this pair.
  void* chain_handler;
  std::uint32_t handed_mxcsr;        // the floating-point state the entry is handed
  std::uint16_t handed_x87_control;
  std::int32_t breached;  // set by the light call when the entry did not leave the state as handed
  // A benchmark's batch: the entry, the calls still to make, the record
  // each call starts afresh and the progress counter each bumps.
  HostkitUserFunction entry;
  // Counted down only after a call has passed the register checks, so a call that fails them is
  // still included.
  std::uint32_t remaining;
  devhost::Record* record;
  volatile long* progress;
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
              offsetof(Frame, chain_next) == 68 && offsetof(Frame, chain_handler) == 72 &&
              offsetof(Frame, handed_mxcsr) == 76 && offsetof(Frame, handed_x87_control) == 80 &&
              offsetof(Frame, breached) == 84 && offsetof(Frame, entry) == 88 && offsetof(Frame, remaining) == 92 &&
              offsetof(Frame, record) == 96 && offsetof(Frame, progress) == 100);
// The batch clears these three fields by number before each call. If Record's layout moves, the
// build stops here instead of the asm zeroing other fields.
static_assert(offsetof(devhost::Record, next_argument) == 8 && offsetof(devhost::Record, call_count) == 16 &&
              offsetof(devhost::Record, text_size) == 28);

}  // namespace

extern "C" {

// Read by the asm by its address, the one thing it can trust after the call.
std::uint32_t devhost_frame_slot_offset = 0;

// Both functions take the same arguments, so the asm finds the frame in the same place. The light
// call takes the entry from its argument, the batch from frame->entry, so only the batch needs
// that field filled. Both return the entry's result; whether the state held is told by breached
// alone.
int devhost_light_call(HostkitUserFunction entry, unsigned misalign, Frame* frame);
int devhost_bench_batch(HostkitUserFunction entry, unsigned misalign, Frame* frame);

}  // extern "C"

// Both entry points first save devhost's state, then set the floating-point state and registers,
// then head the exception chain, and build the ladder last. The light call reads entry and
// misalign off the stack between the last two steps: earlier, eax would be overwritten, and later,
// the stack pointer has moved. After the call only eax is taken from the entry, and it is stored
// before being reused. A breach found at any check goes through devhost_record_after, which stores
// the registers before using them; both ways out meet at devhost_own_state_back.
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

# Hands the entry the floating-point state the frame names, on an empty
# x87 stack, and fixed values in ebx, esi, edi and ebp, so that a clobbered
# register cannot pass by chance and a breach reads the same in every run.
# The stack is emptied whatever devhost's own code left in it (the C
# run-time's MMX code marks every register in use) by EMMS, which costs
# next to nothing where FNINIT costs some 40 ns; FNINIT only when the top
# is not register 0 or an exception flag is set. Changes eax.
.macro hand_over frame
    fnstsw %ax
    testw $0x38ff, %ax
    jz    1f
    fninit
    jmp   2f
1:  emms
2:  fldcw 80(\frame)
    ldmxcsr 76(\frame)
    movl  $0xbbbbbbbb, %ebx
    movl  $0x55555555, %esi
    movl  $0xdddddddd, %edi
    movl  $0xeeeeeeee, %ebp
.endm

# Puts the stack pointer %edx bytes below a 16-byte boundary, under eight
# copies of the return address \back, so that an entry that pops up to 32
# bytes too many still returns there, its stack pointer telling by how much.
# Stores the stack pointer the entry must return with at 20(%ecx).
.macro ladder back
    andl  $-16, %esp
    subl  $32, %esp
    subl  %edx, %esp
    movl  $\back, 0(%esp)
    movl  $\back, 4(%esp)
    movl  $\back, 8(%esp)
    movl  $\back, 12(%esp)
    movl  $\back, 16(%esp)
    movl  $\back, 20(%esp)
    movl  $\back, 24(%esp)
    movl  $\back, 28(%esp)
    movl  %esp, 20(%ecx)
.endm

# Calls the entry at %eax from the ladder.
.macro call_with_ladder back
    ladder \back
    call  *%eax
.endm

# The frame's record at %ecx heads the chain on fs:[0] for the call, so that
# an exception the extension does not handle ends at the crash reporter,
# whatever unhandled-exception filter the extension put in. Changes eax.
.macro head_exception_chain
    movl  %fs:0, %eax
    movl  %eax, 68(%ecx)
    leal  68(%ecx), %eax
    movl  %eax, %fs:0
.endm

# After a light call or a batch's call: finds the frame through the TLS
# slot, keeps the entry's result, and jumps to devhost_light_breached unless
# the stack pointer, fs:[0] and the four registers are as handed.
.macro check_returned
    movl  _devhost_frame_slot_offset, %ecx
    movl  %fs:(%ecx), %ecx
    movl  %eax, 36(%ecx)
    cmpl  20(%ecx), %esp
    jne   devhost_light_breached
    leal  68(%ecx), %eax
    cmpl  %fs:0, %eax
    jne   devhost_light_breached
    cmpl  $0xbbbbbbbb, %ebx
    jne   devhost_light_breached
    cmpl  $0x55555555, %esi
    jne   devhost_light_breached
    cmpl  $0xdddddddd, %edi
    jne   devhost_light_breached
    cmpl  $0xeeeeeeee, %ebp
    jne   devhost_light_breached
.endm

# Keeps devhost's own state in the frame at %ecx and makes it the thread's.
.macro keep_own_state
    store_registers %ecx
    movl  %esp, 16(%ecx)
    movl  _devhost_frame_slot_offset, %eax
    movl  %ecx, %fs:(%eax)
    fnstcw 32(%ecx)
    stmxcsr 28(%ecx)
.endm

# Records the machine state as the entry left it into the MachineState the
# frame at %ecx points to, puts devhost's own state back and returns what the
# entry returned.
devhost_record_after:
    movl  24(%ecx), %edx
    store_registers %edx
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
devhost_own_state_back:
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

# Calls an entry, checked by comparisons alone: when the entry left the
# stack pointer, the four registers, the direction flag, the x87 status,
# control word and top register, and MXCSR's control bits as handed, devhost's
# state comes back without FNSTENV's cost. Otherwise the frame's breached is
# set and the state is recorded. Of the x87 register stack only the top
# register is looked at: a value left on it is there.
    .globl _devhost_light_call
_devhost_light_call:
    movl  12(%esp), %ecx
    keep_own_state
    hand_over %ecx
    head_exception_chain
    movl  4(%esp), %eax
    movl  8(%esp), %edx
    call_with_ladder devhost_light_returned
devhost_light_returned:
    check_returned
devhost_light_units:
    pushfl
    popl  %eax
    testl $)" DEVHOST_TEXT(DEVHOST_EFLAGS_DIRECTION) R"(, %eax
    jnz   devhost_light_breached
# The control word's reserved bits read back as they will; the rest must be as handed.
    fnstcw 40(%ecx)
    movw  40(%ecx), %ax
    xorw  80(%ecx), %ax
    testw $)" DEVHOST_TEXT(DEVHOST_X87_CONTROL_MEANINGFUL) R"(, %ax
    jnz   devhost_light_breached
# A pending exception shows in the status word; FXAM would raise it.
    fnstsw %ax
    notw  40(%ecx)
    andw  40(%ecx), %ax
    testw $)" DEVHOST_TEXT(DEVHOST_FPU_EXCEPTION_FLAGS) R"(, %ax
    jnz   devhost_light_breached
    fxam
    fnstsw %ax
    andw  $0x4500, %ax
    cmpw  $0x4100, %ax
    jne   devhost_light_breached
    stmxcsr 40(%ecx)
    movl  40(%ecx), %eax
    xorl  76(%ecx), %eax
    testl $~)" DEVHOST_TEXT(DEVHOST_FPU_EXCEPTION_FLAGS) R"(, %eax
    jnz   devhost_light_breached
    movl  68(%ecx), %eax
    movl  %eax, %fs:0
    movl  16(%ecx), %esp
    jmp   devhost_own_state_back
devhost_light_breached:
    movl  $1, 84(%ecx)
    jmp   devhost_record_after

# A benchmark's batch: the entry called again and again as a host calls it,
# each call's record forgotten and its arguments queued anew by three
# stores. After each call the stack pointer, fs:[0] and the four registers
# are compared with what was handed, and they are what the next call is
# handed; the flags and the x87 and SSE units, whose reading costs more than
# a short call (FNSTSW alone about 4 ns), are checked as the light call
# checks them once, after the last call. A breach ends the batch with the state recorded and
# `remaining` telling after how many calls.
    .globl _devhost_bench_batch
_devhost_bench_batch:
    movl  12(%esp), %ecx
    keep_own_state
    hand_over %ecx
    head_exception_chain
    movl  8(%esp), %edx
    ladder devhost_bench_returned
devhost_bench_next:
    movl  96(%ecx), %eax
    movl  $0, 8(%eax)
    movl  $0, 16(%eax)
    movl  $0, 28(%eax)
    call  *88(%ecx)
devhost_bench_returned:
    check_returned
    movl  100(%ecx), %eax
    incl  (%eax)
    decl  92(%ecx)
    jnz   devhost_bench_next
    jmp   devhost_light_units
)");

namespace devhost::win {

namespace {

// Read when a frame is made and again by handed_state after a breach, so it must stay unchanged
// while calls run, or the state reported as handed would not be the one the entry got.
FpuState handed_fpu = kDefaultFpu;

// The frame holds no address of its own, so it can be returned by value; the asm links chain_next
// into fs:[0] once the frame is in its final place.
Frame frame_for(MachineState& after) {
  Frame frame{};
  frame.after = &after;
  frame.chain_handler = call_frame_handler();
  frame.handed_mxcsr = handed_fpu.mxcsr;
  frame.handed_x87_control = handed_fpu.x87_control;
  return frame;
}

// The state handed over, as the machine reads it back after a breach: the
// control word's reserved bits as the entry left them.
MachineState handed_state(const MachineState& after, const Frame& frame) {
  constexpr std::uint16_t kX87ControlBits = DEVHOST_X87_CONTROL_MEANINGFUL;
  // Taking the reserved bits from after keeps them from showing up as a difference, since the
  // light call ignores them too.
  const auto handed_control =
      static_cast<std::uint16_t>((handed_fpu.x87_control & kX87ControlBits) | (after.x87_control & ~kX87ControlBits));
  return {0xbbbbbbbb,
          0x55555555,
          0xdddddddd,
          0xeeeeeeee,
          0,
          handed_control,
          0,
          devhost::kEmptyX87Tags,
          handed_fpu.mxcsr,
          0,
          static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&frame.chain_next))};
}

}  // namespace

bool reserve_frame_slot() {
  const DWORD slot = TlsAlloc();
  // Only slots below TLS_MINIMUM_AVAILABLE lie inside the thread's own block, where the asm
  // reaches them with a single fs load. TlsAlloc's failure value, TLS_OUT_OF_INDEXES, is above
  // that limit as well, so one test covers both cases.
  if (slot >= TLS_MINIMUM_AVAILABLE) return false;
  // The 32-bit thread block keeps its TLS slots from 0xE10, four bytes each: slot 3 is at 0xE1C.
  // While the offset is still 0, a call would store its frame's address over fs:[0], the exception
  // chain.
  devhost_frame_slot_offset = 0xE10 + 4 * slot;
  return true;
}

std::uint32_t entry_return_stack() {
  const Frame* frame = nullptr;
  asm("movl %%fs:(%1), %0" : "=r"(frame) : "r"(devhost_frame_slot_offset));
  // The slot is null on a thread that has not yet called an entry, and 0 is returned for it.
  return frame != nullptr ? frame->entry_esp : 0;
}

void hand_every_call(const FpuState& fpu) { handed_fpu = fpu; }

const FpuState& handed_to_every_call() { return handed_fpu; }

bool call_entry_light(HostkitUserFunction entry, unsigned misalign, MachineState& before, MachineState& after) {
  Frame frame = frame_for(after);
  devhost_light_call(entry, misalign, &frame);
  // Writes after only on a breach, so before is filled in that case alone; when the state held,
  // the caller's two structures stay as they were.
  if (frame.breached == 0) return true;
  before = handed_state(after, frame);
  return false;
}

// Returns -1 when the state held, or else how many calls had passed the register checks. With a
// count of 1000 and a breach found right after the third call, remaining is 998 and the result 2.
// Flags and floating-point state are checked only after the last call, so a breach there returns
// 1000 and does not tell which call caused it.
long call_entry_batch(HostkitUserFunction entry, unsigned misalign, Record& record, long count,
                      volatile long& progress, MachineState& before, MachineState& after) {
  Frame frame = frame_for(after);
  frame.entry = entry;
  // Must be at least 1: the asm calls first and counts down afterwards, so 0 would wrap around and
  // keep the batch going.
  frame.remaining = static_cast<std::uint32_t>(count);
  frame.record = &record;
  frame.progress = &progress;
  devhost_bench_batch(entry, misalign, &frame);
  if (frame.breached == 0) return -1;
  before = handed_state(after, frame);
  return count - static_cast<long>(frame.remaining);
}

}  // namespace devhost::win

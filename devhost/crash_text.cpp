/*
 * Turns raw crash data (exception codes, MXCSR, code bytes, registers, unwritten stderr text,
 * recorded host calls) into facts that a report can put in words. The functions keep no state
 * between calls, so a report may use them in whatever order it likes. Names come back as pointers
 * to static strings, and the parts of an abort's text as views into the caller's buffer, which
 * must outlive them. Where the bytes do not settle an answer, the result is nullptr, nullopt or
 * false instead of a guess.
 */
#include "devhost/crash_text.h"

#include <iterator>
#include <string_view>

namespace devhost {
namespace {

constexpr std::uint32_t kCustomerBit = 0x20000000;

struct Named {
  std::uint32_t code;
  const char* name;
};

// Membership counts as much as the names: is_exception takes a status listed here for an
// exception, so a new entry changes that answer too.
constexpr Named kExceptions[] = {
    {0x80000001, "guard page"},
    {0x80000002, "datatype misalignment"},
    {0x80000003, "breakpoint"},
    {0x80000004, "single step"},
    {0xc0000005, "access violation"},
    {0xc0000006, "in-page error"},
    {0xc0000008, "invalid handle"},
    {0xc000001d, "illegal instruction"},
    {0xc0000025, "noncontinuable exception"},
    {0xc0000026, "invalid disposition"},
    {0xc000008c, "array bounds exceeded"},
    {0xc000008d, "floating-point denormal operand"},
    {0xc000008e, "floating-point division by zero"},
    {0xc000008f, "floating-point inexact result"},
    {0xc0000090, "floating-point invalid operation"},
    {0xc0000091, "floating-point overflow"},
    {0xc0000092, "floating-point stack check"},
    {0xc0000093, "floating-point underflow"},
    {0xc0000094, "integer division by zero"},
    {0xc0000095, "integer overflow"},
    {0xc0000096, "privileged instruction"},
    // What 32-bit Windows raises for an SSE floating-point exception.
    {0xc00002b4, "SSE floating-point exception"},
    {0xc00002b5, "SSE floating-point exception"},
    {0xc00000fd, "stack overflow"},
    {0xc0000374, "heap corruption"},
    {0xc0000409, "stack buffer overrun"},
    {0xe06d7363, "C++ exception"},
};

// Whether `op`, the byte after 0x0f, opens an SSE instruction: the moves,
// conversions, arithmetic and logic on xmm registers, and the 0f 38 and
// 0f 3a maps.
bool sse_opcode(std::uint8_t op) {
  // The gaps leave out opcodes that are not SSE, such as the jumps 0f 80 to 0f 8f, whose bytes
  // would otherwise be decoded as a memory operand.
  return (op >= 0x10 && op <= 0x17) || (op >= 0x28 && op <= 0x2f) || op == 0x38 || op == 0x3a ||
         (op >= 0x50 && op <= 0x7f) || (op >= 0xc2 && op <= 0xc6) || op >= 0xd0;
}

}  // namespace

const char* exception_name(std::uint32_t code) {
  for (const Named& exception : kExceptions) {
    if (exception.code == code) return exception.name;
  }
  return nullptr;
}

const char* sse_exception_name(std::uint32_t mxcsr) {
  static const char* const kNames[] = {
      "SSE floating-point invalid operation", "SSE floating-point denormal operand",
      "SSE floating-point division by zero",  "SSE floating-point overflow",
      "SSE floating-point underflow",         "SSE floating-point inexact result",
  };
  constexpr unsigned kMaskShift = 7;  // each flag's mask is 7 bits above it
  for (unsigned flag = 0; flag < std::size(kNames); ++flag) {
    // With 0x1d84, flag bit 2 is set and its mask, bit 9, is clear: division by zero. With 0x1f84
    // the mask is set as well, so the flag only records a masked event and is passed over.
    if ((mxcsr >> flag & 1) != 0 && (mxcsr >> (flag + kMaskShift) & 1) == 0) return kNames[flag];
  }
  return nullptr;
}

bool is_sse_exception(std::uint32_t code) { return code == 0xc00002b4 || code == 0xc00002b5; }

bool follows_call(const std::uint8_t* before, std::size_t length) {
  const std::uint8_t* end = before + length;
  // The call's ModRM byte `back` bytes before the end: FF /2, with what
  // its mod and rm give after it (a SIB byte, a displacement) filling the rest.
  const auto indirect = [&](std::size_t back) {
    if (length < back + 1 || end[-static_cast<std::ptrdiff_t>(back) - 1] != 0xff) return false;
    const std::uint8_t modrm = end[-static_cast<std::ptrdiff_t>(back)];
    const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
    if (reg != 2) return false;
    const bool sib = mod != 3 && rm == 4;
    // At `back` 1 the ModRM byte is the last one before the address, and the byte after it lies
    // outside the buffer; hence the test of `back` before the SIB byte is read.
    const bool sib_base5 = sib && back >= 2 && (end[-static_cast<std::ptrdiff_t>(back) + 1] & 7) == 5;
    std::size_t rest = sib ? 1 : 0;
    if (mod == 1) rest += 1;
    if (mod == 2 || (mod == 0 && !sib && rm == 5) || (mod == 0 && sib_base5)) rest += 4;
    // FF D0 (call eax) has nothing after its ModRM byte and matches at 1; FF 15 with a 32-bit
    // address matches at 5; FF 94 24 with a 32-bit displacement matches at 6, the longest form.
    return rest + 1 == back;
  };
  // E8 is the direct call, with a 32-bit relative target after it.
  if (length >= 5 && end[-5] == 0xe8) return true;
  for (std::size_t back = 1; back <= kLongestCall - 1; ++back) {
    if (indirect(back)) return true;
  }
  return false;
}

bool reads_as_text(std::uint32_t address) {
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t byte = address >> (8 * i) & 0xff;
    if (byte < 0x20 || byte >= 0x7f) return false;
  }
  return true;
}

bool overwritten_code_pointer(std::uint32_t address, bool in_module) {
  constexpr std::uint32_t kNeverMapped = 0x10000;
  // Text counts even inside a module, for 0x4d4d4d4d may happen to fall in one. An address of 0 in
  // no module gives false: a null pointer was called, not an overwritten one.
  return reads_as_text(address) || (!in_module && address >= kNeverMapped);
}

bool is_exception(std::uint32_t code) { return exception_name(code) != nullptr || (code & kCustomerBit) != 0; }

std::optional<std::uint32_t> misaligned_sse_operand(const std::uint8_t* code, std::size_t length,
                                                    const Registers& registers) {
  std::size_t at = 0;
  const auto next = [&]() -> std::optional<std::uint8_t> {
    if (at >= length) return std::nullopt;
    return code[at++];
  };
  std::optional<std::uint8_t> byte = next();
  // Operand-size, repeat and segment prefixes; fs and gs have bases of
  // their own and a 16-bit address is no SSE code's, so both give up.
  while (byte && (*byte == 0x66 || *byte == 0xf2 || *byte == 0xf3 || *byte == 0x2e || *byte == 0x36 ||
                  *byte == 0x3e || *byte == 0x26)) {
    byte = next();
  }
  if (!byte || *byte != 0x0f) return std::nullopt;
  const std::optional<std::uint8_t> op = next();
  if (!op || !sse_opcode(*op)) return std::nullopt;
  if (*op == 0x38 || *op == 0x3a) {
    // The 0f 38 and 0f 3a maps hold one more opcode byte before ModRM.
    if (!next()) return std::nullopt;
  }
  const std::optional<std::uint8_t> modrm = next();
  if (!modrm) return std::nullopt;
  const unsigned mod = *modrm >> 6, rm = *modrm & 7;
  if (mod == 3) return std::nullopt;
  const std::uint32_t by_number[] = {registers.eax, registers.ecx, registers.edx, registers.ebx,
                                     registers.esp, registers.ebp, registers.esi, registers.edi};
  std::uint32_t address = 0;
  bool displacement32 = mod == 2;
  if (rm == 4) {
    const std::optional<std::uint8_t> sib = next();
    if (!sib) return std::nullopt;
    const unsigned scale = *sib >> 6, index = (*sib >> 3) & 7, base = *sib & 7;
    // Index 4 would be esp, which the encoding uses to say that there is no index.
    if (index != 4) address += by_number[index] << scale;
    if (base == 5 && mod == 0) {
      displacement32 = true;
    } else {
      address += by_number[base];
    }
  } else if (rm == 5 && mod == 0) {
    displacement32 = true;
  } else {
    address += by_number[rm];
  }
  if (mod == 1) {
    const std::optional<std::uint8_t> displacement = next();
    if (!displacement) return std::nullopt;
    // Sign-extended, then added modulo 2^32. 0f 28 45 f8 reads [ebp-8]: with ebp 0x0012ff74 that
    // is 0x0012ff6c, which is misaligned and returned; with ebp 0x0012ff78 it is 0x0012ff70,
    // aligned, and gives nullopt.
    address += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(*displacement)));
  } else if (displacement32) {
    std::uint32_t displacement = 0;
    for (int i = 0; i < 4; ++i) {
      const std::optional<std::uint8_t> part = next();
      if (!part) return std::nullopt;
      displacement |= static_cast<std::uint32_t>(*part) << (8 * i);
    }
    address += displacement;
  }
  if (address % 16 == 0) return std::nullopt;
  return address;
}

AbortReason read_abort(const char* pending, std::size_t pending_length) {
  const std::string_view text(pending, pending_length);
  constexpr std::string_view kTerminate = "terminate called ";
  constexpr std::string_view kThrowing = "terminate called after throwing an instance of '";
  constexpr std::string_view kWhat = "  what():  ";
  AbortReason reason{AbortReason::How::Abort, {}, {}, false, pending_length};
  // The last occurrence is taken, so that the same words printed earlier by the extension stay in
  // its own text.
  const std::size_t at = text.rfind(kTerminate);
  if (at == std::string_view::npos) return reason;
  reason.kept = at;
  if (text.compare(at, kThrowing.size(), kThrowing) != 0) {
    reason.how = AbortReason::How::Terminate;
    return reason;
  }
  reason.how = AbortReason::How::Escaped;
  const std::size_t type = at + kThrowing.size();
  // The closing quote is sought together with its newline, since a type's name may itself hold a
  // quote. When the text is cut short, the type is all that remains.
  const std::size_t type_end = text.find("'\n", type);
  reason.type = text.substr(type, type_end == std::string_view::npos ? std::string_view::npos : type_end - type);
  // The match took both characters, so type_end + 2 is at most the text's length, as compare
  // requires of a position.
  if (type_end != std::string_view::npos && text.compare(type_end + 2, kWhat.size(), kWhat) == 0) {
    const std::size_t what = type_end + 2 + kWhat.size();
    const std::size_t what_end = text.find('\n', what);
    reason.what = text.substr(what, what_end == std::string_view::npos ? std::string_view::npos : what_end - what);
    reason.has_what = true;
  }
  return reason;
}

namespace {

// Needs kOps to be in the order of Op's values.
std::int32_t argument_bytes(Op op) { return kOps[static_cast<int>(op)].argument_bytes; }

}  // namespace

ConventionReading read_convention(const HostCall* calls, std::size_t count, const std::int32_t* return_shift) {
  ConventionReading reading{false, false, 0, false, Op::RegisterUserFunction, count};
  if (count == 0) return reading;
  const bool pops = calls[0].popped != 0;
  reading.standin_pops = pops;
  bool through_shim = false;
  for (std::size_t i = 0; i < count; ++i) through_shim = through_shim || calls[i].through_shim;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (calls[i].through_shim || calls[i + 1].through_shim) continue;
    const std::int32_t here = argument_bytes(calls[i].op);
    const std::int32_t next = argument_bytes(calls[i + 1].op);
    const auto drift = static_cast<std::int32_t>(calls[i + 1].stack - calls[i].stack);
    // Arguments stored at a fixed place, or pushed before each call.
    if (drift == 0 || drift == here - next) {
      reading.other = false;
      return reading;
    }
    const bool other = pops ? drift == here || drift == 2 * here - next : drift == -here || drift == -next;
    // The first mismatched pair is the one reported; later ones do not replace it.
    if (other && !reading.other) {
      reading.other = true;
      reading.moved = pops ? here : -here;
      reading.after = calls[i].op;
    }
  }
  // One shim call spoils the sum below, as its bytes are part of the total but move nothing. A
  // single host call makes no pair, so the return is then the only evidence.
  if (reading.other || through_shim || return_shift == nullptr) return reading;
  std::int32_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += argument_bytes(calls[i].op);
  if (*return_shift != 0 && *return_shift == (pops ? total : -total)) {
    reading.other = true;
    reading.at_return = true;
    reading.moved = *return_shift;
  }
  return reading;
}

}  // namespace devhost

#include "devhost/crash_text.h"

#include <charconv>
#include <string_view>

#include "devhost/constants.h"
#include "devhost/print.h"

namespace devhost {
namespace {

constexpr std::uint32_t kCustomerBit = 0x20000000;
constexpr std::uint32_t kAccessViolation = 0xc0000005;

struct Named {
  std::uint32_t code;
  const char* name;
};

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
    {0xc00000fd, "stack overflow"},
    {0xc0000374, "heap corruption"},
    {0xc0000409, "stack buffer overrun"},
    {0xe06d7363, "C++ exception"},
};

// Appends to a fixed buffer, keeping the last byte for the newline.
class Line {
 public:
  Line(char* out, std::size_t size) : out_(out), room_(size - 1) {}

  Line& operator<<(const char* text) {
    while (*text != '\0' && length_ < room_) out_[length_++] = *text++;
    return *this;
  }

  Line& operator<<(std::uint32_t value) {
    char digits[16];
    *std::to_chars(digits, digits + sizeof digits - 1, value).ptr = '\0';
    return *this << digits;
  }

  Line& operator<<(std::int32_t value) {
    char digits[16];
    *std::to_chars(digits, digits + sizeof digits - 1, value).ptr = '\0';
    return *this << digits;
  }

  // The shortest decimal text that reads back to the same double.
  Line& operator<<(double value) {
    char digits[32];
    *std::to_chars(digits, digits + sizeof digits - 1, value).ptr = '\0';
    return *this << digits;
  }

  // `length` bytes in double quotes, escaped as a result text is printed.
  Line& quoted(const char* text, std::size_t length) {
    *this << "\"";
    for (std::size_t i = 0; i < length; ++i) {
      char shown[5];
      write_result_byte(static_cast<unsigned char>(text[i]), shown);
      *this << shown;
    }
    return *this << "\"";
  }

  Line& hex(std::uint32_t value) {
    char digits[11];
    write_hex(value, 8, digits);
    return *this << digits;
  }

  // The shortest hex form, as an offset into a module reads: 0x1638.
  Line& short_hex(std::uint32_t value) {
    char digits[11];
    write_hex(value, 1, digits);
    return *this << digits;
  }

  Line& decimal(std::uint32_t value) {
    char digits[11];
    int first = 10;
    digits[first] = '\0';
    do {
      digits[--first] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    return *this << digits + first;
  }

  std::size_t end() {
    out_[length_++] = '\n';
    return length_;
  }

 private:
  char* out_;
  std::size_t room_;
  std::size_t length_ = 0;
};

const char* named(const char* what) { return what != nullptr ? what : "code outside any extension call"; }

const char* access_kind(std::uint32_t access) {
  switch (access) {
    case 0: return "reading";
    case 1: return "writing";
    case 8: return "executing";
    default: return nullptr;
  }
}

// Whether `op`, the byte after 0x0f, opens an SSE instruction: the moves,
// conversions, arithmetic and logic on xmm registers, and the 0f 38 and
// 0f 3a maps.
bool sse_opcode(std::uint8_t op) {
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

std::size_t crash_line(char* line, std::size_t size, const char* what, const Fault& fault) {
  Line out(line, size);
  out << DEVHOST_VIOLATION_PREFIX << named(what) << " crashed with exception ";
  out.hex(fault.code);
  if (const char* name = exception_name(fault.code)) out << " (" << name << ")";
  if (fault.located) {
    out << " at ";
    if (fault.module != nullptr) {
      out << fault.module << "+";
      out.short_hex(fault.instruction - fault.module_base);
    } else {
      out.hex(fault.instruction);
      out << ", outside any module";
    }
  }
  if (fault.code == kAccessViolation && fault.misaligned_sse) {
    out << ", an SSE access to ";
    out.hex(*fault.misaligned_sse);
    out << " that is not 16-byte aligned";
    if (fault.stack_aligned_to_4) {
      out << ": the extension assumes a stack aligned to 16 bytes, and --stack-align 4 gives it one aligned to 4";
    }
  } else if (fault.code == kAccessViolation && fault.has_access && access_kind(fault.access) != nullptr) {
    out << ", " << access_kind(fault.access) << " address ";
    out.hex(fault.access_address);
  }
  return out.end();
}

std::size_t crash_line(char* line, std::size_t size, const char* what, std::uint32_t code) {
  Fault fault{};
  fault.code = code;
  return crash_line(line, size, what, fault);
}

std::size_t exit_line(char* line, std::size_t size, const char* what, const char* function) {
  Line out(line, size);
  out << DEVHOST_VIOLATION_PREFIX << named(what) << " called " << function;
  return out.end();
}

std::size_t abort_line(char* line, std::size_t size, const char* what, const char* pending,
                       std::size_t pending_length, std::size_t& kept) {
  const std::string_view text(pending, pending_length);
  constexpr std::string_view kTerminate = "terminate called ";
  constexpr std::string_view kThrowing = "terminate called after throwing an instance of '";
  constexpr std::string_view kWhat = "  what():  ";
  Line out(line, size);
  out << DEVHOST_VIOLATION_PREFIX << named(what);
  const std::size_t at = text.rfind(kTerminate);
  kept = at == std::string_view::npos ? pending_length : at;
  if (at == std::string_view::npos) {
    out << " called abort";
  } else if (text.compare(at, kThrowing.size(), kThrowing) != 0) {
    out << " called std::terminate";
  } else {
    const std::size_t type = at + kThrowing.size();
    const std::size_t type_end = text.find("'\n", type);
    out << " let a C++ exception escape: ";
    // Appended piece by piece: the text is not terminated.
    const auto append = [&](std::size_t from, std::size_t to) {
      char piece[2] = {};
      for (std::size_t i = from; i < to; ++i) {
        piece[0] = text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
        out << piece;
      }
    };
    append(type, type_end == std::string_view::npos ? text.size() : type_end);
    if (type_end != std::string_view::npos && text.compare(type_end + 2, kWhat.size(), kWhat) == 0) {
      const std::size_t reason = type_end + 2 + kWhat.size();
      std::size_t reason_end = text.find('\n', reason);
      if (reason_end == std::string_view::npos) reason_end = text.size();
      out << " (what(): ";
      append(reason, reason_end);
      out << ")";
    }
  }
  return out.end();
}

std::size_t timeout_line(char* line, std::size_t size, const char* what, std::uint32_t seconds) {
  Line out(line, size);
  out << DEVHOST_VIOLATION_PREFIX << named(what) << " did not return within ";
  out.decimal(seconds);
  out << " s";
  return out.end();
}

std::size_t trace_line(char* line, std::size_t size, const HostCall& call, const char* texts, bool argument_left) {
  Line out(line, size);
  // A crashed extension may have written over the record.
  const auto index = static_cast<std::size_t>(call.op);
  if (index >= sizeof kOps / sizeof kOps[0]) return (out << "a host call devhost cannot read").end();
  out << op_name(call.op);
  const bool fetch = is_fetch(call.op);
  if (fetch && call.null_pointer) {
    out << "(null)";
  } else if (fetch && !argument_left) {
    out << " -> nothing: no argument is left";
  } else if (call.op == Op::GetDateArg) {
    out << " -> date(" << call.value.date.first << "," << call.value.date.second << ")";
  } else if (call.op == Op::GetNumericArg) {
    out << " -> " << call.value.numeric;
  } else if (call.op == Op::SetNumericResult) {
    out << "(" << call.number << ")";
  } else if (call.op == Op::SetStringResult) {
    if (call.null_pointer) {
      out << "(null)";
    } else {
      out << "(";
      out.quoted(texts + call.text_offset, call.text_length) << ")";
    }
  }
  return out.end();
}

namespace {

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
    if (other && !reading.other) {
      reading.other = true;
      reading.moved = pops ? here : -here;
      reading.after = calls[i].op;
    }
  }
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

std::size_t convention_line(char* line, std::size_t size, const char* what, const ConventionReading& reading) {
  if (!reading.other) return 0;
  Line out(line, size);
  const bool pops = reading.standin_pops;
  out << DEVHOST_VIOLATION_PREFIX << named(what) << " calls the service library's operations as "
      << (pops ? "__cdecl" : "__stdcall") << ", but this stand-in's are " << (pops ? "__stdcall" : "__cdecl")
      << " (--convention " << (pops ? "cdecl" : "stdcall") << " runs the other): ";
  out << (reading.at_return ? "it returned with its stack pointer moved by " : "its stack pointer moved by ")
      << (reading.moved > 0 ? "+" : "") << reading.moved << " bytes";
  if (reading.at_return) {
    out << ", the argument bytes of its " << static_cast<std::uint32_t>(reading.calls)
        << (reading.calls == 1 ? " host call" : " host calls");
  } else {
    out << " after " << op_name(reading.after);
  }
  return out.end();
}

}  // namespace devhost

#include "devhost/crash_text.h"

namespace devhost {
namespace {

constexpr std::uint32_t kCustomerBit = 0x20000000;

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

  Line& hex(std::uint32_t value) {
    char digits[] = "0x00000000";
    for (int i = 9; i >= 2; --i, value >>= 4) digits[i] = "0123456789abcdef"[value & 0xf];
    return *this << digits;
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

}  // namespace

const char* exception_name(std::uint32_t code) {
  for (const Named& exception : kExceptions) {
    if (exception.code == code) return exception.name;
  }
  return nullptr;
}

bool is_exception(std::uint32_t code) { return exception_name(code) != nullptr || (code & kCustomerBit) != 0; }

std::size_t crash_line(char* line, std::size_t size, const char* what, std::uint32_t code) {
  Line out(line, size);
  out << "contract violation: " << named(what) << " crashed with exception ";
  out.hex(code);
  if (const char* name = exception_name(code)) out << " (" << name << ")";
  return out.end();
}

std::size_t exit_line(char* line, std::size_t size, const char* what) {
  Line out(line, size);
  out << "contract violation: " << named(what) << " called ExitProcess";
  return out.end();
}

}  // namespace devhost

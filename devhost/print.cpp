/*
 * Renders numbers and bytes as text, with two rules for bytes. Result text escapes quotes,
 * backslashes and whatever is not printable ASCII, while user input keeps well-formed UTF-8; both
 * share the \xNN escape and copy unescaped bytes in runs. One splitter feeds both strings and
 * OutputBuffer, so they show input alike. OutputBuffer has no destructor that writes, so its user
 * must flush at the end.
 */
#include "devhost/print.h"

#include <charconv>

namespace devhost {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The one escape: a byte a line cannot show as it is, written \xNN.
void write_escaped(unsigned char byte, char (&out)[5]) {
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kHexDigits[byte >> 4];
  out[3] = kHexDigits[byte & 0xf];
  out[4] = '\0';
}

bool is_printable_ascii(unsigned char byte) { return byte >= 0x20 && byte < 0x7f; }

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t code = 0;
  // Leads 0xc0 and 0xc1 could begin only overlong forms, and those above 0xf4 only codes past
  // U+10FFFF.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
    code = code << 6 | (byte(i) & 0x3f);
  }
  // Overlong forms, surrogates and what lies past U+10FFFF are not UTF-8.
  constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Indexed by length: e0 80 af decodes to 0x2f, below the 0x800 that three bytes must reach, and
  // is refused.
  if (code < kShortest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return 0;
  return length;
}

// Hands `add` the pieces of `text` as printable() shows it: runs of bytes
// shown as they are, and each escape.
template <typename Add>
void each_printable_piece(std::string_view text, Add&& add) {
  std::size_t run = 0;  // where the bytes shown as they are began
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // A malformed sequence has length 0, so its first byte alone is escaped and decoding starts
    // afresh at the next.
    const std::size_t length = byte >= 0x80 ? utf8_length(text.substr(i)) : 1;
    if (length > 1 || is_printable_ascii(byte)) {
      i += length;
      continue;
    }
    add(text.substr(run, i - run));
    char escaped[5];
    write_escaped(byte, escaped);
    add(std::string_view(escaped, 4));
    run = ++i;
  }
  add(text.substr(run));
}

}  // namespace

void append_number(std::string& out, double value) {
  // The shortest form of a double needs at most 24 characters, as -2.2250738585072014e-308 does.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

std::string format_number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

void write_hex(std::uint32_t value, int digits, char (&out)[11]) {
  int count = 0;
  for (std::uint32_t rest = value; rest != 0 || count < digits; rest >>= 4) ++count;
  // Eight digits hold any 32-bit value, and with "0x" and the NUL they fill the 11 bytes exactly,
  // however large `digits` is.
  if (count > 8) count = 8;
  out[0] = '0';
  out[1] = 'x';
  out[2 + count] = '\0';
  // Digits come lowest first, so they are stored from the end backwards.
  for (int i = 2 + count - 1; i >= 2; --i, value >>= 4) out[i] = kHexDigits[value & 0xf];
}

std::string hex(std::uint32_t value, int digits) {
  char out[11];
  write_hex(value, digits, out);
  return out;
}

void write_result_byte(unsigned char byte, char (&out)[5]) {
  if (byte == '"' || byte == '\\') {
    out[0] = '\\';
    out[1] = static_cast<char>(byte);
    out[2] = '\0';
  } else if (is_printable_ascii(byte)) {
    out[0] = static_cast<char>(byte);
    out[1] = '\0';
  } else {
    write_escaped(byte, out);
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // Runs of bytes shown as they are go in whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (is_printable_ascii(byte) && byte != '"' && byte != '\\') continue;
    out.append(text.data() + run, i - run);
    char shown[5];
    write_result_byte(byte, shown);
    out.append(shown);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

std::string quote_text(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::string printable(std::string_view text) {
  std::string out;
  each_printable_piece(text, [&](std::string_view piece) { out.append(piece); });
  return out;
}

std::string quote_input(std::string_view text) { return "\"" + printable(text) + "\""; }

void OutputBuffer::add(std::string_view text) {
  // Flushing before a large text is written directly keeps the output in order.
  if (size_ + text.size() > kSize) flush();
  if (text.size() >= kSize) {
    // The write stands left of || so that it is still tried after an earlier failure, which stays
    // recorded.
    failed_ = !write_(text.data(), text.size()) || failed_;
    return;
  }
  text.copy(data_ + size_, text.size());
  size_ += text.size();
}

void OutputBuffer::add_printable(std::string_view text) {
  each_printable_piece(text, [&](std::string_view piece) { add(piece); });
}

bool OutputBuffer::flush() {
  if (size_ > 0) failed_ = !write_(data_, size_) || failed_;
  // Emptied even when the write failed: that text is dropped, not retried.
  size_ = 0;
  return !failed_;
}

}  // namespace devhost

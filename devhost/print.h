// How devhost shows text and numbers: results as the host would read them,
// and what a user typed, echoed in messages that stay one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace devhost {

// The shortest decimal text that reads back to the same double.
std::string format_number(double value);
// The same, added to `out`.
void append_number(std::string& out, double value);

// "0x" and at least `digits` lowercase hexadecimal digits: hex(0x37f, 4) is "0x037f".
std::string hex(std::uint32_t value, int digits);

// The same, NUL-terminated, into `out`. Allocates nothing, so that a crash
// report can use it.
void write_hex(std::uint32_t value, int digits, char (&out)[11]);

// One byte of a result text as quote_text shows it, NUL-terminated, into
// `out`: the byte itself, \" or \\, or \xNN. Allocates nothing.
void write_result_byte(unsigned char byte, char (&out)[5]);

// A result text in double quotes, with \" \\ and \xNN for what is not
// printable ASCII.
std::string quote_text(std::string_view text);
// The same, added to `out`.
void append_quoted(std::string& out, std::string_view text);

// What a user typed, for a message: UTF-8 kept as it is, control characters
// and bytes that are not UTF-8 as \xNN, so that a message stays one line.
std::string printable(std::string_view text);

// The same in double quotes.
std::string quote_input(std::string_view text);

// Text gathered into one buffer and handed to `write` in large pieces: when
// the next text would not fit, and on flush. Allocates nothing, so that a
// crash report can flush it.
class OutputBuffer {
 public:
  // Writes all `size` bytes at `data`; false when it could not.
  using Write = bool (*)(const char* data, std::size_t size);
  static constexpr std::size_t kSize = 64 * 1024;

  explicit OutputBuffer(Write write) : write_(write) {}

  void add(std::string_view text);
  // `text` as printable() shows it.
  void add_printable(std::string_view text);
  // Writes what the buffer holds; false when any write so far failed.
  bool flush();

 private:
  Write write_;
  char data_[kSize];
  std::size_t size_ = 0;
  bool failed_ = false;
};

}  // namespace devhost

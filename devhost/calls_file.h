// A calls file: one call per line, for an extension author's regression
// suite. Blank lines and lines starting with # are skipped; a line
// "CALL = EXPECTED" is a call whose result must be EXPECTED. The file is read
// as a stream, one line at a time, so that its length costs no memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "devhost/result.h"

namespace devhost {

// What a line expects of its call's result: a number, which matches a
// result that reads back to the same double (1.50 matches 1.5), or a text
// in double quotes, with \" \\ and \xNN as devhost prints them, which must
// match byte for byte.
struct Expectation {
  std::string_view written;  // as in the file, for messages
  std::string printed;       // as devhost prints the result that matches
};

// One line read: views of the line, valid while it is, and the printed
// form of its expectation, whose room is kept from one line to the next.
struct CallLine {
  std::string_view call;  // empty for a blank line or a comment
  bool has_expected = false;
  Expectation expected;  // when has_expected
};

// Reads one line of a calls file, without its LF (a CR before it is part
// of the line ending), into `line`. Refuses with a one-line reason an "="
// with nothing before or after it, and an expectation that is neither a
// number nor a whole text in double quotes.
Result<void> read_call_line(std::string_view text, CallLine& line);

// The longest line a calls file may have, in bytes, its line ending aside:
// far beyond any call (a Windows command line ends at 32,767 characters),
// and short enough that a file whose line never ends, such as /dev/zero,
// is refused before it fills the memory.
inline constexpr std::size_t kLongestLine = 1 << 20;

// Cuts a file's bytes, arriving in pieces of any size, into lines ending in
// LF or CRLF, and skips a UTF-8 byte order mark at its start. Holds no more
// than the one line that a piece leaves unfinished.
class LineSplitter {
 public:
  // Calls on_line(std::string_view) for each line that `piece` completes.
  // Refuses, and is to be fed no more, once a line grows past kLongestLine:
  // that line is the one on_line would have been called with next.
  template <typename OnLine>
  Result<void> feed(std::string_view piece, OnLine&& on_line);

  // The end of the file: a last line without a line ending is a line too.
  template <typename OnLine>
  void finish(OnLine&& on_line);

 private:
  // Whether `line`, a CR at its end aside, is longer than kLongestLine.
  static bool too_long(std::string_view line);
  static Failure too_long_failure();

  std::string pending_;
  bool at_start_ = true;
};

template <typename OnLine>
Result<void> LineSplitter::feed(std::string_view piece, OnLine&& on_line) {
  std::string first;
  if (at_start_) {
    // The mark may itself be cut between pieces: the first bytes wait
    // until they are known to be it or not.
    constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
    pending_.append(piece);
    if (pending_.size() < kByteOrderMark.size() && kByteOrderMark.substr(0, pending_.size()) == pending_) return {};
    at_start_ = false;
    if (std::string_view(pending_).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      pending_.erase(0, kByteOrderMark.size());
    }
    first.swap(pending_);
    piece = first;
  }
  for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(end + 1)) {
    if (pending_.empty()) {
      if (too_long(piece.substr(0, end))) return too_long_failure();
      on_line(piece.substr(0, end));
    } else {
      pending_.append(piece.substr(0, end));
      if (too_long(pending_)) return too_long_failure();
      on_line(std::string_view(pending_));
      pending_.clear();
    }
  }
  pending_.append(piece);
  if (too_long(pending_)) return too_long_failure();
  return {};
}

template <typename OnLine>
void LineSplitter::finish(OnLine&& on_line) {
  if (!pending_.empty()) on_line(std::string_view(pending_));
  pending_.clear();
}

}  // namespace devhost

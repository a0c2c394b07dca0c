// A calls file written again with each call's result as its expectation,
// for a person to review: comments, blank lines, their order, the line
// endings and a byte order mark kept, an expectation that still holds kept
// as written, and a call that broke the contract left expecting nothing,
// under a comment that names what it did. Completing a completed file
// changes no byte. Free of Windows.
#pragma once

#include <string>
#include <string_view>

#include "devhost/report.h"

namespace devhost {

// How the comment devhost writes above a call that broke the contract
// starts; a comment so started just above a call is devhost's, made again
// or dropped as the call now ends.
inline constexpr std::string_view kCompletionMark = "# devhost: ";

class Completer {
 public:
  // `byte_order_mark`: whether the file started with one.
  explicit Completer(bool byte_order_mark);

  // Each takes a line as the calls file's reader gives it, without its LF
  // (a CR before it is part of it), and whether an LF ended it.

  // A blank line or a comment.
  void other(std::string_view text, bool ended);
  // A call that returned `printed`; `call` views the call within `text`,
  // `holds` whether its line expects a result and it matches.
  void returned(std::string_view text, bool ended, std::string_view call, bool holds, std::string_view printed);
  // A call that broke the contract, `line` being what it did (without the
  // call's FILE:LINE, so that the comment stays the same where lines move).
  void breached(std::string_view text, bool ended, std::string_view call, std::string_view line);
  // The end of the file.
  void finish();

  // What was completed so far.
  const std::string& text() const { return out_; }

  // Puts the whole file after a crash in the call of `text`: what was
  // completed, the crash's first line as the call's comment, the call, and the
  // file's `rest` after it as it is. `origin` is the call's "FILE:LINE",
  // which the crash's line names and the comment does not. Allocates
  // nothing but what `sink` does.
  void write_crashed(Sink& sink, std::string_view text, bool ended, std::string_view call, std::string_view line,
                     std::string_view origin, std::string_view rest) const;

 private:
  void put_held();

  std::string out_;
  std::string held_;  // a mark of devhost's, with its line ending, until the next line shows whose it is
};

}  // namespace devhost

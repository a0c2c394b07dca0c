#include "devhost/complete.h"

#include "devhost/constants.h"

namespace devhost {
namespace {

bool has_cr(std::string_view text) { return !text.empty() && text.back() == '\r'; }

// The line ending `text` had: its CR, and its LF when `ended`.
std::string_view ending_of(std::string_view text, bool ended) {
  if (has_cr(text)) return ended ? "\r\n" : "\r";
  return ended ? "\n" : "";
}

// `text` up to the end of its call, which `call` views.
std::string_view through_call(std::string_view text, std::string_view call) {
  return text.substr(0, static_cast<std::size_t>(call.data() + call.size() - text.data()));
}

// A comment's line ending, as the call's below it has, or LF.
std::string_view mark_ending(std::string_view text) { return has_cr(text) ? "\r\n" : "\n"; }

void put_mark(Sink& sink, std::string_view line, std::string_view text) {
  sink.put(kCompletionMark);
  sink.put(line);
  sink.put(mark_ending(text));
}

}  // namespace

Completer::Completer(bool byte_order_mark) {
  if (byte_order_mark) out_ = "\xef\xbb\xbf";
}

void Completer::put_held() {
  out_ += held_;
  held_.clear();
}

void Completer::other(std::string_view text, bool ended) {
  put_held();
  const std::string_view ending = ending_of(text, ended);
  if (text.substr(0, kCompletionMark.size()) == kCompletionMark) {
    held_.assign(text.substr(0, text.size() - (has_cr(text) ? 1 : 0))).append(ending);
    return;
  }
  out_ += text;
  if (ended) out_ += '\n';
}

void Completer::returned(std::string_view text, bool ended, std::string_view call, bool holds,
                         std::string_view printed) {
  held_.clear();
  if (holds) {
    out_ += text;
    if (ended) out_ += '\n';
    return;
  }
  out_.append(through_call(text, call)).append(" = ").append(printed).append(ending_of(text, ended));
}

void Completer::breached(std::string_view text, bool ended, std::string_view call, std::string_view line) {
  held_.clear();
  StringSink sink(out_);
  put_mark(sink, line, text);
  out_.append(through_call(text, call)).append(ending_of(text, ended));
}

void Completer::finish() { put_held(); }

void Completer::write_crashed(Sink& sink, std::string_view text, bool ended, std::string_view call,
                              std::string_view line, std::string_view origin, std::string_view rest) const {
  sink.put(out_);
  // "contract violation: FILE:LINE: CALL ..." without "FILE:LINE: ": its
  // first line alone, what follows it being a crash report's readings.
  line = line.substr(0, line.find('\n'));
  constexpr std::string_view kPrefix = DEVHOST_VIOLATION_PREFIX;
  const std::size_t named = kPrefix.size() + origin.size() + 2;
  sink.put(kCompletionMark);
  if (!origin.empty() && line.substr(0, kPrefix.size()) == kPrefix && line.size() > named &&
      line.substr(kPrefix.size(), origin.size()) == origin && line.substr(named - 2, 2) == ": ") {
    sink.put(kPrefix);
    sink.put(line.substr(named));
  } else {
    sink.put(line);
  }
  sink.put(mark_ending(text));
  sink.put(through_call(text, call));
  sink.put(ending_of(text, ended));
  sink.put(rest);
}

}  // namespace devhost

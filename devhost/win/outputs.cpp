/*
 * Gathers text in a fixed buffer and writes it to a file beside the target, which close moves into
 * place and discard deletes. A failed write is remembered while further text is dropped, and close
 * tells of it by returning false.
 */
#include "devhost/win/outputs.h"

#include <algorithm>
#include <cstring>

#include "devhost/refusals.h"
#include "devhost/win/module.h"
#include "devhost/win/results.h"

namespace devhost::win {

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (path == "-") {
    handle_ = results_handle();
    return;
  }
  final_ = windows_path(path);
  written_ = final_ + L".devhost-new";
  handle_ = CreateFileW(written_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) refuse(refused::Unwritable{path, windows_error(GetLastError())});
}

OutputFile::~OutputFile() {
  if (!closed_) discard();
}

void OutputFile::put(std::string_view text) {
  while (!text.empty()) {
    // Flushes only when more text meets a full buffer: 70,000 bytes put into an empty one write
    // out 65,536 and leave 4,464 waiting.
    if (size_ == sizeof waiting_ && !flush()) return;
    const std::size_t taken = std::min(text.size(), sizeof waiting_ - size_);
    std::memcpy(waiting_ + size_, text.data(), taken);
    size_ += taken;
    text.remove_prefix(taken);
  }
}

bool OutputFile::flush() {
  for (const char* data = waiting_; size_ > 0 && !failed_;) {
    DWORD written = 0;
    // A write may take only part, so the loop goes on; one that takes nothing counts as failed, or
    // it would never end.
    if (!WriteFile(handle_, data, static_cast<DWORD>(size_), &written, nullptr) || written == 0) failed_ = true;
    data += written;
    size_ -= written;
  }
  size_ = 0;
  return !failed_;
}

bool OutputFile::close() {
  closed_ = true;
  if (final_.empty()) {
    flush_results();
    return flush();
  }
  const bool written = flush() && CloseHandle(handle_) != FALSE;
  if (!written) {
    DeleteFileW(written_.c_str());
    return false;
  }
  // The handle is closed by now, as it must be: it was opened without sharing, which bars a
  // rename.
  return MoveFileExW(written_.c_str(), final_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

void OutputFile::discard() {
  closed_ = true;
  if (final_.empty()) return;
  CloseHandle(handle_);
  DeleteFileW(written_.c_str());
}

}  // namespace devhost::win

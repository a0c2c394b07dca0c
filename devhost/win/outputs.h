// A file devhost writes whole at the end of a run, a report or a completed
// calls file: written beside its path as PATH.devhost-new and moved over it
// once all of it was written, so that a calls file completed into itself is
// replaced only whole. "-" is standard output. Made at the start, so that a
// path devhost cannot write is refused before anything runs; written
// without allocating, so that the crash reporter can close it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "devhost/report.h"

namespace devhost::win {

class OutputFile final : public Sink {
 public:
  // Creates the new file, or refuses: "cannot write PATH: reason".
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void put(std::string_view text) override;

  // Writes what waits and puts the file in its place; false when any of it
  // failed. Once only.
  bool close();

  // Removes the new file, unfinished, leaving whatever was at the path.
  void discard();

  const std::string& path() const { return path_; }

 private:
  bool flush();

  std::string path_;
  std::wstring final_, written_;  // empty for standard output
  HANDLE handle_;
  bool failed_ = false, closed_ = false;
  char waiting_[64 * 1024];
  std::size_t size_ = 0;
};

}  // namespace devhost::win

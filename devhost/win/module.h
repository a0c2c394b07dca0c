// Files and modules through the wide Windows API, so that paths of any
// length and in any script work; devhost's own text is UTF-8 throughout.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "devhost/pe.h"

namespace devhost::win {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view wide);

// `path` as the wide Windows API opens it, whatever its length, under Wine
// a Linux path too.
std::wstring windows_path(const std::string& path);

// "Windows error 126 (The specified module could not be found)".
std::string windows_error(DWORD code);

// A file read once from start to end, in pieces, so that its length costs
// no memory.
class InputFile {
 public:
  // Opens the file, or refuses: "cannot open PATH: reason". "-" is standard input.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Hands the rest of the file to `piece`, in pieces as they are read.
  void read_pieces(const std::function<void(std::string_view)>& piece);

 private:
  std::string path_;
  HANDLE handle_;
};

// The whole file, or refuses as InputFile does.
std::string read_file(const std::string& path);

// Loads a DLL by its full path; null when it could not be loaded, with
// GetLastError telling why and last_nt_status() the loader's own status.
HMODULE load_library(const std::string& path);

std::uint32_t last_nt_status();

// Why the DLL at `path` could not be loaded, when the loader said a module
// or a function was not found (`error`): "it imports X.dll, which Windows
// cannot find" or "it imports F from X.dll, which does not export it", from
// its import tables and those of each DLL it needs. Empty when that is not
// what they show.
std::string missing_import_of(const std::string& path, DWORD error);

// The folder devhost.exe is in, with a trailing backslash.
std::string folder_of_this_program();

}  // namespace devhost::win

#include "devhost/win/module.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "devhost/literals.h"
#include "devhost/load_failure.h"
#include "devhost/refusals.h"
#include "devhost/unix_path.h"

namespace devhost::win {
namespace {

// The working directory devhost started in, taken at the first path's use,
// before any extension is loaded: an OnInit that changes it moves nothing.
// Under Wine also as a Linux path, from which Linux paths are found: the one
// tools/devhost names, as Wine cannot enter every Linux directory, else
// Wine's own.
struct StartDirectory {
  std::wstring windows;
  std::optional<std::string> unix_path;
};

const StartDirectory& start_directory() {
  static const StartDirectory start = [] {
    StartDirectory directory;
    std::wstring current(GetCurrentDirectoryW(0, nullptr), L'\0');
    current.resize(GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data()));
    directory.windows = current;
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    const auto unix_file_name = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_file_name == nullptr) return directory;
    const DWORD named = GetEnvironmentVariableW(L"DEVHOST_WORKING_DIRECTORY", nullptr, 0);
    if (named > 1) {
      std::wstring name(named, L'\0');
      name.resize(GetEnvironmentVariableW(L"DEVHOST_WORKING_DIRECTORY", name.data(), named));
      directory.unix_path = utf8(name);
    } else {
      if (char* name = unix_file_name(current.c_str())) {
        directory.unix_path = name;
        HeapFree(GetProcessHeap(), 0, name);
      }
    }
    return directory;
  }();
  return start;
}

// An absolute path: under Wine a Linux path as Wine opens it whatever its
// name; else prefixed \\?\ when it is too long for the plain API.
std::wstring full_path(const std::string& path) {
  const StartDirectory& start = start_directory();
  if (start.unix_path) {
    if (auto location = unix_location(*start.unix_path, path)) return wide(*location);
  }
  std::wstring windows = wide(path);
  for (wchar_t& c : windows) {
    if (c == L'/') c = L'\\';
  }
  const bool has_drive = windows.size() >= 2 && windows[1] == L':';
  if (!has_drive && (windows.empty() || windows.front() != L'\\')) windows = start.windows + L"\\" + windows;
  const auto full_name = [](const std::wstring& name) {
    const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (length == 0) return name;
    std::wstring full(length, L'\0');
    full.resize(GetFullPathNameW(name.c_str(), length, full.data(), nullptr));
    return full;
  };
  constexpr std::wstring_view kDevices = L"\\\\.\\";
  std::wstring full = full_name(windows);
  // A name Windows keeps for a device (nul.calls, com1.dll) comes back as a
  // device; the file of that name is its folder's, reached through \\?\.
  const std::size_t name_start = windows.find_last_of(L'\\') + 1;
  if (full.rfind(kDevices, 0) == 0 && windows.rfind(kDevices, 0) != 0 && name_start > 0) {
    full = full_name(windows.substr(0, name_start));
    if (full.empty() || full.back() != L'\\') full += L'\\';
    full += windows.substr(name_start);
    if (full.rfind(L"\\\\", 0) != 0) full = L"\\\\?\\" + full;
  }
  if (full.size() >= MAX_PATH - 12 && full.rfind(L"\\\\", 0) != 0) full = L"\\\\?\\" + full;
  return full;
}

}  // namespace

std::wstring windows_path(const std::string& path) { return full_path(path); }

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(length, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
  return out;
}

std::string utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(length, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), length, nullptr, nullptr);
  return out;
}

std::string windows_error(DWORD code) {
  wchar_t text[256] = L"";
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text / sizeof text[0], nullptr);
  // The system's text is a sentence with its own line end.
  const std::string message(trim(utf8(text), ". \r\n"));
  return "Windows error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
}

InputFile::InputFile(const std::string& path)
    : path_(path),
      handle_(path == "-" ? GetStdHandle(STD_INPUT_HANDLE)
                          : CreateFileW(full_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)) {
  if (handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr) {
    const DWORD error = GetLastError();
    // Windows opens no folder as a file, and says only that access is denied.
    const DWORD attributes = error == ERROR_ACCESS_DENIED ? GetFileAttributesW(full_path(path).c_str())
                                                          : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      refuse(refused::Folder{path});
    }
    refuse(refused::Unopenable{path, error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND,
                               windows_error(error)});
  }
  // A device (a console, a serial port, /dev/zero) may never end; a file
  // named on the command line is read whole, so it must be a file.
  if (path != "-" && GetFileType(handle_) == FILE_TYPE_CHAR) {
    CloseHandle(handle_);
    refuse(refused::Device{path});
  }
}

InputFile::~InputFile() {
  if (path_ != "-") CloseHandle(handle_);
}

void InputFile::read_pieces(const std::function<void(std::string_view)>& piece) {
  std::vector<char> buffer(1 << 16);
  DWORD got = 0;
  BOOL read;
  while ((read = ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) && got > 0) {
    piece(std::string_view(buffer.data(), got));
  }
  const DWORD error = GetLastError();
  if (!read && error != ERROR_BROKEN_PIPE) refuse(refused::Unreadable{path_, windows_error(error)});
}

std::string read_file(const std::string& path) {
  std::string content;
  InputFile(path).read_pieces([&content](std::string_view piece) { content.append(piece); });
  return content;
}

HMODULE load_library(const std::string& path) { return LoadLibraryW(full_path(path).c_str()); }

std::uint32_t last_nt_status() {
  using LastStatus = LONG(WINAPI*)();
  const auto last_status = reinterpret_cast<LastStatus>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
  return static_cast<std::uint32_t>(last_status());
}

namespace {

std::optional<std::string> contents_of(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[1 << 16];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(file);
  return content;
}

std::wstring module_file(HMODULE module) {
  std::vector<wchar_t> path(MAX_PATH);
  DWORD length;
  while ((length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()))) == path.size()) {
    path.resize(path.size() * 2);
  }
  return std::wstring(path.data(), length);
}

// The image of the DLL the loader finds by `dll`, mapped without its
// imports bound or its DllMain run. One that is found but cannot be read
// counts as found, with nothing known of its imports.
std::optional<pe::Image> find_dll(const std::string& dll) {
  HMODULE module = LoadLibraryExW(wide(dll).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (module == nullptr) {
    if (GetLastError() == ERROR_MOD_NOT_FOUND) return std::nullopt;
    return pe::Image{};
  }
  const std::optional<std::string> content = contents_of(module_file(module));
  if (!content) return pe::Image{};
  auto image = pe::read_dll(*content);
  if (!image) return pe::Image{};
  return std::move(image).value();
}

}  // namespace

std::string missing_import_of(const std::string& path, DWORD error) {
  if (error != ERROR_MOD_NOT_FOUND && error != ERROR_PROC_NOT_FOUND) return {};
  const std::optional<std::string> content = contents_of(full_path(path));
  if (!content) return {};
  const auto image = pe::read_dll(*content);
  if (!image) return {};
  if (error == ERROR_PROC_NOT_FOUND) return missing_function(image.value(), find_dll).value_or("");
  return missing_dependencies_text(missing_dependencies(image.value(), find_dll));
}

std::string folder_of_this_program() {
  std::string folder = utf8(module_file(nullptr));
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

}  // namespace devhost::win

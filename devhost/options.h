// devhost's command line, read without Windows: what to load and what to do.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "devhost/types.h"

namespace devhost {

inline constexpr char kUsage[] =
    "usage: devhost EXT.dll (--list | --calls FILE | CALL...) [--trace] [--convention stdcall|cdecl] "
    "[--also EXT.dll] [--bench N] [--stack-align 4|16] [--init N] [--threads N] [--reload N]";

struct Options {
  std::string extension;
  std::vector<std::string> also;  // more extensions, loaded beside the first
  bool list = false;
  bool trace = false;
  std::vector<std::string> calls;
  std::optional<std::string> calls_file;  // "-" for standard input
  std::string convention = "stdcall";
  long bench = 0;
  unsigned misalign = 0;  // bytes below a 16-byte boundary
  long init = 1;
  long threads = 0;
  long reload = 0;
};

// The arguments after the program's name, as UTF-8.
Parsed<Options> parse_options(const std::vector<std::string>& arguments);

}  // namespace devhost

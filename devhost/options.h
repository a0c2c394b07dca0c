// devhost's command line, read without Windows: what to load and what to do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devhost/constants.h"
#include "devhost/literals.h"
#include "devhost/machine.h"
#include "devhost/report.h"
#include "devhost/result.h"

namespace devhost {

struct Options {
  enum class Task { Run, Help, Version };
  Task task = Task::Run;
  std::string extension;
  std::vector<std::string> also;  // more extensions, loaded beside the first
  std::optional<std::string> against;  // another build of the extension, every call compared with it
  bool list = false;
  bool trace = false;
  std::vector<std::string> calls;
  std::optional<std::string> calls_file;  // "-" for standard input
  std::string convention = "stdcall";
  long bench = 0;
  long repeat = 0;
  unsigned misalign = 0;  // bytes below a 16-byte boundary
  FpuState fpu = kDefaultFpu;  // handed to every call
  DateEpoch date_epoch;  // where the second word of a Date literal counts from
  long init = 1;
  long threads = 0;
  long reload = 0;
  long timeout = 10;  // seconds a DllMain, OnInit or evaluation may take; DEVHOST_EXPLORE_TIMEOUT under --explore
  long explore = 0;  // random calls of each function, besides its edges
  long seed = DEVHOST_EXPLORE_SEED;
  std::optional<ReportFormat> report;
  std::string report_file = "-";  // where the report goes, "-" for standard output
  bool strict = false;  // a calls file's line without an expectation fails
  std::optional<std::string> complete;  // where the completed calls file goes, "-" for standard output
};

// One option: how it is written, what it does, and how it sets Options.
struct OptionSpec {
  std::string_view name;  // "--bench"
  std::string_view value;  // how its value is written ("N"), empty for an option without one
  std::string_view help;  // what it does, for --help
  // Sets `options` from the value (empty for an option without one), or says
  // what is wrong in words that follow the option's name.
  Result<void> (*apply)(Options& options, const std::string& value);
};

// Every option, in the order --help lists them: parsing, --help and the
// guide's table of options all follow it.
const std::vector<OptionSpec>& option_table();

// The command's shape, in one line: "usage: devhost EXT.dll ...".
std::string usage_line();

// What --help prints: the usage line and a line for each option.
std::string help_text();

// What --version prints: "devhost 1.0.0\n".
std::string version_text();

// The arguments after the program's name, as UTF-8. --help and --version end
// the reading: what follows them is not read.
Result<Options> parse_options(const std::vector<std::string>& arguments);

}  // namespace devhost

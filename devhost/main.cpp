// devhost: a development host for extension DLLs. Reads an extension, loads
// it beside a stand-in HOSTKIT.dll, calls its OnInit, lists what it
// registers and evaluates calls of its functions, checking the host contract
// on the way.
//
// Exit status: 0 when all went well; 1 when the extension broke the host
// contract or a calls file's result was not as expected; 2 when devhost was
// used wrongly (bad option, call, literal or file).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <memory>

#include "devhost/calls_file.h"
#include "devhost/print.h"
#include "devhost/stop.h"
#include "devhost/stress/stress.h"
#include "devhost/win/crash.h"
#include "devhost/win/extension.h"
#include "devhost/win/module.h"

namespace devhost {
namespace {

// A call to evaluate, and where it came from.
struct Planned {
  std::string text;
  std::string origin;  // "FILE:LINE" for a calls file's line, else empty
  std::optional<std::string> expected;
};

std::vector<Planned> planned_calls(const Options& options) {
  std::vector<Planned> planned;
  for (const std::string& call : options.calls) planned.push_back({call, {}, std::nullopt});
  if (!options.calls_file) return planned;
  const std::string& file = *options.calls_file;
  auto lines = read_calls(win::read_file(file));
  if (!lines) refuse(file + ":" + lines.error());
  for (CallLine& line : lines.value()) {
    planned.push_back({std::move(line.call), file + ":" + std::to_string(line.line), std::move(line.expected)});
  }
  return planned;
}

// Each line is flushed as it is printed: a crash report ends the process
// without the C run-time's help, and the results before it must not be lost.
void print_line(const std::string& line) {
  const std::string shown = printable(line) + "\n";
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  std::fflush(stdout);
}

// The extension file at `path`, read and its imports checked before it is loaded.
pe::Image read_extension(const std::string& path) {
  auto image = pe::read_dll(win::read_file(path));
  if (!image) refuse(path + " " + image.error());
  if (auto violations = check_imports(image->imports, path); !violations.empty()) report_violations(violations);
  return std::move(image).value();
}

// Loads each --also extension and adds its functions to `extension`'s, so
// that calls may name any of them.
void load_also(const Options& options, const win::Standin& standin, Record& record, win::Extension& extension) {
  for (const std::string& path : options.also) {
    const pe::Image file = read_extension(path);
    Options beside = options;
    beside.extension = path;
    for (Function& function : win::load_extension(beside, file.exports, standin, record).functions) {
      for (const Function& known : extension.functions) {
        if (known.parsed.name == function.parsed.name) {
          refuse(function.parsed.name + " is registered by more than one extension");
        }
      }
      extension.functions.push_back(std::move(function));
    }
  }
}

// Everything a run does; returns 0, or kViolation when a result was not as expected.
int run(const Options& options) {
  const std::string& path = options.extension;
  const pe::Image file = read_extension(path);
  const std::vector<Planned> planned = planned_calls(options);

  const win::Standin standin = win::load_standin(options.convention);
  const auto record = std::make_unique<Record>();
  standin.bind_thread(record.get());
  win::Extension extension = win::load_extension(options, file.exports, standin, *record);
  load_also(options, standin, *record, extension);
  if (options.list) {
    if (extension.functions.empty()) print_line("OnInit registered no functions");
    for (const Function& function : extension.functions) {
      print_line(quote_text(function.declaration) + " -> export " + function.export_name + " (ordinal " +
                 std::to_string(function.ordinal) + ")");
    }
  }

  std::string registered_by = path;
  for (const std::string& also : options.also) registered_by += " and " + also;
  registered_by += options.also.empty() ? " registers" : " register";
  std::vector<Prepared> calls;
  for (const Planned& call : planned) {
    auto prepared = prepare_call(call.text, extension.functions, registered_by);
    if (!prepared) refuse((call.origin.empty() ? "" : call.origin + ": ") + prepared.error());
    calls.push_back(std::move(prepared).value());
  }
  int status = 0;
  std::vector<Expected> expected;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Function& function = extension.functions[calls[i].function_index];
    const EntryRun result = win::evaluate_checked(calls[i], extension, options.misalign, *record);
    std::string printed = printed_result(function, result);
    if (options.trace) {
      for (const std::string& line : trace_lines(function, result)) print_line("  " + line);
    }
    print_line(calls[i].text + " = " + printed);
    if (planned[i].expected && *planned[i].expected != printed) {
      const std::string mismatch =
          planned[i].origin + ": " + calls[i].text + " gave " + printed + ", expected " + *planned[i].expected;
      std::fprintf(stderr, "%s\n", printable(mismatch).c_str());
      status = kViolation;
    }
    expected.push_back(expected_of(result, std::move(printed)));
  }
  if (options.bench > 0) stress::bench(calls, extension, expected, options.misalign, *record, options.bench);
  if (options.threads > 0) stress::run_threads(options, calls, extension, expected, standin);
  if (options.reload > 0) {
    win::free_extension(extension, path);
    stress::reload(options, file.exports, standin, *record, calls, expected);
  }
  return status;
}

}  // namespace
}  // namespace devhost

int wmain(int argc, wchar_t** argv) {
  using namespace devhost;
  win::start_crash_reporter();
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  int status = 0;
  try {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(win::utf8(argv[i]));
    const auto options = parse_options(arguments);
    if (!options) refuse(options.error());
    if (options->task == Options::Task::Help) {
      std::fputs(help_text().c_str(), stdout);
    } else if (options->task == Options::Task::Version) {
      std::fputs(version_text().c_str(), stdout);
    } else {
      status = run(options.value());
    }
  } catch (const Stop& stop) {
    std::fflush(stdout);
    for (const std::string& line : stop.lines) std::fprintf(stderr, "%s\n", printable(line).c_str());
    status = stop.status;
  }
  // A run that could not print all its results has not succeeded.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "devhost: cannot write the results to standard output\n");
    if (status == 0) status = kMisuse;
  }
  std::fflush(stderr);
  win::finishing(status);
  return status;
}

// devhost: a development host for extension DLLs. Loads an extension beside
// a stand-in HOSTKIT.dll, calls its OnInit, lists what it registers and
// evaluates calls of its functions, checking the host contract on the way.
//
// Exit status: 0 when all went well, 1 when the extension broke the host
// contract, 2 when devhost was used wrongly (bad option, literal or file).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devhost/call_entry.h"
#include "devhost/parse.h"
#include "devhost/standin/session.h"

namespace {

using devhost::Type;
using standin::Op;

constexpr char kUsage[] =
    "usage: devhost EXT.dll (--list | CALL...) [--convention stdcall|cdecl] [--bench N] "
    "[--stack-align 4|16] [--init N] [--threads N] [--reload N]";

// Ends the process with status 2, for mistakes in using devhost. Since it does not return, callers
// go on after it as if the refused case could not occur.
[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "devhost: %s\n", message.c_str());
  std::exit(2);
}

// Ends the process with status 1 after printing the whole list. A stage that gets past its report
// has no violations, and later stages rely on that, for instance to follow export pointers without
// a null check.
[[noreturn]] void report_violations(const std::vector<std::string>& violations) {
  for (const std::string& violation : violations) {
    std::fprintf(stderr, "contract violation: %s\n", violation.c_str());
  }
  std::exit(1);
}

// The defaults are what a plain run uses: 0 turns off the benchmark, the threads and the reloads,
// while OnInit runs once.
struct Options {
  std::string extension;
  bool list = false;
  std::vector<std::string> calls;
  std::string convention = "stdcall";
  long bench = 0;
  // Passed on to devhost_call_entry as it stands: 4 under --stack-align 4, and 0 both for 16 and
  // when the option is absent.
  unsigned misalign = 0;
  long init = 1;
  long threads = 0;
  long reload = 0;
};

long whole_option(const std::string& option, const char* text, long low, long high) {
  long value = 0;
  const char* end = text + std::strlen(text);
  // from_chars takes no leading space or plus sign and stops at the first character that does not
  // fit, so "5x" ends before `end` and is refused. Empty text and a number too large for a long
  // come back as errors in `ec`.
  const auto result = std::from_chars(text, end, value);
  if (result.ec != std::errc() || result.ptr != end || value < low || value > high) {
    refuse(option + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
           ", not \"" + text + "\"");
  }
  return value;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value = [&]() -> const char* {
      // Taking a value moves `i` on, so the loop does not read it again as an argument of its own.
      // The next argument is taken whatever it looks like, even when it starts with two dashes.
      if (i + 1 == argc) refuse(argument + " needs a value");
      return argv[++i];
    };
    if (argument == "--list") {
      options.list = true;
    } else if (argument == "--convention") {
      options.convention = value();
      if (options.convention != "stdcall" && options.convention != "cdecl") {
        refuse("--convention is stdcall or cdecl, not \"" + options.convention + "\"");
      }
    } else if (argument == "--bench") {
      options.bench = whole_option(argument, value(), 1, 1000000000);
    } else if (argument == "--stack-align") {
      const std::string align = value();
      if (align != "4" && align != "16") refuse("--stack-align is 4 or 16, not \"" + align + "\"");
      options.misalign = align == "4" ? 4 : 0;
    } else if (argument == "--init") {
      options.init = whole_option(argument, value(), 1, 16);
    } else if (argument == "--threads") {
      options.threads = whole_option(argument, value(), 1, 64);
    } else if (argument == "--reload") {
      options.reload = whole_option(argument, value(), 1, 100000);
    } else if (argument.rfind("--", 0) == 0) {
      // Tested after the known options and before the positional arguments, so a misspelt option
      // is refused and not taken for the extension's name or a call.
      refuse("unknown option " + argument + "; " + kUsage);
    } else if (options.extension.empty()) {
      // The first positional argument is the extension and the later ones are calls; options may
      // stand between them.
      options.extension = argument;
    } else {
      options.calls.push_back(argument);
    }
  }
  // With --list no call is needed; given both, main prints the list and then evaluates the calls.
  if (options.extension.empty() || (!options.list && options.calls.empty())) refuse(kUsage);
  return options;
}

// Refuses, with the reason, a file the host could not load as a 32-bit DLL.
void check_is_32bit_dll(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) refuse("cannot open " + path + ": " + std::strerror(errno));
  IMAGE_DOS_HEADER dos{};
  IMAGE_FILE_HEADER header{};
  DWORD signature = 0;
  // The steps run in order and stop at the first that fails: the DOS header gives the place of the
  // PE signature, and the file header follows that signature. A file too short for one of them
  // fails the same way as one with a wrong signature.
  const bool read = std::fread(&dos, sizeof dos, 1, file) == 1 && dos.e_magic == IMAGE_DOS_SIGNATURE &&
                    std::fseek(file, dos.e_lfanew, SEEK_SET) == 0 &&
                    std::fread(&signature, sizeof signature, 1, file) == 1 && signature == IMAGE_NT_SIGNATURE &&
                    std::fread(&header, sizeof header, 1, file) == 1;
  // Closed before the checks, since refuse does not return.
  std::fclose(file);
  if (!read) refuse(path + " is not a Windows DLL");
  // Tested ahead of the general machine check so that a 64-bit build, an easy mistake to make,
  // gets a message of its own.
  if (header.Machine == IMAGE_FILE_MACHINE_AMD64) refuse(path + " is a 64-bit DLL; the host loads 32-bit DLLs");
  if (header.Machine != IMAGE_FILE_MACHINE_I386) refuse(path + " is not a 32-bit x86 DLL");
  if ((header.Characteristics & IMAGE_FILE_DLL) == 0) refuse(path + " is a program, not a DLL");
}

std::string windows_error(DWORD code) {
  char text[256] = "";
  // No arguments are given for inserts such as %1 in a system message, so they must be ignored.
  // When the code has no message, `text` stays empty and just the number is reported.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string message = text;
  // System messages end with a full stop and a line break, which would break up the line: code 5
  // becomes "Windows error 5 (Access is denied)".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return "Windows error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
}

// Loads a DLL by its full path, so that the loader takes that file and does not search its folders
// for one of the same name. Returns a module that the caller frees, or ends the run.
HMODULE load_library(const std::string& path, const std::string& what) {
  std::string windows_path = path;
  for (char& c : windows_path) {
    // LoadLibrary wants backslashes, while a path on the command line may be written with slashes.
    if (c == '/') c = '\\';
  }
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(windows_path.c_str(), sizeof full, full, nullptr);
  // GetFullPathNameA returns the size it needs when the buffer is too small, so a length of sizeof
  // full or more means that `full` holds no usable path.
  HMODULE module = length > 0 && length < sizeof full ? LoadLibraryA(full) : nullptr;
  if (module == nullptr) refuse("cannot load " + what + " " + path + ": " + windows_error(GetLastError()));
  return module;
}

struct Export {
  std::string name;
  DWORD ordinal;
  const void* address;
};

// Reads the export table from the loaded image, where each address in it is an offset from the
// module's base. Exports that have an ordinal but no name do not appear. The addresses hold while
// the module stays loaded; the names are copies.
std::vector<Export> exports_of(HMODULE module) {
  const auto* base = reinterpret_cast<const BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::vector<Export> exports;
  if (directory.Size == 0) return exports;
  const auto* table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  const auto* names = reinterpret_cast<const DWORD*>(base + table->AddressOfNames);
  const auto* indices = reinterpret_cast<const WORD*>(base + table->AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const DWORD*>(base + table->AddressOfFunctions);
  for (DWORD i = 0; i < table->NumberOfNames; ++i) {
    // The name and index arrays run in parallel, and an index counts from 0 into the address
    // table. With a Base of 1, an index of 2 means functions[2] and ordinal 3.
    exports.push_back({reinterpret_cast<const char*>(base + names[i]), table->Base + indices[i],
                       base + functions[indices[i]]});
  }
  return exports;
}

// What the extension is running, for the report of a crash.
std::string running;

// Receives exceptions that nothing else handled, and names what `running` was last set to. It ends
// the process with status 1, as a violation does, and so never returns to Windows' own handling.
LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  std::fprintf(stderr, "contract violation: %s crashed with exception 0x%08lx%s\n", running.c_str(),
               static_cast<unsigned long>(code), code == EXCEPTION_ACCESS_VIOLATION ? " (access violation)" : "");
  std::fflush(stderr);
  ExitProcess(1);
}

std::string stack_violation(const std::string& name, int shift) {
  // to_string writes a minus sign but no plus, so a shift of 8 needs one added to read "+8".
  return name + " moved the stack pointer by " + (shift > 0 ? "+" : "") + std::to_string(shift) +
         " bytes across its call";
}

struct Function {
  std::string declaration;
  devhost::Declaration parsed;
  UserFunction entry;
  // Points into the vector of exports given to check_registrations, so that vector must live as
  // long as this and must not grow. Moving an Extension keeps the pointer good; a copy's functions
  // would still point into the source's exports.
  const Export* export_entry;
};

Op fetch_op(Type type) { return type == Type::Date ? Op::GetDateArg : Op::GetNumericArg; }
// A Date would fall to the numeric operation here, but check_registrations turns down functions
// declared with a Date result.
Op result_op(Type type) { return type == Type::String ? Op::SetStringResult : Op::SetNumericResult; }

std::string count_of(std::size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Checks every registration; the functions come back in registration order.
std::vector<Function> check_registrations(const standin::Registry& registry, const std::vector<Export>& exports,
                                          const std::string& extension) {
  std::vector<std::string> violations;
  std::vector<Function> functions;
  if (registry.count > standin::kMaxRegistrations) {
    // The count can go past the array, which is why this comes before the loop that indexes it,
    // and why it ends the run at once.
    report_violations({"OnInit registered " + std::to_string(registry.count) + " functions; devhost keeps " +
                       std::to_string(standin::kMaxRegistrations)});
  }
  constexpr std::size_t kLongest = 1024;
  for (int i = 0; i < registry.count; ++i) {
    const standin::Registration& registration = registry.registrations[i];
    const std::string where = "registration " + std::to_string(i + 1);
    if (registration.declaration == nullptr) {
      violations.push_back(where + " passed a null pointer as its declaration text");
      continue;
    }
    // The bound keeps a text without a terminator from being read past 1024 bytes. A result of
    // exactly 1024 means that no terminator was found, so the longest text accepted is 1023 bytes.
    const std::size_t length = strnlen(registration.declaration, kLongest);
    const std::string text(registration.declaration, length);
    const std::string quoted = devhost::quote_text(text);
    if (length == kLongest) {
      violations.push_back(where + " passed a declaration text longer than " + std::to_string(kLongest - 1) + " bytes");
      continue;
    }
    const auto parsed = devhost::parse_declaration(text);
    // The parser returns either a declaration or, as a string, the reason it is malformed.
    if (const auto* error = std::get_if<std::string>(&parsed)) {
      violations.push_back(where + " declares " + quoted + ", which is malformed: " + *error);
      continue;
    }
    Function function{text, std::get<devhost::Declaration>(parsed), registration.entry, nullptr};
    if (function.parsed.result == Type::Date) {
      violations.push_back(where + " declares " + quoted + ": no result operation sets a Date");
      continue;
    }
    const void* entry = reinterpret_cast<const void*>(registration.entry);
    for (const Export& candidate : exports) {
      // Looks up by the declared name; the pointer stays null when the extension has no export of
      // that name.
      if (candidate.name == function.parsed.name) function.export_entry = &candidate;
    }
    std::string registered_as = "an entry point that is not exported";
    for (const Export& candidate : exports) {
      // Looks up by address this time, to tell in the message which export was really registered:
      // a declaration of Add may come with the entry point of Sub.
      if (candidate.address == entry) registered_as = "the entry point of export " + candidate.name;
    }
    if (registration.entry == nullptr) {
      // The three cases go from the least to the most specific. A null entry is reported as just
      // that, and the addresses are compared only once the declared name is known to be an export.
      violations.push_back(where + " (" + quoted + ") passed a null entry point");
    } else if (function.export_entry == nullptr) {
      violations.push_back(where + " declares " + quoted + ", but " + function.parsed.name +
                           " is not an export of " + extension);
    } else if (function.export_entry->address != entry) {
      violations.push_back(where + " declares " + quoted + " with " + registered_as + ", not export " +
                           function.parsed.name);
    }
    // A function with a bad entry is added too, but any violation ends the run below. What is
    // returned therefore has an export_entry that is not null and whose address is the registered
    // one.
    functions.push_back(function);
  }
  if (!violations.empty()) report_violations(violations);
  return functions;
}

// Checks one evaluation's record against the function's declaration.
std::vector<std::string> check_evaluation(const Function& function, const standin::Evaluation& evaluation,
                                          int stack_shift) {
  std::vector<std::string> violations;
  const devhost::Declaration& declared = function.parsed;
  const std::string& name = declared.name;
  const std::size_t argument_count = declared.arguments.size();
  const Op expected_result = result_op(declared.result);
  const char* result_type = devhost::type_name(declared.result);
  std::size_t fetched = 0;
  int results = 0;
  // The recorder counts on past the room it has, so the count can be larger than the number of
  // calls kept. Those kept are still checked below.
  if (evaluation.call_count > standin::kMaxCalls) {
    violations.push_back(name + " made " + std::to_string(evaluation.call_count) + " host calls; " +
                         std::to_string(argument_count + 1) + " are expected");
  }
  const int kept = evaluation.call_count < standin::kMaxCalls ? evaluation.call_count : standin::kMaxCalls;
  for (int i = 0; i < kept; ++i) {
    const standin::Recorded& call = evaluation.calls[i];
    const std::string op = standin::op_name(call.op);
    // Apart from the switch, so a call with a null pointer that is also the wrong operation gives
    // two violations.
    if (call.null_pointer) violations.push_back(name + " passed a null pointer to " + op);
    switch (call.op) {
      case Op::GetDateArg:
      case Op::GetNumericArg:
        if (results > 0) {
          violations.push_back(name + " called " + op + " after its result call");
        } else if (fetched >= argument_count) {
          // The number of arguments is tested before arguments[fetched] is read in the next
          // branch, which would otherwise run past the end.
          violations.push_back(name + " fetched argument " + std::to_string(fetched + 1) + " with " + op +
                               ", but it declares " + count_of(argument_count, "argument"));
        } else if (call.op != fetch_op(declared.arguments[fetched])) {
          const char* type = devhost::type_name(declared.arguments[fetched]);
          violations.push_back(name + " fetched argument " + std::to_string(fetched + 1) + " (" + type + " " +
                               declared.argument_names[fetched] + ") with " + op + "; a " + type +
                               " is fetched with " + standin::op_name(fetch_op(declared.arguments[fetched])));
        }
        // A wrong fetch still uses up its place, so the next one is compared with the next
        // argument and one mistake does not make the later fetches look wrong.
        ++fetched;
        break;
      case Op::SetNumericResult:
      case Op::SetStringResult:
        // Only the second result call is reported; a third or later one matches neither branch and
        // adds nothing.
        if (++results == 2) {
          violations.push_back(name + " made a second result call (" + op + "); it makes exactly one");
        } else if (results == 1) {
          // With two arguments declared and one fetched, this says "after fetching 1 of its 2
          // arguments". Fetching the other one later is reported as a call after the result.
          if (fetched < argument_count) {
            violations.push_back(name + " set its result after fetching " + std::to_string(fetched) + " of its " +
                                 count_of(argument_count, "argument"));
          }
          if (call.op != expected_result) {
            violations.push_back(name + " set its result with " + op + ", but it is declared " + result_type +
                                 "; a " + result_type + " result is set with " + standin::op_name(expected_result));
          }
        }
        break;
      case Op::RegisterUserFunction:
        violations.push_back(name + " called RegisterUserFunction during its evaluation");
        break;
    }
  }
  if (results == 0) {
    // The same shortfall is reported in the result branch when there was a result call, so it is
    // looked for here only when there was none.
    if (fetched < argument_count) {
      violations.push_back(name + " fetched " + std::to_string(fetched) + " of its " +
                           count_of(argument_count, "argument"));
    }
    violations.push_back(name + " returned without a result call; it ends with one call of " +
                         standin::op_name(expected_result));
  }
  if (stack_shift != 0) violations.push_back(stack_violation(name, stack_shift));
  return violations;
}

// A call ready to evaluate: which registration, and its arguments as the
// host holds them. The index stays right when the extension is loaded again.
struct Plan {
  std::string text;
  std::size_t function;
  std::vector<standin::Argument> arguments;
};

Plan plan_call(const std::string& text, const std::vector<Function>& functions, const std::string& extension) {
  const auto parsed = devhost::parse_call(text);
  // A mistake in the call is the user's, not the extension's, so the refusals here end with status
  // 2.
  if (const auto* error = std::get_if<std::string>(&parsed)) refuse(*error);
  const devhost::Call& call = std::get<devhost::Call>(parsed);
  const Function* function = nullptr;
  std::size_t index = 0;
  for (std::size_t i = 0; i < functions.size(); ++i) {
    if (functions[i].parsed.name == call.name) {
      // There is no early exit, so the last registration of a name is the one used. Under --init 2
      // or more, where a name can be registered repeatedly, that is the latest.
      function = &functions[i];
      index = i;
    }
  }
  if (function == nullptr) {
    std::string known;
    for (const Function& candidate : functions) {
      // The space and the comma mark off a whole name: " Add," is not found in " DateAdd,", so
      // both get listed, while a name registered twice appears once.
      if (known.find(" " + candidate.parsed.name + ",") == std::string::npos) known += " " + candidate.parsed.name + ",";
    }
    if (!known.empty()) known.pop_back();
    refuse("unknown function " + call.name + "; " + extension + " registers" + (known.empty() ? " none" : known));
  }
  const std::size_t declared = function->parsed.arguments.size();
  if (call.arguments.size() != declared) {
    refuse(text + ": " + call.name + " takes " + count_of(declared, "argument") + ", given " +
           std::to_string(call.arguments.size()) + " (" + function->declaration + ")");
  }
  if (declared > static_cast<std::size_t>(standin::kMaxArguments)) {
    refuse(text + ": devhost passes at most " + std::to_string(standin::kMaxArguments) + " arguments");
  }
  Plan plan{text, index, {}};
  for (std::size_t i = 0; i < declared; ++i) {
    const std::string& literal = call.arguments[i];
    // Carries the operation that should fetch it. A date then fills first and second, another type
    // fills numeric, and what is not filled stays 0.
    standin::Argument argument{fetch_op(function->parsed.arguments[i]), 0, 0, 0};
    std::string error;
    if (function->parsed.arguments[i] == Type::Date) {
      const auto date = devhost::parse_date(literal);
      if (const auto* date_error = std::get_if<std::string>(&date)) {
        error = *date_error;
      } else {
        argument.first = std::get<timefuncs::HostDate>(date).first;
        argument.second = std::get<timefuncs::HostDate>(date).second;
      }
    } else {
      const auto numeric = devhost::parse_numeric(literal);
      if (const auto* numeric_error = std::get_if<std::string>(&numeric)) {
        error = *numeric_error;
      } else {
        argument.numeric = std::get<std::int32_t>(numeric);
      }
    }
    if (!error.empty()) refuse(text + ": argument " + std::to_string(i + 1) + ": " + error);
    plan.arguments.push_back(argument);
  }
  return plan;
}

// Evaluates a planned call; returns by how much it moved the stack pointer.
int evaluate(const Plan& plan, const Function& function, standin::Evaluation& evaluation, unsigned misalign) {
  standin::begin(evaluation, plan.arguments.data(), static_cast<int>(plan.arguments.size()));
  int stack_shift = 0;
  devhost_call_entry(function.entry, misalign, &stack_shift);
  return stack_shift;
}

std::string result_text(const Function& function, const standin::Evaluation& evaluation) {
  // Means something only after check_evaluation found nothing: by then exactly one result call, of
  // the declared type, has set the field read here.
  if (function.parsed.result == Type::String) return devhost::quote_text(evaluation.text);
  return devhost::format_number(evaluation.number);
}

// Evaluates and checks; a violation ends the run. Returns the result as printed.
std::string evaluate_checked(const Plan& plan, const Function& function, standin::Evaluation& evaluation,
                             unsigned misalign) {
  // Set before the entry runs, so that a crash inside it is reported under this function's name.
  running = function.parsed.name;
  const int stack_shift = evaluate(plan, function, evaluation, misalign);
  const std::vector<std::string> violations = check_evaluation(function, evaluation, stack_shift);
  if (!violations.empty()) report_violations(violations);
  return result_text(function, evaluation);
}

void bench(const Plan& plan, const Function& function, standin::Evaluation& evaluation, unsigned misalign,
           long count) {
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  // Not checked inside the loop, where it would be timed too; main has checked one evaluation of
  // the same call just before. The time includes preparing the record for each call.
  for (long i = 0; i < count; ++i) evaluate(plan, function, evaluation, misalign);
  QueryPerformanceCounter(&stop);
  // The counter ticks `frequency` times a second: 5,000,000 ticks at 10,000,000 a second are 0.5
  // s, and 1000 calls in that time are printed as 2000 calls/s.
  const double seconds = static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  std::printf("%s: %ld calls in %.3f s, %.0f calls/s\n", plan.text.c_str(), count, seconds,
              seconds > 0 ? static_cast<double>(count) / seconds : 0.0);
}

std::string folder_of_this_program() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder(path, length);
  // Keeps the final separator, so a name can be appended directly: C:\tools\devhost.exe gives
  // C:\tools\. Without a separator, npos + 1 wraps to 0 and the folder is empty.
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

struct Host {
  standin::Registry& registry;
  StandinBindThreadFunction bind_thread;
  standin::Evaluation& evaluation;  // the main thread's
};

// A loaded and initialised extension, its registrations checked.
struct Extension {
  // Not freed by a destructor. free_extension must be called for it, after which the entry points
  // and export addresses may no longer be used.
  HMODULE module;
  std::vector<Export> exports;
  std::vector<Function> functions;
};

// Loads the extension, runs OnInit as often as asked and checks what it registered. main uses it
// for the first load and reload for the later ones, so both go through the same checks. It returns
// only when no violation was found.
Extension load_extension(const Options& options, Host& host) {
  running = options.extension + " while loading";
  Extension extension{load_library(options.extension, "the extension"), {}, {}};
  const auto on_init =
      reinterpret_cast<UserFunction>(reinterpret_cast<void*>(GetProcAddress(extension.module, "OnInit")));
  if (on_init == nullptr) refuse(options.extension + " has no OnInit export");

  running = "OnInit";
  standin::Evaluation& evaluation = host.evaluation;
  // Cleared here and not inside the loop, so that a second load starts from nothing while the runs
  // of OnInit within one load are checked together.
  host.registry.count = 0;
  for (long i = 0; i < options.init; ++i) {
    // OnInit is run like a call without arguments, so its host calls go into the same record and
    // can be checked.
    standin::begin(evaluation, nullptr, 0);
    int stack_shift = 0;
    devhost_call_entry(on_init, options.misalign, &stack_shift);
    std::vector<std::string> violations;
    // Bounded by the array as well as by the count, which can exceed it.
    for (int c = 0; c < evaluation.call_count && c < standin::kMaxCalls; ++c) {
      if (evaluation.calls[c].op != Op::RegisterUserFunction) {
        violations.push_back(std::string("OnInit called ") + standin::op_name(evaluation.calls[c].op) +
                             "; it only registers functions");
      }
    }
    if (stack_shift != 0) violations.push_back(stack_violation("OnInit", stack_shift));
    // Inside the loop, so OnInit is not run again after a run that broke the contract.
    if (!violations.empty()) report_violations(violations);
  }
  extension.exports = exports_of(extension.module);
  // The exports go in from `extension` itself and not from a local vector, because the functions
  // keep pointers into them.
  extension.functions = check_registrations(host.registry, extension.exports, options.extension);
  return extension;
}

void free_extension(const Extension& extension, const Options& options) {
  if (!FreeLibrary(extension.module)) refuse("cannot free " + options.extension + ": " + windows_error(GetLastError()));
}

constexpr long kThreadRounds = 10000;

// One evaluation's record and result, to compare others with.
struct Outcome {
  std::vector<standin::Recorded> calls;
  std::string text;
  double number;
  std::string printed;
};

Outcome outcome_of(const standin::Evaluation& evaluation, const std::string& printed) {
  // Copies call_count calls without limiting the number, so the evaluation must have passed
  // check_evaluation, which reports a count beyond the array.
  return {std::vector<standin::Recorded>(evaluation.calls, evaluation.calls + evaluation.call_count),
          evaluation.text, evaluation.number, printed};
}

// Compares without allocating: under Wine, threads that contend for the heap
// wait on the server, which would swamp the calls being measured.
bool same_outcome(const Outcome& expected, const standin::Evaluation& evaluation, int stack_shift) {
  // The counts are compared first, so the loop stays within both arrays. A stack shift or a null
  // pointer is a difference by itself: the expected outcome was checked and had neither.
  if (stack_shift != 0 || evaluation.call_count != static_cast<int>(expected.calls.size())) return false;
  for (int i = 0; i < evaluation.call_count; ++i) {
    if (evaluation.calls[i].op != expected.calls[i].op || evaluation.calls[i].null_pointer) return false;
  }
  return std::strcmp(evaluation.text, expected.text.c_str()) == 0 &&
         std::memcmp(&evaluation.number, &expected.number, sizeof evaluation.number) == 0;
}

// Everything a thread needs, made before it starts: a thread allocates nothing.
struct ThreadRun {
  // The pointers lead to data that the threads share and only read. The evaluation and the fault
  // belong to one thread, so no lock is needed.
  const std::vector<Plan>* plans;
  const std::vector<Function>* functions;
  const std::vector<Outcome>* expected;
  StandinBindThreadFunction bind_thread;
  unsigned misalign;
  // On the heap, so its address does not change when the vector of runs moves its elements.
  std::unique_ptr<standin::Evaluation> evaluation;
  std::string fault;
};

DWORD WINAPI run_thread(void* parameter) {
  ThreadRun& run = *static_cast<ThreadRun*>(parameter);
  standin::Evaluation& evaluation = *run.evaluation;
  // Must be done on the thread itself, before its first evaluation, so that the host calls made on
  // it reach its own record and not another thread's.
  run.bind_thread(&evaluation);
  for (long round = 0; round < kThreadRounds; ++round) {
    for (std::size_t i = 0; i < run.plans->size(); ++i) {
      const Plan& plan = (*run.plans)[i];
      const Function& function = (*run.functions)[plan.function];
      const int stack_shift = evaluate(plan, function, evaluation, run.misalign);
      // The quick comparison is all that a good call costs. The full check, which allocates, runs
      // only after a mismatch, when the thread is about to stop anyway.
      if (same_outcome((*run.expected)[i], evaluation, stack_shift)) continue;
      const std::vector<std::string> violations = check_evaluation(function, evaluation, stack_shift);
      // Without a violation the mismatch is a different result, so both values are given;
      // otherwise the first violation explains it.
      run.fault = violations.empty() ? plan.text + " gave " + result_text(function, evaluation) + ", not " +
                                           (*run.expected)[i].printed
                                     : violations.front();
      return 0;
    }
  }
  return 0;
}

// Every call in `count` threads at once, each checked against the result in one thread.
void run_threads(long count, const std::vector<Plan>& plans, const Extension& extension,
                 const std::vector<Outcome>& expected, const Host& host, unsigned misalign) {
  // Filled completely before the first thread starts. The threads hold pointers to its elements,
  // and another push_back could move them.
  std::vector<ThreadRun> runs;
  for (long t = 0; t < count; ++t) {
    runs.push_back(ThreadRun{&plans, &extension.functions, &expected, host.bind_thread, misalign,
                             std::make_unique<standin::Evaluation>(), {}});
  }
  std::vector<HANDLE> threads;
  for (ThreadRun& run : runs) {
    HANDLE thread = CreateThread(nullptr, 0, run_thread, &run, 0, nullptr);
    if (thread == nullptr) refuse("cannot start a thread: " + windows_error(GetLastError()));
    threads.push_back(thread);
  }
  for (HANDLE thread : threads) {
    // Waits for the threads one after the other, without a time limit. The faults are read only
    // after this loop, when no thread writes them any longer.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  std::vector<std::string> faults;
  for (std::size_t t = 0; t < runs.size(); ++t) {
    if (!runs[t].fault.empty()) {
      faults.push_back("in thread " + std::to_string(t + 1) + " of " + std::to_string(count) + ": " + runs[t].fault);
    }
  }
  if (!faults.empty()) report_violations(faults);
  std::printf("%ld threads x %ld rounds of every call: every result as in one thread\n", count, kThreadRounds);
}

struct Footprint {
  unsigned long handles;
  unsigned long private_kib;
};

// The process's open handles, from the system handle table (which Wine keeps
// too; its GetProcessHandleCount answers 0).
unsigned long open_handles() {
  struct HandleEntry {
    ULONG process;
    UCHAR type;
    UCHAR flags;
    USHORT handle;
    void* object;
    ACCESS_MASK access;
  };
  using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  constexpr ULONG kSystemHandleInformation = 16;
  constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
  const auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  std::vector<char> table(1 << 16);
  LONG status;
  // The table covers the whole system and can grow between two queries, so the size is not
  // computed: it starts at 64 KiB and doubles until the query fits.
  while ((status = query(kSystemHandleInformation, table.data(), static_cast<ULONG>(table.size()), nullptr)) ==
         kLengthMismatch) {
    table.resize(table.size() * 2);
  }
  if (status != 0) refuse("cannot read the process's handles: status 0x" + std::to_string(status));
  ULONG count;
  std::memcpy(&count, table.data(), sizeof count);
  // The count is followed by the entries at the next pointer-sized boundary, which in this 32-bit
  // process is 4 bytes in.
  const auto* entries = reinterpret_cast<const HandleEntry*>(table.data() + sizeof(ULONG_PTR));
  unsigned long ours = 0;
  // Entries of other processes are in the table too; the comparison adds 1 for one of ours and 0
  // for the rest.
  for (ULONG i = 0; i < count; ++i) ours += entries[i].process == GetCurrentProcessId();
  return ours;
}

// Committed private memory, summed over the address space (Wine reports no
// PrivateUsage).
unsigned long private_kib() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region;
  // Goes from region to region, starting at address 0, and ends when VirtualQuery has nothing more
  // to describe.
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
    // Leaves out address space that is free or merely reserved, and the mapped files and images,
    // so a DLL's own mapping does not count.
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    // At the top of the address space the sum can wrap to a low address, and without this the walk
    // would start again.
    if (next <= at) break;
    at = next;
  }
  return static_cast<unsigned long>(total / 1024);
}

// The braces fix the order: the handles are counted first, and the table read for that is released
// before the memory is measured.
Footprint footprint() { return {open_handles(), private_kib()}; }

// Loads, initialises, evaluates and frees the extension `count` times more,
// and reports what that cost the process in handles and private memory. The
// first cycle is not counted: Wine and the C run-time set things up once.
void reload(long count, const Options& options, Host& host, const std::vector<Plan>& plans,
            const std::vector<Outcome>& expected) {
  Footprint before{};
  for (long cycle = 0; cycle <= count; ++cycle) {
    // There are count + 1 cycles. With a count of 3, cycle 0 settles the process, this measures it
    // before cycle 1, and the three cycles that follow are what the printed line compares. The
    // count is at least 1, so this is always reached.
    if (cycle == 1) before = footprint();
    Extension extension = load_extension(options, host);
    for (std::size_t i = 0; i < plans.size(); ++i) {
      // The plans hold indices found at the first load, so a load that registers fewer functions
      // must be caught before one is used.
      if (plans[i].function >= extension.functions.size()) {
        report_violations({"OnInit registered other functions when loaded again"});
      }
      const std::string result =
          evaluate_checked(plans[i], extension.functions[plans[i].function], host.evaluation, options.misalign);
      if (result != expected[i].printed) {
        report_violations({plans[i].text + " gave " + result + " when loaded again, not " + expected[i].printed});
      }
    }
    // Freed in the same cycle, so the extension is absent at both measurements and what remains is
    // what the loads left behind.
    free_extension(extension, options);
  }
  const Footprint after = footprint();
  std::printf("%ld loads: handles %lu -> %lu, private memory %lu KiB -> %lu KiB\n", count, before.handles,
              after.handles, before.private_kib, after.private_kib);
}

}  // namespace

int main(int argc, char** argv) {
  // Keeps Windows from opening a dialog for a crash or a DLL that cannot be found, which would
  // hold up an unattended run until someone closed it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Text mode would write each line end as two characters; binary mode puts out the bytes as
  // printed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const Options options = parse_options(argc, argv);
  // Looks at the file before anything is loaded, so a wrong file gets a precise reason and not
  // just the loader's error.
  check_is_32bit_dll(options.extension);

  // Loaded first by full path, so the extension's import of HOSTKIT.dll
  // binds to this module.
  const std::string standin_path = folder_of_this_program() + options.convention + "\\HOSTKIT.dll";
  HMODULE standin = load_library(standin_path, "the stand-in service library");
  const auto registry_of = reinterpret_cast<StandinRegistryFunction>(
      reinterpret_cast<void*>(GetProcAddress(standin, "StandinRegistry")));
  const auto bind_thread = reinterpret_cast<StandinBindThreadFunction>(
      reinterpret_cast<void*>(GetProcAddress(standin, "StandinBindThread")));
  if (registry_of == nullptr || bind_thread == nullptr) refuse(standin_path + " is not devhost's stand-in");
  const auto evaluation = std::make_unique<standin::Evaluation>();
  // Comes before the extension is loaded, because OnInit's host calls already need a record on
  // this thread.
  bind_thread(evaluation.get());
  Host host{*registry_of(), bind_thread, *evaluation};

  // Installed before the extension is loaded, so that its first code to run is covered already.
  SetUnhandledExceptionFilter(report_crash);
  const Extension extension = load_extension(options, host);
  if (options.list) {
    if (extension.functions.empty()) std::printf("OnInit registered no functions\n");
    for (const Function& function : extension.functions) {
      // export_entry is not null here: a function without one would have ended the run in
      // check_registrations.
      std::printf("%s -> export %s (ordinal %lu)\n", devhost::quote_text(function.declaration).c_str(),
                  function.export_entry->name.c_str(), static_cast<unsigned long>(function.export_entry->ordinal));
    }
  }

  std::vector<Plan> plans;
  for (const std::string& call : options.calls) {
    // All calls are planned before the first is evaluated, so a mistake in the last one is refused
    // before any result is printed.
    plans.push_back(plan_call(call, extension.functions, options.extension));
  }
  std::vector<Outcome> outcomes;
  for (const Plan& plan : plans) {
    const Function& function = extension.functions[plan.function];
    const std::string printed = evaluate_checked(plan, function, *evaluation, options.misalign);
    // Copied before the benchmark, which writes over the same record. The threads and the reloads
    // compare against this copy.
    outcomes.push_back(outcome_of(*evaluation, printed));
    std::printf("%s = %s\n", plan.text.c_str(), printed.c_str());
    if (options.bench > 0) bench(plan, function, *evaluation, options.misalign, options.bench);
  }
  // Before the reloads, since the threads call entry points of this first load.
  if (options.threads > 0) run_threads(options.threads, plans, extension, outcomes, host, options.misalign);
  if (options.reload > 0) {
    // The first load has to go, or the next LoadLibrary would just return the same module without
    // loading anything. From here on `extension` must not be used; the plans and outcomes hold
    // indices and copies, and stay valid.
    free_extension(extension, options);
    reload(options.reload, options, host, plans, outcomes);
  }
  return 0;
}

#include "devhost/contract.h"

#include <cstring>
#include <string_view>

#include "devhost/constants.h"
#include "devhost/crash_text.h"
#include "devhost/print.h"

namespace devhost {
namespace {

std::string count_of(std::size_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The convention reading of an entry's host calls and its return, as its
// crash report would give it, without the report's prefix and newline.
std::optional<std::string> convention_mismatch(const std::string& name, const EntryRun& run) {
  const ConventionReading reading = read_convention(run.calls, run.call_count, &run.after.stack_shift);
  std::string line(name.size() + 512, '\0');
  const std::size_t length = convention_line(line.data(), line.size(), name.c_str(), reading);
  constexpr std::string_view kPrefix = DEVHOST_VIOLATION_PREFIX;
  if (length <= kPrefix.size()) return std::nullopt;
  return line.substr(kPrefix.size(), length - kPrefix.size() - 1);
}

// What an entry's host calls and its return say of the state it left.
void add_machine_findings(std::vector<std::string>& violations, const std::string& name, const EntryRun& run) {
  for (std::size_t i = 0; i < run.call_count; ++i) {
    if (run.calls[i].direction_flag) {
      violations.push_back(name + " called " + op_name(run.calls[i].op) + " with the direction flag set");
    }
  }
  if (auto mismatch = convention_mismatch(name, run)) violations.push_back(std::move(*mismatch));
  for (std::string& breach : machine_breaches(name, run.before, run.after)) violations.push_back(std::move(breach));
}

// The loader matches a DLL's name in any case, and adds ".dll" to a name
// without an extension, so "hostkit" is the service library too.
bool names_service_library(std::string_view dll) {
  constexpr std::string_view kLibrary = HOSTKIT_LIBRARY;
  constexpr std::string_view kExtension = ".dll";
  static_assert(kLibrary.size() > kExtension.size() &&
                kLibrary.substr(kLibrary.size() - kExtension.size()) == kExtension);
  return pe::same_letters(dll, kLibrary) ||
         pe::same_letters(dll, kLibrary.substr(0, kLibrary.size() - kExtension.size()));
}

std::string_view text_of(const HostCall& call, const char* texts) {
  return call.text_length == 0 ? std::string_view() : std::string_view(texts + call.text_offset, call.text_length);
}

}  // namespace

std::vector<std::string> check_imports(const std::vector<pe::Import>& imports, const std::string& extension) {
  std::vector<std::string> violations;
  for (const pe::Import& import : imports) {
    if (!names_service_library(import.dll)) continue;
    const std::string from = extension + (import.delayed ? " delay-loads " : " imports ");
    if (!import.by_ordinal) {
      violations.push_back(from + import.name + " from " + import.dll +
                           " by name; the service library's operations are imported by ordinal");
      continue;
    }
    bool known = false;
    for (const OpInfo& op : kOps) known = known || op.ordinal == import.ordinal;
    if (!known) {
      std::string ordinals;
      for (const OpInfo& op : kOps) ordinals += (ordinals.empty() ? "" : ", ") + std::to_string(op.ordinal);
      violations.push_back(from + "ordinal " + std::to_string(import.ordinal) + " from " + import.dll +
                           ", which is none of its operations (" + ordinals + ")");
    }
  }
  return violations;
}

std::vector<std::string> check_on_init(const EntryRun& run) {
  std::vector<std::string> violations;
  for (std::size_t i = 0; i < run.call_count; ++i) {
    if (run.calls[i].op != Op::RegisterUserFunction) {
      violations.push_back(std::string("OnInit called ") + op_name(run.calls[i].op) + "; it only registers functions");
    }
  }
  add_machine_findings(violations, "OnInit", run);
  return violations;
}

Registered check_registrations(const std::vector<Received>& received, const std::vector<LoadedExport>& exports,
                               const std::string& extension) {
  Registered registered;
  std::vector<std::string>& violations = registered.violations;
  for (std::size_t i = 0; i < received.size(); ++i) {
    const std::string where = "registration " + std::to_string(i + 1);
    if (received[i].unreadable) {
      const auto at = static_cast<std::uint32_t>(received[i].text_at);
      violations.push_back(where + " passed a declaration text at " + hex(at, 8) + " that cannot be read");
      continue;
    }
    if (!received[i].declaration) {
      violations.push_back(where + " passed a null pointer as its declaration text");
      continue;
    }
    const std::string& text = *received[i].declaration;
    if (text.size() > kLongestDeclaration) {
      violations.push_back(where + " passed a declaration text longer than " + std::to_string(kLongestDeclaration) +
                           " bytes");
      continue;
    }
    const std::string quoted = quote_text(text);
    auto parsed = parse_declaration(text);
    if (!parsed) {
      violations.push_back(where + " declares " + quoted + ", which is malformed: " + parsed.error());
      continue;
    }
    Function function{text, std::move(parsed).value(), received[i].entry, {}, 0, received[i].text_at, i + 1};
    const Declaration& declared = function.parsed;
    bool fetchable = true;
    for (std::size_t a = 0; a < declared.arguments.size(); ++a) {
      const TypeInfo& type = type_info(declared.arguments[a]);
      if (type.fetch) continue;
      violations.push_back(where + " declares " + quoted + ": no host operation fetches argument " +
                           std::to_string(a + 1) + " (" + type.name + " " + declared.argument_names[a] + ")");
      fetchable = false;
    }
    if (!type_info(declared.result).result) {
      violations.push_back(where + " declares " + quoted + ": no result operation sets a " +
                           type_name(declared.result));
      continue;
    }
    if (!fetchable) continue;
    const LoadedExport* named = nullptr;
    const LoadedExport* at_entry = nullptr;
    for (const LoadedExport& candidate : exports) {
      if (candidate.name == declared.name) named = &candidate;
      if (candidate.address == function.entry) at_entry = &candidate;
    }
    if (function.entry == 0) {
      violations.push_back(where + " (" + quoted + ") passed a null entry point");
    } else if (named == nullptr) {
      violations.push_back(where + " declares " + quoted + ", but " + declared.name + " is not an export of " +
                           extension);
    } else if (named->address != function.entry) {
      violations.push_back(where + " declares " + quoted + " with " +
                           (at_entry ? "the entry point of export " + at_entry->name
                                     : std::string("an entry point that is not exported")) +
                           ", not export " + declared.name);
    } else {
      function.export_name = named->name;
      function.ordinal = named->ordinal;
      registered.functions.push_back(std::move(function));
    }
  }
  return registered;
}

std::vector<std::string> check_stray_calls(const StrayCall* calls, std::size_t stored, std::size_t count) {
  std::vector<std::string> violations;
  for (std::size_t i = 0; i < stored; ++i) {
    const std::string_view phase(calls[i].phase, strnlen(calls[i].phase, sizeof calls[i].phase));
    violations.push_back(std::string(op_name(calls[i].op)) + " was called on a thread that ran no call of the host's, " +
                         std::string(phase) + "; the host takes calls only on the thread it calls the extension on");
  }
  if (count > stored) violations.push_back(count_of(count - stored, "more such call"));
  return violations;
}

std::vector<std::string> check_kept_declaration(const Function& function, const std::optional<std::string>& now) {
  if (now && *now == function.declaration) return {};
  const std::string text = "the declaration text of registration " + std::to_string(function.registration) + ", " +
                           quote_text(function.declaration) + ",";
  if (!now) return {text + " can no longer be read while the extension is loaded"};
  return {text + " was rewritten while the extension was loaded: it now reads " + quote_text(*now)};
}

std::vector<std::string> check_evaluation(const Function& function, const EntryRun& run, const std::string& subject) {
  std::vector<std::string> violations;
  const Declaration& declared = function.parsed;
  const std::size_t argument_count = declared.arguments.size();
  const TypeInfo& result_type = type_info(declared.result);
  const Op expected_result = *result_type.result;
  std::size_t fetched = 0;
  int results = 0;
  for (std::size_t i = 0; i < run.call_count; ++i) {
    const HostCall& call = run.calls[i];
    const std::string op = op_name(call.op);
    if (call.null_pointer) violations.push_back(subject + " passed a null pointer to " + op);
    if (is_fetch(call.op)) {
      if (results > 0) {
        violations.push_back(subject + " called " + op + " after its result call");
      } else if (fetched >= argument_count) {
        violations.push_back(subject + " fetched argument " + std::to_string(fetched + 1) + " with " + op +
                             ", but it declares " + count_of(argument_count, "argument"));
      } else if (const TypeInfo& type = type_info(declared.arguments[fetched]); call.op != *type.fetch) {
        violations.push_back(subject + " fetched argument " + std::to_string(fetched + 1) + " (" + type.name + " " +
                             declared.argument_names[fetched] + ") with " + op + "; a " + type.name +
                             " is fetched with " + op_name(*type.fetch));
      }
      ++fetched;
    } else if (is_result(call.op)) {
      if (++results == 2) {
        violations.push_back(subject + " made a second result call (" + op + "); it makes exactly one");
      } else if (results == 1) {
        if (fetched < argument_count) {
          violations.push_back(subject + " set its result after fetching " + std::to_string(fetched) + " of its " +
                               count_of(argument_count, "argument"));
        }
        if (call.op != expected_result) {
          violations.push_back(subject + " set its result with " + op + ", but it is declared " + result_type.name +
                               "; a " + result_type.name + " result is set with " + op_name(expected_result));
        }
      }
    } else {
      violations.push_back(subject + " called " + op + " during its evaluation");
    }
  }
  if (results == 0) {
    if (fetched < argument_count) {
      violations.push_back(subject + " fetched " + std::to_string(fetched) + " of its " +
                           count_of(argument_count, "argument"));
    }
    violations.push_back(subject + " returned without a result call; it ends with one call of " +
                         op_name(expected_result));
  }
  add_machine_findings(violations, subject, run);
  return violations;
}

Expected expected_of(const EntryRun& run, std::string printed) {
  std::size_t text_size = 0;
  for (std::size_t i = 0; i < run.call_count; ++i) text_size += run.calls[i].text_length;
  return {std::vector<HostCall>(run.calls, run.calls + run.call_count),
          text_size == 0 ? std::string() : std::string(run.texts, text_size), std::move(printed)};
}

bool same_calls(const Expected& expected, const EntryRun& run) {
  if (run.call_count != expected.calls.size()) return false;
  for (std::size_t i = 0; i < run.call_count; ++i) {
    const HostCall& got = run.calls[i];
    const HostCall& want = expected.calls[i];
    if (got.op != want.op || got.null_pointer != want.null_pointer || got.text_length != want.text_length ||
        std::memcmp(&got.number, &want.number, sizeof got.number) != 0 ||
        text_of(got, run.texts) != std::string_view(expected.texts).substr(want.text_offset, want.text_length)) {
      return false;
    }
  }
  return true;
}

bool same_as(const Expected& expected, const EntryRun& run) {
  for (std::size_t i = 0; i < run.call_count; ++i) {
    if (run.calls[i].direction_flag) return false;
  }
  return machine_breaches(std::string(), run.before, run.after).empty() && same_calls(expected, run);
}

std::vector<std::string> check_reload_growth(long loads, unsigned long handles_before, unsigned long handles_after,
                                             unsigned long kib_before, unsigned long kib_after) {
  std::vector<std::string> violations;
  const std::string grew = std::to_string(loads) + (loads == 1 ? " load" : " loads") + " grew the process's ";
  if (handles_after > handles_before + kReloadHandleGrowth) {
    violations.push_back(grew + "open handles from " + std::to_string(handles_before) + " to " +
                         std::to_string(handles_after) + ", by more than the " + std::to_string(kReloadHandleGrowth) +
                         " devhost allows");
  }
  if (kib_after > kib_before + kReloadMemoryGrowthKib) {
    violations.push_back(grew + "private memory from " + std::to_string(kib_before) + " KiB to " +
                         std::to_string(kib_after) + " KiB, by more than the " +
                         std::to_string(kReloadMemoryGrowthKib) + " KiB devhost allows");
  }
  return violations;
}

std::string printed_result(const Function& function, const EntryRun& run) {
  for (std::size_t i = 0; i < run.call_count; ++i) {
    const HostCall& call = run.calls[i];
    if (call.op == Op::SetStringResult) return quote_text(text_of(call, run.texts));
    if (call.op == Op::SetNumericResult) return format_number(call.number);
  }
  return "no result from " + function.parsed.name;
}

std::vector<std::string> trace_lines(const Function& function, const EntryRun& run) {
  std::vector<std::string> lines;
  std::size_t fetched = 0;
  for (std::size_t i = 0; i < run.call_count; ++i) {
    const HostCall& call = run.calls[i];
    const bool left = is_fetch(call.op) && fetched++ < function.parsed.arguments.size();
    // Room for the longest form: the operation, its value and every byte of its text escaped.
    std::string line(64 + 4 * call.text_length, '\0');
    line.resize(trace_line(line.data(), line.size(), call, run.texts, left) - 1);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace devhost

/*
 * Turns the text of one call into a function index and parsed argument values, stopping at the
 * first thing wrong. The checks run from cheap and general to specific: ASCII, call syntax,
 * function name, argument count, then each literal against its declared type. `prepared` is filled
 * along the way, so after a refusal it may hold an index and only some of the arguments.
 */
#include "devhost/prepare.h"

#include "devhost/print.h"

namespace devhost {

Result<void> CallPreparer::prepare(std::string_view text, const std::vector<Function>& functions,
                                   const std::string& registered_by, DateEpoch epoch,
                                   Prepared& prepared) {
  if (const std::size_t column = first_non_ascii(text)) {
    return Failure{quote_input(text) + " has a character that is not ASCII at column " + std::to_string(column) +
                   "; calls are written in ASCII"};
  }
  if (auto parsed = parse_call(text, call_); !parsed) return parsed;
  const Call& call = call_;
  const Function* function = nullptr;
  prepared.arguments.clear();
  // The search goes on after a match, so of several functions with one name the last is taken.
  for (std::size_t i = 0; i < functions.size(); ++i) {
    if (functions[i].parsed.name == call.name) {
      function = &functions[i];
      prepared.function_index = i;
    }
  }
  if (function == nullptr) {
    std::string known;
    for (const Function& candidate : functions) {
      // The space and comma delimit a whole name: " Add," is not found in " AddOne,", while a name
      // registered twice is listed once.
      const std::string listed = " " + candidate.parsed.name + ",";
      if (known.find(listed) == std::string::npos) known += listed;
    }
    if (!known.empty()) known.pop_back();
    return Failure{"unknown function " + std::string(call.name) + "; " + registered_by + (known.empty() ? " none" : known)};
  }
  const std::vector<Type>& declared = function->parsed.arguments;
  // Made only for a refusal: every call of a calls file comes this way.
  const auto where = [&] { return printable(text) + ": "; };
  if (call.arguments.size() != declared.size()) {
    return Failure{where() + std::string(call.name) + " takes " + std::to_string(declared.size()) + " argument" +
                   (declared.size() == 1 ? "" : "s") + ", given " + std::to_string(call.arguments.size()) + " (" +
                   function->declaration + ")"};
  }
  // The counts are equal by now, so one index serves both lists.
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const auto value = type_info(declared[i]).parse_literal(call.arguments[i], epoch);
    if (!value) return Failure{where() + "argument " + std::to_string(i + 1) + ": " + value.error()};
    prepared.arguments.push_back(value.value());
  }
  return {};
}

}  // namespace devhost

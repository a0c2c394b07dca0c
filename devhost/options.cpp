#include "devhost/options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>

#include "devhost/parse.h"

namespace devhost {
namespace {

// The options followed by a value.
constexpr std::string_view kValued[] = {"--calls",       "--convention", "--also",    "--bench",
                                        "--stack-align", "--init",       "--threads", "--reload"};

std::optional<long> whole_number(const std::string& text, long low, long high) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

Parsed<Options> parse_options(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    const std::string value = has_value ? arguments[i + 1] : "";
    const auto whole = [&](long& into, long low, long high) -> std::string {
      const auto number = whole_number(value, low, high);
      if (!number) {
        return argument + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
               ", not " + quote_input(value);
      }
      into = *number;
      return {};
    };
    std::string error;
    const bool takes_value = std::find(std::begin(kValued), std::end(kValued), argument) != std::end(kValued);
    if (takes_value && !has_value) return argument + " needs a value";
    if (argument == "--list") {
      options.list = true;
    } else if (argument == "--trace") {
      options.trace = true;
    } else if (argument == "--calls") {
      if (options.calls_file) return std::string("--calls is given once");
      options.calls_file = value;
    } else if (argument == "--convention") {
      if (value != "stdcall" && value != "cdecl") return "--convention is stdcall or cdecl, not " + quote_input(value);
      options.convention = value;
    } else if (argument == "--also") {
      options.also.push_back(value);
    } else if (argument == "--bench") {
      error = whole(options.bench, 1, 1000000000);
    } else if (argument == "--stack-align") {
      if (value != "4" && value != "16") return "--stack-align is 4 or 16, not " + quote_input(value);
      options.misalign = value == "4" ? 4 : 0;
    } else if (argument == "--init") {
      error = whole(options.init, 1, 16);
    } else if (argument == "--threads") {
      error = whole(options.threads, 1, 64);
    } else if (argument == "--reload") {
      error = whole(options.reload, 1, 100000);
    } else if (argument.rfind("--", 0) == 0) {
      return "unknown option " + printable(argument) + "; " + kUsage;
    } else if (options.extension.empty()) {
      options.extension = argument;
    } else {
      options.calls.push_back(argument);
    }
    if (!error.empty()) return error;
    if (takes_value) ++i;
  }
  if (options.extension.empty() || (!options.list && !options.calls_file && options.calls.empty())) {
    return std::string(kUsage);
  }
  // A reload frees and loads the first extension alone.
  if (!options.also.empty() && options.reload > 0) return std::string("--also and --reload do not go together");
  return options;
}

}  // namespace devhost

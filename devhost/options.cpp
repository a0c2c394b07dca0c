/*
 * Turns the command line into an Options, or into a Failure that says what was wrong. One table
 * holds each option's spelling, help and setter, and both the parser and the help text walk it, so
 * a new entry shows up in both. Parsing has two stages: arguments are matched and applied in the
 * order given, then the combinations are checked once everything has been read. A setter judges
 * its own option alone, so a rule between two options belongs in the second stage, where the order
 * on the command line no longer matters.
 */
#include "devhost/options.h"

#include <algorithm>
#include <charconv>

#include "devhost/print.h"

namespace devhost {
namespace {

// from_chars skips no spaces and takes no plus sign, and a number must reach the end of the text,
// so "", " 5", "+5" and "12x" are all refused, as is one too large for long. `into` is written
// only on success. The message starts with a verb because parse_options puts the option's name
// before it: "--init takes a whole number from 1 to 16, not ...".
Result<void> whole_number(const std::string& text, long low, long high, long& into) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return Failure{"takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                   quote_input(text)};
  }
  into = value;
  return {};
}

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// OptionSpec. The vector is filled during static initialisation, so the initialiser of a global in
// another source file must not rely on it.
const std::vector<OptionSpec> kOptions = {
    {"--list", "", "print each registration: its declaration text and the export it resolves to",
     [](Options& options, const std::string&) -> Result<void> {
       options.list = true;
       return {};
     }},
    {"--calls", "FILE", "evaluate the calls in FILE (-: standard input), checking CALL = EXPECTED lines",
     [](Options& options, const std::string& value) -> Result<void> {
       // The optional doubles as the mark that the option was given, so a second --calls is
       // refused instead of replacing the first. Options without such a test take the last value:
       // --init 2 --init 3 leaves 3.
       if (options.calls_file) return Failure{"is given once"};
       options.calls_file = value;
       return {};
     }},
    {"--strict", "", "fail a calls file's line that expects no result",
     [](Options& options, const std::string&) -> Result<void> {
       options.strict = true;
       return {};
     }},
    {"--complete", "OUT",
     "write the calls file again to OUT (-: standard output; may be the file itself), each result its expectation",
     [](Options& options, const std::string& value) -> Result<void> {
       if (options.complete) return Failure{"is given once"};
       options.complete = value;
       return {};
     }},
    {"--report", "tap|junit|json[=FILE]", "write a report of the calls for CI to FILE, or instead of the results",
     [](Options& options, const std::string& value) -> Result<void> {
       if (options.report) return Failure{"is given once"};
       // Splits at the first "=", so a file name may contain more of them. "junit=out.xml" gives
       // the format "junit" and the file "out.xml"; for "tap" find returns npos, and substr then
       // takes the whole value as the format.
       const std::size_t equals = value.find('=');
       auto format = parse_report_format(std::string_view(value).substr(0, equals));
       if (!format) return Failure{format.error() + ", with =FILE or without, not " + quote_input(value)};
       if (equals != std::string::npos && equals + 1 == value.size()) return Failure{"=FILE needs a file's name"};
       options.report = format.value();
       // Without "=" report_file keeps its default "-", so "tap" and "tap=-" mean the same.
       if (equals != std::string::npos) options.report_file = value.substr(equals + 1);
       return {};
     }},
    {"--trace", "", "before each result line, print every host call the evaluation made, with its values",
     [](Options& options, const std::string&) -> Result<void> {
       options.trace = true;
       return {};
     }},
    {"--convention", "stdcall|cdecl", "the calling convention of the stand-in (default stdcall)",
     [](Options& options, const std::string& value) -> Result<void> {
       if (value != "stdcall" && value != "cdecl") return Failure{"is stdcall or cdecl, not " + quote_input(value)};
       options.convention = value;
       return {};
     }},
    {"--stack-align", "4|16", "call the extension on a stack aligned to 16 bytes (default) or only to 4",
     [](Options& options, const std::string& value) -> Result<void> {
       if (value != "4" && value != "16") return Failure{"is 4 or 16, not " + quote_input(value)};
       // The field counts bytes below a 16-byte boundary, not the alignment itself: "4" is stored
       // as 4 and "16" as 0.
       options.misalign = value == "4" ? 4 : 0;
       return {};
     }},
    {"--fpu", "STATE",
     "hand every call this floating-point state and hold it to it: default, delphi, direct3d or "
     "x87=0xNNNN,mxcsr=0xNNNN",
     [](Options& options, const std::string& value) -> Result<void> {
       auto fpu = parse_fpu(value);
       if (!fpu) return fpu.failure();
       options.fpu = fpu.value();
       return {};
     }},
    {"--date-epoch", "YYYY-MM-DD[THH:MM:SS]",
     "pass Date literals as seconds from this instant, in UTC, and trace them so (default 1970-01-01)",
     [](Options& options, const std::string& value) -> Result<void> {
       auto epoch = parse_epoch(value);
       if (!epoch) return epoch.failure();
       options.date_epoch = epoch.value();
       return {};
     }},
    {"--init", "N", "call OnInit N times (1 to 16), as a host may",
     [](Options& options, const std::string& value) { return whole_number(value, 1, 16, options.init); }},
    {"--also", "EXT.dll", "load another extension beside the first; calls may name its functions",
     [](Options& options, const std::string& value) -> Result<void> {
       // Adds to a list, so the option may be repeated and the extensions keep the order given.
       options.also.push_back(value);
       return {};
     }},
    {"--against", "OTHER.dll",
     "evaluate every call in OTHER.dll too, another build of the extension, and print each difference",
     [](Options& options, const std::string& value) -> Result<void> {
       if (options.against) return Failure{"is given once"};
       options.against = value;
       return {};
     }},
    {"--repeat", "N",
     "then evaluate every call N times more, reporting a call that grows the process's handles or memory",
     [](Options& options, const std::string& value) { return whole_number(value, 1, 1000000000, options.repeat); }},
    {"--bench", "N", "then time every call in rounds of N evaluations, with its ratio to the first call",
     [](Options& options, const std::string& value) { return whole_number(value, 1, 1000000000, options.bench); }},
    {"--threads", "N", "then evaluate every call 10,000 times in each of N threads at once (1 to 64)",
     [](Options& options, const std::string& value) { return whole_number(value, 1, 64, options.threads); }},
    {"--reload", "N", "then load, initialise, evaluate and free the extension N more times",
     [](Options& options, const std::string& value) { return whole_number(value, 1, 100000, options.reload); }},
    {"--explore", "N",
     "instead of given calls, try each function on its arguments' edges and N random calls (1 to 1000000)",
     [](Options& options, const std::string& value) { return whole_number(value, 1, 1000000, options.explore); }},
    {"--seed", "S",
     "the seed of --explore's random calls (0 to 2147483647, default " DEVHOST_TEXT(DEVHOST_EXPLORE_SEED) ")",
     [](Options& options, const std::string& value) { return whole_number(value, 0, 2147483647, options.seed); }},
    {"--timeout", "SECONDS",
     "the longest a DllMain, OnInit or evaluation may run (1 to 3600, default 10; "
     DEVHOST_TEXT(DEVHOST_EXPLORE_TIMEOUT) " under --explore)",
     [](Options& options, const std::string& value) { return whole_number(value, 1, 3600, options.timeout); }},
    {"--help", "", "print this and exit",
     [](Options& options, const std::string&) -> Result<void> {
       options.task = Options::Task::Help;
       return {};
     }},
    {"--version", "", "print devhost's version and exit",
     [](Options& options, const std::string&) -> Result<void> {
       options.task = Options::Task::Version;
       return {};
     }},
};

// The option as help shows it: "--init N", or just "--list" with no trailing space when there is
// no value, since help_text measures this text.
std::string spelling(const OptionSpec& option) {
  return std::string(option.name) + (option.value.empty() ? "" : " ") + std::string(option.value);
}

}  // namespace

const std::vector<OptionSpec>& option_table() { return kOptions; }

std::string usage_line() { return "usage: devhost EXT.dll (--list | --calls FILE | CALL...) [OPTION...]"; }

// Takes two passes, because the column where the help starts depends on the longest spelling. That
// is "--date-epoch YYYY-MM-DD[THH:MM:SS]" with 34 characters, so "--list" with 6 is followed by 34
// - 6 + 2 = 30 spaces.
std::string help_text() {
  std::size_t width = 0;
  for (const OptionSpec& option : kOptions) width = std::max(width, spelling(option).size());
  std::string text = usage_line() + "\n\nOptions:\n";
  for (const OptionSpec& option : kOptions) {
    const std::string written = spelling(option);
    text += "  " + written + std::string(width - written.size() + 2, ' ') + std::string(option.help) + "\n";
  }
  return text + "\nGUIDE.md tells what devhost checks and what its exit status means.\n";
}

std::string version_text() { return std::string("devhost ") + DEVHOST_VERSION + "\n"; }

Result<Options> parse_options(const std::vector<std::string>& arguments) {
  const std::string see_help = "; --help lists the options";
  Options options;
  // The values alone cannot tell an option left out from one given its default, such as --timeout
  // 10, so these flags record what was written.
  bool timeout_given = false, seed_given = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const auto option = std::find_if(kOptions.begin(), kOptions.end(),
                                     [&](const OptionSpec& candidate) { return candidate.name == argument; });
    if (option == kOptions.end()) {
      // rfind from position 0 tests for a prefix without searching further. Only two dashes make
      // an option, so an argument such as "-x" goes on as a positional one.
      if (argument.rfind("--", 0) == 0) return Failure{"unknown option " + printable(argument) + see_help};
      // The first positional argument is the extension and later ones are calls, wherever options
      // stand between them.
      if (options.extension.empty()) {
        options.extension = argument;
      } else {
        options.calls.push_back(argument);
      }
      continue;
    }
    std::string value;
    if (!option->value.empty()) {
      if (i + 1 == arguments.size()) return Failure{argument + " needs a value"};
      // The next argument is taken as the value whatever it looks like, and stepping `i` keeps the
      // loop from reading it again as an option or a call.
      value = arguments[++i];
    }
    if (const auto applied = option->apply(options, value); !applied) return Failure{argument + " " + applied.error()};
    timeout_given = timeout_given || option->name == "--timeout";
    seed_given = seed_given || option->name == "--seed";
    // Leaves before the checks below, so --help works without an extension. A fault in an earlier
    // argument has already been returned by then.
    if (options.task != Options::Task::Run) return options;
  }
  // An extension alone is not enough: there must also be something to do with it, and --explore
  // counts as that.
  if (options.extension.empty() ||
      (!options.list && !options.calls_file && options.calls.empty() && options.explore == 0)) {
    return Failure{usage_line() + see_help};
  }
  if (options.explore > 0) {
    if (options.calls_file || !options.calls.empty()) {
      return Failure{"--explore makes its own calls: no --calls or CALL"};
    }
    // The first pair that holds is the one named, so the order here decides the message when
    // several conflict. --list, --also, --against and --complete are absent and may be combined
    // with --explore.
    for (const auto& [given, name] :
         {std::pair{options.strict, "--strict"}, std::pair{options.report.has_value(), "--report"},
          std::pair{options.trace, "--trace"}, std::pair{options.repeat > 0, "--repeat"},
          std::pair{options.bench > 0, "--bench"}, std::pair{options.threads > 0, "--threads"},
          std::pair{options.reload > 0, "--reload"}}) {
      if (given) return Failure{std::string("--explore and ") + name + " do not go together"};
    }
    // Applied only now, since --explore may come after --timeout on the command line; an explicit
    // --timeout 10 stays 10.
    if (!timeout_given) options.timeout = DEVHOST_EXPLORE_TIMEOUT;
  } else if (seed_given) {
    return Failure{"--seed needs --explore"};
  }
  // Completing needs calls to write out, from a file or from --explore; calls given as arguments
  // do not count.
  if (options.complete && !options.calls_file && options.explore == 0) {
    return Failure{"--complete needs --calls FILE or --explore"};
  }
  // --strict fails a line for having no expectation, while --complete is there to write the
  // expectations in.
  if (options.complete && options.strict) return Failure{"--complete and --strict do not go together"};
  // What takes standard output leaves it to nothing else.
  const bool report_out = options.report && options.report_file == "-";
  // The comparison is with "-" exactly; a --complete that names a file leaves standard output
  // free.
  const bool complete_out = options.complete && *options.complete == "-";
  if (report_out && complete_out) return Failure{"--report without =FILE and --complete - both write standard output"};
  if (report_out || complete_out) {
    const std::string taken = report_out ? "--report without =FILE" : "--complete -";
    // Each of these prints beside the results, which would mix with the report or the completed
    // file. Sending the report to a file, as in --report tap=out.tap, lifts the restriction.
    for (const auto& [given, name] :
         {std::pair{options.list, "--list"}, std::pair{options.trace, "--trace"},
          std::pair{options.repeat > 0, "--repeat"}, std::pair{options.bench > 0, "--bench"},
          std::pair{options.threads > 0, "--threads"}, std::pair{options.reload > 0, "--reload"}}) {
      if (given) return Failure{taken + " and " + name + " both write standard output"};
    }
  }
  // A reload frees and loads the first extension alone.
  if (!options.also.empty() && options.reload > 0) return Failure{"--also and --reload do not go together"};
  // The other build stands for the first extension alone.
  if (!options.also.empty() && options.against) return Failure{"--also and --against do not go together"};
  // From here the caller can rely on a non-empty extension and at least one of a listing, calls or
  // exploring.
  return options;
}

}  // namespace devhost

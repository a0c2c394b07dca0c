/*
 * Turns a list of declared functions into calls to try, and the output of running those calls into
 * verdicts. The plan step pairs edge values with seeded random ones, and the calls can then be
 * written out as text. Two runs of the same calls are parsed into slots by line position and
 * judged against each other, and a call can be broken down into simpler candidates. A call holds
 * its function as an index, so the functions passed to the later steps must be in the order that
 * was planned with.
 */
#include "devhost/explore.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "devhost/calls_file.h"
#include "devhost/complete.h"
#include "devhost/constants.h"
#include "devhost/findings.h"

namespace devhost::explore {
namespace {

// Works in 64 bits so that negating or stepping past a value cannot overflow, then narrows. For 4
// it adds 4, -4, 3, -3, 5 and -5. Order matters: 0 goes in first and stays first, and
// add_edge_calls takes the front value as the simplest.
std::vector<std::int32_t> make_numeric_edges() {
  std::vector<std::int64_t> wide = {0, 1, -1};
  const auto with_neighbours = [&](std::int64_t value) {
    for (const std::int64_t near : {value, value - 1, value + 1}) {
      wide.push_back(near);
      wide.push_back(-near);
    }
  };
  // The loop variable must be wider than 32 bits, as it reaches 2147483648 before the condition
  // ends the loop.
  for (std::int64_t power = 2; power <= (std::int64_t{1} << 30); power *= 2) with_neighbours(power);
  for (std::int64_t power = 10; power <= 1000000000; power *= 10) with_neighbours(power);
  // A minute, an hour and a day in seconds.
  for (const std::int64_t boundary : {60, 3600, 86400}) with_neighbours(boundary);
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max(), kMin = std::numeric_limits<std::int32_t>::min();
  for (const std::int64_t limit : {kMax, kMin}) {
    wide.push_back(limit);
    // Steps inward from each limit, since the outer neighbour has no 32-bit value.
    wide.push_back(limit > 0 ? limit - 1 : limit + 1);
  }
  std::vector<std::int32_t> edges;
  for (const std::int64_t value : wide) {
    if (value < kMin || value > kMax) continue;
    const auto narrow = static_cast<std::int32_t>(value);
    // Neighbours overlap, such as 3 from both 2 and 4. The search keeps the first occurrence, and
    // so the order, where sorting would put the minimum in front.
    if (std::find(edges.begin(), edges.end(), narrow) == edges.end()) edges.push_back(narrow);
  }
  return edges;
}

std::vector<HostkitDate> make_date_edges() {
  // Null, a first word of 0 with a second word, and present dates from
  // the stand-in's first instant (date(1,0)) to its last, by the boundaries
  // of minutes, hours and days and the middle of the second word's range.
  std::vector<HostkitDate> edges = {{0, 0}, {0, 1}, {0, 0xffffffff}};
  for (const std::uint32_t second : {0u, 1u, 59u, 60u, 61u, 3599u, 3600u, 3601u, 86399u, 86400u, 86401u, 0x7fffffffu,
                                     0x80000000u, 0xfffffffeu, 0xffffffffu}) {
    edges.push_back({1, second});
  }
  return edges;
}

bool same_date(const HostkitDate& a, const HostkitDate& b) { return a.first == b.first && a.second == b.second; }

bool same_value(Type type, const Value& a, const Value& b) {
  return type == Type::Date ? same_date(a.date, b.date) : a.numeric == b.numeric;
}

// The member that the type does not use is left zero, which Call's equality relies on.
Value numeric_value(std::int32_t numeric) { return {numeric, {}}; }
Value date_value(HostkitDate date) { return {0, date}; }

// The edges of an argument of `type`, as values.
std::vector<Value> edge_values(Type type) {
  std::vector<Value> values;
  if (type == Type::Date) {
    for (const HostkitDate& date : date_edges()) values.push_back(date_value(date));
  } else {
    for (const std::int32_t numeric : numeric_edges()) values.push_back(numeric_value(numeric));
  }
  return values;
}

// Tries the full product of the edges while it fits kMostCombinations, otherwise varies one
// argument at a time. A function without arguments has a product of 1 and gets a single empty
// call. Three dates of 18 edges that exceed the limit would give 1 + 3 * 17 = 52 calls.
void add_edge_calls(std::size_t index, const Function& function, std::vector<Call>& calls) {
  const std::vector<Type>& types = function.parsed.arguments;
  std::vector<std::vector<Value>> edges;
  std::size_t combinations = 1;
  for (const Type type : types) {
    edges.push_back(edge_values(type));
    // Capped one past the limit, so the product cannot overflow however many arguments there are,
    // and still reads as too many.
    combinations = std::min(combinations * edges.back().size(), kMostCombinations + 1);
  }
  if (combinations <= kMostCombinations) {
    // Counts through the combinations, the last argument fastest.
    std::vector<std::size_t> at(types.size(), 0);
    for (std::size_t n = 0; n < combinations; ++n) {
      // The third member is set for edge calls; plan leaves it at its default for random ones.
      Call call{index, {}, true};
      for (std::size_t i = 0; i < types.size(); ++i) call.arguments.push_back(edges[i][at[i]]);
      calls.push_back(std::move(call));
      // Advances like an odometer: an index that runs out returns to 0 and carries to the argument
      // on its left. With sizes 2 and 3 the order is 0 0, 0 1, 0 2, 1 0, 1 1, 1 2.
      for (std::size_t i = types.size(); i-- > 0;) {
        if (++at[i] < edges[i].size()) break;
        at[i] = 0;
      }
    }
    return;
  }
  Call simplest{index, {}, true};
  for (const auto& values : edges) simplest.arguments.push_back(values.front());
  calls.push_back(simplest);
  for (std::size_t i = 0; i < types.size(); ++i) {
    // Starts at 1 because edge 0 of each argument is already covered by the simplest call.
    for (std::size_t e = 1; e < edges[i].size(); ++e) {
      Call call = simplest;
      call.arguments[i] = edges[i][e];
      calls.push_back(std::move(call));
    }
  }
}

void append_value(std::string& out, Type type, const Value& value) {
  // The longest number is -2147483648, 11 characters. to_chars writes no terminator, so the end
  // pointer bounds the append.
  char digits[16];
  const auto put = [&](auto number) { out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr); };
  if (type != Type::Date) {
    put(value.numeric);
  } else if (same_date(value.date, {0, 0})) {
    out += "null";
  } else {
    out += "date(";
    put(value.date.first);
    out += ",";
    put(value.date.second);
    out += ")";
  }
}

// Steps from `value` toward 0: at once, then by halving the distance.
template <typename Number>
std::vector<Number> toward_zero(Number value) {
  // Candidates run from the boldest step to the smallest: 100 gives 0, 50, 75, 88, 94, 97, 99, and
  // -5 gives 0, -3, -4. The 64-bit distance holds both signed and unsigned 32-bit input.
  std::vector<Number> steps;
  if (value == 0) return steps;
  steps.push_back(0);
  const auto wide = static_cast<std::int64_t>(value);
  for (std::int64_t distance = wide / 2; distance != 0; distance /= 2) {
    const auto step = static_cast<Number>(wide - distance);
    if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
  }
  return steps;
}

// Lists replacements for one value, simplest first, without the value itself or duplicates. The
// date (5,2) gives null, (1,2), (1,0) and (1,1); zero and null give nothing.
std::vector<Value> simpler_values(Type type, const Value& value) {
  std::vector<Value> simpler;
  if (type != Type::Date) {
    for (const std::int32_t step : toward_zero(value.numeric)) simpler.push_back(numeric_value(step));
    return simpler;
  }
  const HostkitDate date = value.date;
  const auto add = [&](HostkitDate candidate) {
    if (same_date(candidate, date)) return;
    for (const Value& had : simpler) {
      if (same_date(had.date, candidate)) return;
    }
    simpler.push_back(date_value(candidate));
  };
  add({0, 0});
  // Any first word but 0 means the same: 1 is the simplest of them.
  if (date.first > 1) add({1, date.second});
  // A first word of 0 stays 0 and a larger one becomes 1, so shortening the second word does not
  // also change which kind of date it is.
  const std::uint32_t first = std::min(date.first, 1u);
  for (const std::uint32_t step : toward_zero(date.second)) add({first, step});
  return simpler;
}

// The number of a line of `path` that `text` starts with as "PATH:LINE: ", or 0.
std::size_t line_named(std::string_view text, std::string_view path, std::size_t& length) {
  // The size check comes before the index, as the text may end right after the path. With the path
  // calls.txt, "calls.txt:12: bad" returns 12 and sets length to 14; on a return of 0 from here or
  // below, length is left untouched.
  if (text.substr(0, path.size()) != path || text.size() <= path.size() || text[path.size()] != ':') return 0;
  std::size_t number = 0;
  const char* const begin = text.data() + path.size() + 1;
  const auto [end, error] = std::from_chars(begin, text.data() + text.size(), number);
  if (error != std::errc() || end == begin || text.substr(static_cast<std::size_t>(end - text.data()), 2) != ": ") {
    return 0;
  }
  length = static_cast<std::size_t>(end - text.data()) + 2;
  return number;
}

// Calls `on_line` with each line of `text`, without its line ending.
template <typename OnLine>
void each_line(std::string_view text, OnLine&& on_line) {
  // Blank lines inside the text are passed on as empty, but a final newline does not produce an
  // extra one.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
    // The last line may lack a newline. Going on would remove npos + 1, which is 0 characters, and
    // loop forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

// Compares the function and the arguments but not the third member, so an edge call equals a
// random call with the same values.
bool Call::operator==(const Call& other) const {
  if (function != other.function || arguments.size() != other.arguments.size()) return false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Both kinds of word compared, as a call carries one type per argument and the other word stays 0.
    if (arguments[i].numeric != other.arguments[i].numeric || !same_date(arguments[i].date, other.arguments[i].date)) {
      return false;
    }
  }
  return true;
}

// Built on the first call and kept for the life of the program, so the reference stays valid.
const std::vector<std::int32_t>& numeric_edges() {
  static const std::vector<std::int32_t> edges = make_numeric_edges();
  return edges;
}

const std::vector<HostkitDate>& date_edges() {
  static const std::vector<HostkitDate> edges = make_date_edges();
  return edges;
}

// Dividing by a random power of two spreads results over all magnitudes instead of mostly huge
// ones: 1000000 over 1024 gives 976. Division rounds toward 0, where a right shift would leave
// small negatives at -1. The divisor can be 2147483648, hence the 64 bits.
std::int32_t Generator::numeric() {
  const auto value = static_cast<std::int64_t>(static_cast<std::int32_t>(word()));
  return static_cast<std::int32_t>(value / (std::int64_t{1} << (word() % 32)));
}

// About one date in eight gets a first word of 0. The words are drawn in a fixed order, so a seed
// always gives the same dates.
HostkitDate Generator::date() {
  const std::uint32_t first = word() % 8 == 0 ? 0 : 1;
  const std::uint32_t second = word();
  return {first, second >> (word() % 32)};
}

// Puts a function's edge calls before its random ones. One generator serves all functions, so
// changing the random count or an earlier function's arguments shifts the values drawn for later
// functions.
std::vector<Call> plan(const std::vector<Function>& functions, long random, std::uint32_t seed) {
  Generator generator(seed);
  std::vector<Call> calls;
  for (std::size_t index = 0; index < functions.size(); ++index) {
    const std::vector<Type>& types = functions[index].parsed.arguments;
    add_edge_calls(index, functions[index], calls);
    // Without arguments, the one edge call is all there is to try, and random calls would only
    // repeat it.
    if (types.empty()) continue;
    for (long n = 0; n < random; ++n) {
      Call call{index, {}};
      for (const Type type : types) {
        call.arguments.push_back(type == Type::Date ? date_value(generator.date())
                                                    : numeric_value(generator.numeric()));
      }
      calls.push_back(std::move(call));
    }
  }
  return calls;
}

// Writes the name with its arguments, such as name(5, date(1,60)). The call must not have more
// arguments than the declaration, whose types are looked up by position.
std::string call_text(const std::vector<Function>& functions, const Call& call) {
  const Declaration& declared = functions[call.function].parsed;
  std::string text = declared.name + "(";
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    if (i > 0) text += ", ";
    append_value(text, declared.arguments[i], call.arguments[i]);
  }
  return text + ")";
}

// Changes one argument per candidate, the leftmost first: (4, 0) gives (0, 0), (2, 0) and (3, 0).
// The result is empty once no argument can get simpler, which lets repeated shrinking end.
std::vector<Call> shrink_candidates(const std::vector<Function>& functions, const Call& call) {
  const std::vector<Type>& types = functions[call.function].parsed.arguments;
  std::vector<Call> candidates;
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    for (const Value& value : simpler_values(types[i], call.arguments[i])) {
      if (same_value(types[i], value, call.arguments[i])) continue;
      Call candidate = call;
      candidate.arguments[i] = value;
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

// Fills one slot per call from two sources. The completed text is matched by order, its nth call
// line going to slot n, while the errors are matched by the line number they name, counted from 1.
// Both agree only if the file at path has one call on each line from the first. Slots that neither
// source mentions keep their defaults.
Run read_run(std::string_view completed, std::string_view errors, std::string_view path, std::size_t count) {
  Run run;
  std::vector<Line>& lines = run.lines;
  lines.resize(count);
  std::size_t number = 0;
  bool marked = false;  // devhost's comment came just before: the call broke the contract or ended the run
  CallLine read;
  each_line(completed, [&](std::string_view text) {
    if (text.substr(0, kCompletionMark.size()) == kCompletionMark) {
      marked = true;
      return;
    }
    // Lines without a call take no slot and leave the mark standing for the next call. The count
    // check keeps surplus calls from writing past the end.
    if (!read_call_line(text, read) || read.call.empty() || number == count) return;
    Line& line = lines[number++];
    // A call with neither a mark nor a result was not reached.
    line.ran = marked || read.has_expected;
    line.returned = read.has_expected;
    if (read.has_expected) line.printed = read.expected.printed;
    marked = false;
  });
  // Where the last line went, whose readings follow it indented.
  std::vector<std::string>* last = nullptr;
  constexpr std::string_view kViolation = DEVHOST_VIOLATION_PREFIX;
  each_line(errors, [&](std::string_view text) {
    // An indented line continues the message before it. The last entry exists here, because last
    // is set just before a message is pushed.
    if (last != nullptr && text.substr(0, 2) == "  ") {
      last->back().append("\n").append(text);
      return;
    }
    last = nullptr;
    // "PATH:LINE: " after what comes before a subject: the violation prefix, a context.
    for (std::size_t from = 0; (from = text.find(path, from)) != std::string_view::npos; ++from) {
      std::size_t length = 0;
      const std::size_t at = line_named(text.substr(from), path, length);
      // The path may also occur without a valid line number, so the search goes on from the next
      // character.
      if (at == 0 || at > count) continue;
      last = &lines[at - 1].said;
      // Removes the location but keeps the text on both sides, so judge can match the same message
      // from two runs by plain comparison.
      last->push_back(std::string(text.substr(0, from)).append(text.substr(from + length)));
      return;
    }
    // A violation that names no line belongs to the run as a whole. Other unplaced lines are
    // dropped, along with indented lines after them.
    if (text.substr(0, kViolation.size()) == kViolation) {
      last = &run.outside;
      last->emplace_back(text);
    }
  });
  return run;
}

// Compares two evaluations of one call, text being its written form. If the first did not run, the
// verdict keeps its default. Messages take precedence over a changed result.
Verdict judge(const std::string& text, const Line& first, const Line& second) {
  Verdict verdict;
  if (!first.ran) return verdict;
  // Failure is assumed from here on, and a call passes only by getting through every check below.
  verdict.is = Verdict::Is::Failed;
  // What both evaluations drew alike is said once.
  verdict.said = first.said;
  for (const std::string& said : second.said) {
    if (std::find(first.said.begin(), first.said.end(), said) == first.said.end()) verdict.said.push_back(said);
  }
  if (!verdict.said.empty()) return verdict;
  if (first.returned && second.returned && first.printed != second.printed) {
    const found::ResultChanged changed{second.printed, first.printed, "when evaluated again"};
    verdict.said.push_back(finding_text({text, changed}));
    return verdict;
  }
  // Ran without a word, but the second did not: the child ended without saying why.
  if (!first.returned || !second.returned) return verdict;
  verdict.is = Verdict::Is::Passed;
  verdict.printed = first.printed;
  return verdict;
}

bool odd_number(std::string_view printed) {
  // Must come before the sign is removed, as a plain 0 is not odd. The other spellings count with
  // or without a minus.
  if (printed == "-0") return true;
  if (!printed.empty() && printed.front() == '-') printed.remove_prefix(1);
  return printed == "nan" || printed == "inf";
}

// Builds the arguments of a child run from the parent's. Options that must not carry over are
// dropped with the value after them, and the child's own calls, completion and timeout are added
// at the end.
std::vector<std::string> child_arguments(const std::vector<std::string>& arguments, const std::string& calls,
                                         const std::string& completed, long timeout) {
  std::vector<std::string> child;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--explore" || argument == "--seed" || argument == "--complete" || argument == "--timeout") {
      ++i;
      continue;
    }
    child.push_back(argument);
  }
  for (const std::string& added : {std::string("--calls"), calls, std::string("--complete"), completed,
                                   std::string("--timeout"), std::to_string(timeout)}) {
    child.push_back(added);
  }
  return child;
}

// Joins arguments by the Windows quoting rules, each with a space in front so the result can
// directly follow a program name. An empty argument becomes a pair of quotes, as it would
// otherwise vanish.
std::string command_line(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    line += ' ';
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
      line += argument;
      continue;
    }
    // Backslashes are doubled only before a quote, the closing one included.
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : argument) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Before a quote the backslashes are doubled and one more escapes the quote, so one
      // backslash and a quote become three and a quote. Before other characters they stay as they
      // are.
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    // A trailing run would otherwise escape the closing quote and swallow the next argument.
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

}  // namespace devhost::explore

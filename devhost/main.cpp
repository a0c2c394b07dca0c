// devhost: a development host for extension DLLs. Reads an extension, loads
// it beside a stand-in HOSTKIT.dll, calls its OnInit, lists what it
// registers and evaluates calls of its functions, checking the host contract
// on the way.
//
// Exit status: 0 when all went well; 1 when the extension broke the host
// contract or a calls file's result was not as expected; 2 when devhost was
// used wrongly (bad option, call, literal or file) or ran out of memory; 3
// when devhost's own code called abort, which the crash reporter gives.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "devhost/calls_file.h"
#include "devhost/complete.h"
#include "devhost/options.h"
#include "devhost/print.h"
#include "devhost/refusals.h"
#include "devhost/report.h"
#include "devhost/stop.h"
#include "devhost/stress/stress.h"
#include "devhost/win/against.h"
#include "devhost/win/call_entry.h"
#include "devhost/win/crash.h"
#include "devhost/win/explore.h"
#include "devhost/win/extension.h"
#include "devhost/win/module.h"
#include "devhost/win/outputs.h"
#include "devhost/win/results.h"
#include "devhost/win/symbols.h"

namespace devhost {
namespace {

// Results wait in devhost's own buffer, which the crash reporter flushes
// before its report, so none printed before a crash is lost.
void print_line(const std::string& line) { win::print_result_line({line}); }

// A line on standard error, after every result printed before it.
void print_error(const std::string& line) { win::write_error(printable(line) + "\n"); }

void print_findings(const Findings& findings) {
  for (const Finding& finding : findings) win::write_error(win::located_report(finding));
}

// The extension file at `path`, read and its imports checked before it is loaded.
pe::Image read_extension(const std::string& path) {
  auto image = pe::read_dll(win::read_file(path));
  if (!image) refuse(refused::Unusable{path, image.error()});
  report_any(check_imports(image->imports, path));
  report_any(check_constructors(image.value(), path));
  return std::move(image).value();
}

// Loads each of the extensions `also` and adds their functions to
// `extension`'s, that of `first`, so that calls may name any of them.
void load_also(const std::string& first, const std::vector<std::string>& also, long init, unsigned misalign,
               const win::Standin& standin, Record& record, win::Extension& extension) {
  std::vector<std::string> registered_by(extension.functions.size(), first);
  for (const std::string& path : also) {
    const pe::Image file = read_extension(path);
    std::vector<Function> added = win::load_extension(path, file.exports, init, misalign, standin, record).functions;
    if (const auto twice = registered_twice(extension.functions, registered_by, added, path)) refuse(*twice);
    for (Function& function : added) extension.functions.push_back(std::move(function));
    registered_by.resize(extension.functions.size(), path);
  }
}

// What a run writes beside its results, --report's and --complete's, and
// the call under way, for the crash reporter to close them with.
struct Closing {
  std::unique_ptr<Report> report;
  std::unique_ptr<win::OutputFile> report_file;
  std::unique_ptr<Completer> completer;
  std::unique_ptr<win::OutputFile> completed_file;
  std::string input;   // the calls file whole, when completing
  std::size_t done = 0;  // the bytes of it before the line after the one under way
  bool completed = false;  // every line of it was
  // The call under way, and its calls file's line when it has one.
  bool running = false, in_file = false, ended = false;
  std::string_view origin, call, expected, line;
  LARGE_INTEGER started{};
};
Closing closing;

double seconds_since(const LARGE_INTEGER& start) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The crash reporter's, before its line: the report with the call under
// way as crashed, and the calls file completed up to that call, the call
// left without an expectation under the crash's line, the rest as it was.
void close_after_crash(const char* text, std::size_t length) {
  std::string_view line(text, length);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (closing.report) {
    const Case crashed{closing.running ? closing.origin : std::string_view(), closing.running ? closing.call : line,
                       Outcome::Crashed, {}, closing.running ? closing.expected : std::string_view(), line,
                       closing.running ? seconds_since(closing.started) : 0};
    closing.report->write(*closing.report_file, &crashed);
    closing.report_file->close();
  }
  if (closing.completer) {
    const std::string_view rest = std::string_view(closing.input).substr(closing.done);
    if (closing.running && closing.in_file) {
      closing.completer->write_crashed(*closing.completed_file, closing.line, closing.ended, closing.call, line,
                                       closing.origin, rest);
    } else {
      closing.completed_file->put(closing.completer->text());
      closing.completed_file->put(rest);
    }
    closing.completed_file->close();
  } else if (closing.completed_file) {
    closing.completed_file->discard();
  }
}

// Evaluates calls one at a time, as they come: prints each result, or each
// way the call broke the contract, and goes on to the next. Each call is
// kept, with its first evaluation, when `keep` says that the runs after the
// calls (--repeat, --bench, --threads, --reload) repeat it.
class Evaluator {
 public:
  Evaluator(const win::Extension& extension, std::string registered_by, DateEpoch epoch, bool trace,
            unsigned misalign, Record& record, bool keep, win::Against* against, const Options& options)
      : extension_(extension),
        registered_by_(std::move(registered_by)),
        epoch_(epoch),
        trace_(trace),
        misalign_(misalign),
        record_(record),
        keep_(keep),
        against_(against),
        strict_(options.strict),
        completing_(options.complete.has_value()),
        quiet_((options.report && options.report_file == "-") || options.complete == "-") {}

  // `origin` is "FILE:LINE" for a calls file's line, empty for the command
  // line's calls; `expected` is null when the line expects nothing. The
  // texts of each call are made in buffers kept from one call to the next,
  // so that a calls file's lines cost no allocation of their own.
  Outcome evaluate(std::string_view text, std::string_view origin, const Expectation* expected) {
    subject_.assign(origin);
    if (!origin.empty()) subject_ += ": ";
    if (auto prepared = preparer_.prepare(text, extension_.functions, registered_by_, epoch_, call_); !prepared) {
      refuse(refused::BadCall{std::string(origin), prepared.error()});
    }
    const Function& function = extension_.functions[call_.function_index];
    subject_ += text;
    // Under --against the subject names the build; the call as written is compared.
    const std::size_t called_length = subject_.size();
    if (against_ != nullptr) subject_ += against_->ours_named();
    const std::string_view called(subject_.data(), called_length);
    const std::string& subject = subject_;
    if (trace_) win::set_traced(&record_);
    const bool watched = closing.report || closing.completer;
    if (watched) {
      closing.origin = origin, closing.call = text, closing.expected = expected ? expected->written : "";
      QueryPerformanceCounter(&closing.started);
      closing.running = true;
    }
    const win::Judged judged = win::evaluate_judged(call_, extension_, subject, misalign_, record_);
    closing.running = false;
    const double seconds = watched ? seconds_since(closing.started) : 0;
    win::set_traced(nullptr);
    const EntryRun& run = judged.run;
    if (trace_) {
      std::string line(trace_room(run.calls, run.call_count), '\0');
      write_trace(line.data(), line.size(), run.calls, run.call_count, run.texts, function.parsed.arguments.size(),
                  epoch_, [](const char* traced, std::size_t length) { print_line(std::string(traced, length - 1)); });
    }
    lines_.clear();
    Outcome outcome = Outcome::Passed;
    if (!judged.findings.empty()) {
      print_findings(judged.findings);
      violated_ = true;
      outcome = Outcome::Breached;
      if (against_ != nullptr) against_->compare(call_, called, judged.findings, {});
      if (closing.report) add_lines(judged.findings);
      // The comment over the line names the call alone, wherever the line moves.
      if (completing_) breach_ = finding_text({std::string(text), judged.findings.front().facts,
                                               judged.findings.front().context});
    } else {
      print_result(function, run, printed_);
      if (!quiet_) win::print_result_line({text, " = ", printed_});
      if (const Findings unexpected = check_expected(subject, printed_, expected); !unexpected.empty()) {
        print_findings(unexpected);
        // A completed file takes the new result: a change to review, not a failure.
        if (!completing_) unexpected_ = true;
        outcome = Outcome::Failed;
        if (closing.report) add_lines(unexpected);
      } else if (expected == nullptr) {
        outcome = Outcome::Unchecked;
        // A call of the command line's has no line to write an expectation on.
        if (strict_ && !origin.empty()) {
          const Findings unchecked = {{subject, found::Unchecked{printed_}}};
          print_findings(unchecked);
          unexpected_ = true;
          if (closing.report) add_lines(unchecked);
        }
      }
      if (keep_) kept_.push_back({call_, std::string(text), subject, expected_of(run, printed_)});
      if (against_ != nullptr && against_->compare(call_, called, {}, printed_)) violated_ = true;
    }
    tally_.add(outcome);
    if (closing.report) {
      closing.report->add({origin, text, outcome, outcome == Outcome::Breached ? std::string_view() : printed_,
                           expected ? expected->written : std::string_view(), lines_, seconds});
    }
    return outcome;
  }

  // The last call's printed result, and the line of its breach when completing.
  const std::string& printed() const { return printed_; }
  const std::string& breach() const { return breach_; }
  const Tally& tally() const { return tally_; }
  bool violated() const { return violated_; }
  bool unexpected() const { return unexpected_; }
  const std::vector<stress::CheckedCall>& kept() const { return kept_; }

 private:
  const win::Extension& extension_;
  const std::string registered_by_;
  const DateEpoch epoch_;
  const bool trace_;
  const unsigned misalign_;
  Record& record_;
  const bool keep_;
  win::Against* const against_;
  const bool strict_, completing_;
  const bool quiet_;  // standard output has the report or the completed file, not the results
  bool violated_ = false, unexpected_ = false;
  Tally tally_;
  std::string lines_, breach_;  // the report's lines of a call, the completed file's comment
  CallPreparer preparer_;
  Prepared call_;
  std::string subject_, printed_;
  std::vector<stress::CheckedCall> kept_;

  void add_lines(const Findings& findings) {
    for (const Finding& finding : findings) lines_.append(lines_.empty() ? "" : "\n").append(finding_text(finding));
  }
};

// Evaluates a calls file's lines as they are read from `file`; when
// completing, from the whole file read before, each line completed as it is
// evaluated.
void evaluate_calls_file(win::InputFile* file, const std::string& path, Evaluator& evaluator) {
  LineSplitter lines;
  std::size_t number = 0;
  std::string origin = path + ":";  // FILE:LINE, the FILE: kept from one line to the next
  CallLine line;
  if (closing.completed_file) {
    const bool mark = closing.input.rfind("\xef\xbb\xbf", 0) == 0;
    closing.completer = std::make_unique<Completer>(mark);
    closing.done = mark ? 3 : 0;
  }
  Completer* const completer = closing.completer.get();
  bool ended = true;  // by an LF: all lines but a last one the file ends within
  const auto on_line = [&](std::string_view text) {
    ++number;
    if (auto read = read_call_line(text, line); !read) refuse(refused::BadLine{path, number, read.error()});
    const std::size_t done = closing.done + text.size() + (ended ? 1 : 0);
    if (line.call.empty()) {
      if (completer) completer->other(text, ended);
    } else {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
      origin.resize(path.size() + 1);
      origin.append(digits, end);
      if (completer) closing.in_file = true, closing.line = text, closing.ended = ended, closing.done = done;
      const Outcome outcome = evaluator.evaluate(line.call, origin, line.has_expected ? &line.expected : nullptr);
      if (completer && outcome == Outcome::Breached) completer->breached(text, ended, line.call, evaluator.breach());
      if (completer && outcome != Outcome::Breached) {
        completer->returned(text, ended, line.call, outcome == Outcome::Passed, evaluator.printed());
      }
    }
    closing.done = done;
  };
  const auto feed = [&](std::string_view piece) {
    // A line too long is refused with its number, and the file is read no further.
    const auto fed = lines.feed(piece, on_line);
    if (!fed) refuse(refused::BadLine{path, number + 1, fed.error()});
  };
  if (completer) {
    feed(closing.input);
  } else {
    file->read_pieces(feed);
  }
  ended = false;
  lines.finish(on_line);
  if (completer) {
    completer->finish();
    closing.completed = true;
  }
}

// Everything a run does; returns 0, or kViolation when a call broke the
// contract or gave a result other than expected.
int run(const Options& options, const std::vector<std::string>& arguments) {
  const std::string& path = options.extension;
  const pe::Image file = read_extension(path);
  // Opened first, so that a missing calls file is refused before anything runs.
  auto calls_file = options.calls_file ? std::make_unique<win::InputFile>(*options.calls_file) : nullptr;
  if (options.report) {
    closing.report_file = std::make_unique<win::OutputFile>(options.report_file);
    closing.report = std::make_unique<Report>(*options.report);
  }
  // --explore writes its own, of the calls that passed.
  if (options.complete && options.explore == 0) {
    closing.completed_file = std::make_unique<win::OutputFile>(*options.complete);
  }
  if (options.report || options.complete) win::set_crash_closing(close_after_crash);

  win::hand_every_call(options.fpu);
  const win::Standin standin = win::load_standin(options.convention);
  const auto record = std::make_unique<Record>();
  standin.bind_thread(record.get());
  win::Extension extension =
      win::load_extension(path, file.exports, options.init, options.misalign, standin, *record);
  load_also(path, options.also, options.init, options.misalign, standin, *record, extension);
  if (options.list) {
    if (extension.functions.empty()) print_line("OnInit registered no functions");
    for (const Function& function : extension.functions) {
      print_line(quote_text(function.declaration) + " -> export " + function.export_name + " (ordinal " +
                 std::to_string(function.ordinal) + ")");
    }
  }

  std::optional<win::Against> against;
  if (options.against) {
    const pe::Image other = read_extension(*options.against);
    against.emplace(*options.against, other.exports, extension, path, options.init, options.misalign, standin,
                    *record);
  }

  if (options.explore > 0) {
    const bool failed = win::explore(options, arguments, extension.functions);
    return failed || (against && against->differed()) ? kViolation : 0;
  }

  std::string registered_by = path;
  for (const std::string& also : options.also) registered_by += " and " + also;
  registered_by += options.also.empty() ? " registers" : " register";
  Evaluator evaluator(extension, std::move(registered_by), options.date_epoch, options.trace, options.misalign,
                      *record, options.repeat > 0 || options.bench > 0 || options.threads > 0 || options.reload > 0,
                      against ? &*against : nullptr, options);
  if (closing.report && !options.calls.empty()) closing.report->start_suite({});
  for (const std::string& call : options.calls) evaluator.evaluate(call, {}, nullptr);
  if (calls_file) {
    if (closing.report) closing.report->start_suite(*options.calls_file);
    if (closing.completed_file) {
      // Read whole and closed first, so that the file can be replaced by its completion.
      calls_file->read_pieces([&](std::string_view piece) { closing.input.append(piece); });
      calls_file.reset();
    }
    evaluate_calls_file(calls_file.get(), *options.calls_file, evaluator);
    const Tally& tally = evaluator.tally();
    print_findings({{"", found::Tallied{tally.calls(), tally.passed, tally.failed, tally.breached, tally.unchecked}}});
  }

  // The declaration texts, copied at registration, must still read the same,
  // and no thread of the extension's may have called the service library.
  Findings changed = win::declarations_changed(extension);
  if (against) {
    for (Finding& finding : win::declarations_changed(against->extension())) changed.push_back(std::move(finding));
  }
  for (Finding& finding : win::stray_calls()) changed.push_back(std::move(finding));
  print_findings(changed);
  if (evaluator.violated() || !changed.empty()) return kViolation;
  // The runs after the calls repeat every call, so they run only when every
  // call kept the contract.
  const std::vector<stress::CheckedCall>& kept = evaluator.kept();
  if (options.repeat > 0) {
    win::set_phase(Phase::Repeats);
    stress::repeat(kept, extension, options.misalign, *record, options.repeat);
  }
  if (options.bench > 0) {
    win::set_phase(Phase::Benchmark);
    stress::bench(kept, extension, options.misalign, *record, options.bench);
  }
  if (options.threads > 0) {
    win::set_phase(Phase::ThreadRounds);
    stress::run_threads(kept, extension, standin, options.threads, options.misalign);
  }
  if (options.repeat > 0 || options.bench > 0 || options.threads > 0) {
    win::set_phase(Phase::AfterStress);
    report_any(win::stray_calls());
  }
  if (options.reload > 0) {
    win::free_extension(extension, path, *record);
    stress::reload(kept, path, file.exports, options.init, options.misalign, standin, *record, options.reload);
  }
  return evaluator.unexpected() || (against && against->differed()) ? kViolation : 0;
}

// Writes the report, and the completed calls file once every line of it
// was; a file that cannot be written is an error, the run's status kept
// unless it was 0.
void close_outputs(int& status) {
  const auto closed = [&](win::OutputFile& file) {
    if (file.close()) return;
    print_error("devhost: " + refusal_text(refused::Unwritable{file.path(), win::windows_error(GetLastError())}));
    if (status == 0) status = kMisuse;
  };
  if (closing.report) {
    closing.report->write(*closing.report_file);
    closed(*closing.report_file);
  }
  if (closing.completed_file && closing.completed) {
    closing.completed_file->put(closing.completer->text());
    closed(*closing.completed_file);
  } else if (closing.completed_file) {
    closing.completed_file->discard();
  }
}

}  // namespace
}  // namespace devhost

int wmain(int argc, wchar_t** argv) {
  using namespace devhost;
  win::take_output_handles();
  win::start_crash_reporter();
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  int status = 0;
  try {
    if (!win::reserve_frame_slot()) refuse(refused::NoTlsSlot{TLS_MINIMUM_AVAILABLE});
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(win::utf8(argv[i]));
    const auto options = parse_options(arguments);
    if (!options) refuse(options.error());
    if (options->task == Options::Task::Help) {
      win::print_text(help_text());
    } else if (options->task == Options::Task::Version) {
      win::print_text(version_text());
    } else {
      win::set_timeout(static_cast<unsigned>(options->timeout));
      win::set_date_epoch(options->date_epoch);
      status = run(options.value(), arguments);
    }
  } catch (const Stop& stop) {
    for (const std::string& line : stop.lines) print_error(line);
    print_findings(stop.findings);
    status = stop.status;
  } catch (const std::bad_alloc&) {
    // devhost's own limit, whoever's data filled the memory; said without
    // allocating again.
    win::write_error(fixed_line::kOutOfMemory);
    status = kMisuse;
  }
  close_outputs(status);
  // A run that could not print all its results has not succeeded.
  if (!win::flush_results()) {
    win::write_error(fixed_line::kResultsUnwritten);
    if (status == 0) status = kMisuse;
  }
  win::finishing(status);
}

#include "devhost/win/explore.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "devhost/explore.h"
#include "devhost/findings.h"
#include "devhost/print.h"
#include "devhost/refusals.h"
#include "devhost/stop.h"
#include "devhost/win/module.h"
#include "devhost/win/outputs.h"
#include "devhost/win/results.h"

namespace devhost::win {
namespace {

void print_lines(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    write_error(printable(std::string_view(text).substr(at, end - at)) + "\n");
    at = end + 1;
  }
}

void print_finding(const Finding& finding) { print_lines(finding_text(finding)); }

std::wstring this_program() {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length;
  while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size()) {
    path.resize(path.size() * 2);
  }
  path.resize(length);
  return path;
}

bool exists(const std::string& path) {
  return GetFileAttributesW(windows_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A handle closed when it goes.
struct Owned {
  HANDLE handle;
  explicit Owned(HANDLE h) : handle(h) {}
  ~Owned() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// The children: devhost itself, each run on a calls file in the temporary
// folder, completing it into another, its standard error into a third.
// A job holds them, so that a child does not outlive this process.
class Children {
 public:
  Children(const Options& options, const std::vector<std::string>& arguments)
      : program_(utf8(this_program())), job_(CreateJobObjectW(nullptr, nullptr)) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    const std::string base = utf8(std::wstring_view(folder, length)) + "devhost-explore-" +
                             std::to_string(GetCurrentProcessId());
    calls_ = base + ".calls", completed_ = base + ".completed", errors_ = base + ".errors";
    arguments_ = explore::child_arguments(arguments, calls_, completed_, options.timeout);
    arguments_.insert(arguments_.begin(), program_);
    if (job_.handle != nullptr) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(job_.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    // The sign of a run's end that tools/devhost waits for is this process's alone.
    SetEnvironmentVariableW(L"DEVHOST_STATUS_FILE", nullptr);
  }

  ~Children() {
    for (const std::string* path : {&calls_, &completed_, &errors_}) DeleteFileW(windows_path(*path).c_str());
  }

  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;

  // Runs each of `calls` twice, one line after the other, in a new child,
  // or `threaded`, once and then in another thread (--threads 1), and gives
  // what its run says of each line.
  std::vector<explore::Line> run(const std::vector<std::string>& calls, bool threaded = false) {
    std::string file;
    for (const std::string& call : calls) {
      file.append(call).append("\n");
      if (!threaded) file.append(call).append("\n");
    }
    write(calls_, file);
    DeleteFileW(windows_path(completed_).c_str());
    const DWORD status = run_child(threaded);
    said_ = read_file(errors_);
    // devhost refused to go on, or failed itself: what it said is this run's end.
    if (status == DEVHOST_EXIT_MISUSE || status == DEVHOST_EXIT_ABORTED) {
      Stop stop{static_cast<int>(status), {}};
      for (std::size_t at = 0; at < said_.size();) {
        const std::size_t end = std::min(said_.find('\n', at), said_.size());
        stop.lines.push_back(said_.substr(at, end - at));
        at = end + 1;
      }
      throw stop;
    }
    const std::string completed = exists(completed_) ? read_file(completed_) : std::string();
    explore::Run read = explore::read_run(completed, said_, calls_, calls.size() * (threaded ? 1 : 2));
    for (std::string& finding : read.outside) {
      const bool known = std::find(outside_.begin(), outside_.end(), finding) != outside_.end();
      if (!known) outside_.push_back(std::move(finding));
    }
    return std::move(read.lines);
  }

  // What the last child wrote on standard error.
  const std::string& said() const { return said_; }

  // The children's violations that named no call, each once.
  const std::vector<std::string>& outside() const { return outside_; }

 private:
  // Runs a child on the calls file, its standard error into the errors file; its exit status.
  DWORD run_child(bool threaded) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const Owned errors(CreateFileW(windows_path(errors_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (errors.handle == INVALID_HANDLE_VALUE) refuse(refused::Unwritable{errors_, windows_error(GetLastError())});
    const Owned nothing(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherited, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.handle;
    startup.hStdOutput = nothing.handle;
    startup.hStdError = errors.handle;
    std::wstring line = wide(explore::command_line(arguments_).substr(1) + (threaded ? " --threads 1" : ""));
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &child)) {
      refuse(refused::ChildUnstartable{program_, windows_error(GetLastError())});
    }
    const Owned process(child.hProcess), thread(child.hThread);
    if (job_.handle != nullptr) AssignProcessToJobObject(job_.handle, process.handle);
    ResumeThread(thread.handle);
    WaitForSingleObject(process.handle, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.handle, &status);
    return status;
  }

  void write(const std::string& path, const std::string& text) {
    const Owned file(CreateFileW(windows_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file.handle == INVALID_HANDLE_VALUE ||
        !WriteFile(file.handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
      refuse(refused::Unwritable{path, windows_error(GetLastError())});
    }
  }

  const std::string program_;
  std::string calls_, completed_, errors_;
  std::vector<std::string> arguments_;
  const Owned job_;
  std::string said_;
  std::vector<std::string> outside_;
};

struct Failing {
  explore::Call call;
  std::string first;  // the call as it failed first
  explore::Verdict verdict;
  bool threaded = false;  // failed in another thread alone, where shrinking does not look
};

// Shrinks `failing`: one child a step, on the candidates simplest first,
// the first that fails the next step, until none does.
void shrink(Failing& failing, const std::vector<Function>& functions, Children& children) {
  for (bool stepped = true; stepped;) {
    stepped = false;
    const std::vector<explore::Call> candidates = explore::shrink_candidates(functions, failing.call);
    if (candidates.empty()) return;
    std::vector<std::string> texts;
    for (const explore::Call& candidate : candidates) texts.push_back(explore::call_text(functions, candidate));
    const std::vector<explore::Line> lines = children.run(texts);
    for (std::size_t k = 0; k < candidates.size() && !stepped; ++k) {
      explore::Verdict verdict = explore::judge(texts[k], lines[2 * k], lines[2 * k + 1]);
      if (verdict.is == explore::Verdict::Is::Unrun) break;
      if (verdict.is != explore::Verdict::Is::Failed) continue;
      failing.call = candidates[k];
      failing.verdict = std::move(verdict);
      stepped = true;
    }
  }
}

}  // namespace

bool explore(const Options& options, const std::vector<std::string>& arguments,
             const std::vector<Function>& functions) {
  // Made first, so that a file that cannot be written is refused before anything runs.
  const auto completed = options.complete ? std::make_unique<OutputFile>(*options.complete) : nullptr;
  Children children(options, arguments);
  const auto seed = static_cast<std::uint32_t>(options.seed);
  const std::vector<explore::Call> calls = explore::plan(functions, options.explore, seed);
  std::vector<std::string> texts;
  for (const explore::Call& call : calls) texts.push_back(explore::call_text(functions, call));

  std::vector<bool> failed(functions.size(), false);
  std::vector<Failing> failings;
  std::vector<Finding> odd(functions.size(), Finding{"", found::OddResult{}});
  std::vector<std::optional<std::string>> passed(calls.size());  // each call's result, once it passed
  std::size_t ran = 0;
  // Each child from the first call not yet run of a function that has not failed.
  for (std::size_t next = 0;;) {
    std::vector<std::size_t> batch;
    std::vector<std::string> batch_texts;
    for (std::size_t i = next; i < calls.size(); ++i) {
      if (failed[calls[i].function]) continue;
      batch.push_back(i);
      batch_texts.push_back(texts[i]);
    }
    if (batch.empty()) break;
    const std::vector<explore::Line> lines = children.run(batch_texts);
    std::size_t done = 0;
    for (; done < batch.size(); ++done) {
      const std::size_t i = batch[done];
      explore::Verdict verdict = explore::judge(texts[i], lines[2 * done], lines[2 * done + 1]);
      if (verdict.is == explore::Verdict::Is::Unrun) break;
      ++ran;
      const std::size_t function = calls[i].function;
      if (verdict.is == explore::Verdict::Is::Passed) {
        passed[i] = verdict.printed;
        auto& note = std::get<found::OddResult>(odd[function].facts);
        if (note.call.empty() && explore::odd_number(verdict.printed)) note = {texts[i], verdict.printed};
      } else if (!failed[function]) {
        failed[function] = true;
        failings.push_back({calls[i], texts[i], std::move(verdict)});
      }
    }
    if (done == 0) {
      // The child ended before its first call: what it said is that call's failure.
      ++ran;
      failed[calls[batch[0]].function] = true;
      failings.push_back({calls[batch[0]], texts[batch[0]], {explore::Verdict::Is::Failed, "", {children.said()}}});
      done = 1;
    }
    next = batch[done - 1] + 1;
  }

  // The first edge calls that passed of each function that has not
  // failed, in another thread too, each 10,000 times (--threads 1); what
  // fails only there is as simple as it gets. A thread ends at its first
  // failure: the calls after it go again.
  for (bool again = true; again;) {
    again = false;
    std::vector<std::size_t> edges;
    std::vector<std::string> edge_texts;
    std::vector<std::size_t> taken(functions.size(), 0);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::size_t function = calls[i].function;
      if (!calls[i].edge || !passed[i] || failed[function] || taken[function] == DEVHOST_EXPLORE_THREADED) continue;
      ++taken[function];
      edges.push_back(i);
      edge_texts.push_back(texts[i]);
    }
    if (edges.empty()) break;
    const std::vector<explore::Line> lines = children.run(edge_texts, true);
    for (std::size_t k = 0; k < edges.size(); ++k) {
      const std::size_t i = edges[k];
      if (lines[k].said.empty()) continue;
      passed[i].reset();
      if (failed[calls[i].function]) continue;
      failed[calls[i].function] = again = true;
      failings.push_back({calls[i], texts[i], {explore::Verdict::Is::Failed, "", lines[k].said}, true});
    }
  }
  std::stable_sort(failings.begin(), failings.end(),
                   [](const Failing& a, const Failing& b) { return a.call.function < b.call.function; });

  for (Failing& failing : failings) {
    if (!failing.threaded) shrink(failing, functions, children);
    const std::string shrunk = explore::call_text(functions, failing.call);
    print_finding({options.extension, found::ExploreFailed{shrunk, failing.first}});
    for (const std::string& said : failing.verdict.said) print_lines(said);
  }
  for (const std::string& said : children.outside()) print_lines(said);
  for (Finding& note : odd) {
    if (std::get<found::OddResult>(note.facts).call.empty()) continue;
    note.subject = options.extension;
    print_finding(note);
  }
  print_finding({options.extension,
                 found::Explored{functions.size(), ran, failings.size(), children.outside().size(), seed}});
  if (completed) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (!passed[i]) continue;
      completed->put(texts[i]);
      completed->put(" = ");
      completed->put(*passed[i]);
      completed->put("\n");
    }
    if (!completed->close()) refuse(refused::Unwritable{completed->path(), windows_error(GetLastError())});
  }
  return !failings.empty() || !children.outside().empty();
}

}  // namespace devhost::win

#include "devhost/win/against.h"

#include "devhost/refusals.h"
#include "devhost/win/results.h"
#include "devhost/win/symbols.h"

namespace devhost::win {
namespace {

// Each located, as devhost's own are: the other build's breaches too.
void print_findings(const Findings& findings) {
  for (const Finding& finding : findings) write_error(located_report(finding));
}

}  // namespace

Against::Against(const std::string& path, const std::vector<pe::Export>& exports, const Extension& ours,
                 const std::string& ours_path, long init, unsigned misalign, const Standin& standin, Record& record)
    : path_(path),
      ours_named_(" in " + ours_path),
      theirs_named_(" in " + path),
      misalign_(misalign),
      record_(record),
      theirs_(load_extension(path, exports, init, misalign, standin, record)) {
  // Windows may hand back a module already loaded under the same name rather
  // than load a second copy: the builds could not then be told apart.
  if (theirs_.module == ours.module) refuse(refused::OneModule{ours_path, path});
  BuildsMatched matched = match_builds(ours.functions, theirs_.functions, path);
  print_findings(matched.differences);
  differed_ = !matched.differences.empty();
  matched_ = std::move(matched.theirs);
}

bool Against::compare(const Prepared& call, std::string_view subject, const Findings& findings,
                      const std::string& printed) {
  // A function the builds register differently was told at load; the other
  // build cannot take this build's call of it.
  const std::size_t index = matched_[call.function_index];
  if (index == kNotMatched) return false;
  call_.function_index = index;
  call_.arguments.assign(call.arguments.begin(), call.arguments.end());
  subject_.assign(subject);
  theirs_subject_.assign(subject).append(theirs_named_);
  const Judged judged = evaluate_judged(call_, theirs_, theirs_subject_, misalign_, record_);
  print_findings(judged.findings);
  ours_.printed = findings.empty() ? printed : std::string();
  ours_.lines = compared_lines(findings);
  other_.lines = compared_lines(judged.findings);
  if (judged.findings.empty()) {
    print_result(theirs_.functions[index], judged.run, other_.printed);
  } else {
    other_.printed.clear();
  }
  const Findings differences = compare_builds(subject_, ours_, other_, path_);
  print_findings(differences);
  differed_ = differed_ || !differences.empty();
  return !judged.findings.empty();
}

}  // namespace devhost::win

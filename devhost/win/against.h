// Another build of the extension, loaded beside it (--against): each call
// is evaluated in both builds, and what they do differently is printed. The
// comparison is contract.h's; this only loads, calls and hands it the facts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "devhost/contract.h"
#include "devhost/prepare.h"
#include "devhost/win/extension.h"

namespace devhost::win {

class Against {
 public:
  // Loads the build at `path` as the extension `ours` was loaded (the file's
  // `exports` read before), refuses it when Windows gives it the module of
  // `ours`, at `ours_path`, and prints each function the two register
  // differently.
  Against(const std::string& path, const std::vector<pe::Export>& exports, const Extension& ours,
          const std::string& ours_path, long init, unsigned misalign, const Standin& standin, Record& record);

  // What the subject of a call in this build ends with, naming it: " in PATH".
  const std::string& ours_named() const { return ours_named_; }

  // Evaluates `call`, prepared for this build, in the other, `subject`
  // being the call as written and where: its violations are printed naming
  // the other build, and the difference from this build's `findings`, or
  // from its result `printed` where it had none. True when the other build
  // broke the contract.
  bool compare(const Prepared& call, std::string_view subject, const Findings& findings, const std::string& printed);

  // True once the builds did anything differently.
  bool differed() const { return differed_; }

  const Extension& extension() const { return theirs_; }

 private:
  const std::string path_, ours_named_, theirs_named_;
  const unsigned misalign_;
  Record& record_;
  Extension theirs_;
  std::vector<std::size_t> matched_;  // for each of this build's functions, the other's of its declaration
  bool differed_ = false;
  Prepared call_;
  std::string subject_, theirs_subject_;
  BuildOutcome ours_, other_;
};

}  // namespace devhost::win

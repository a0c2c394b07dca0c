// A call as the user wrote it, made ready to evaluate: which registered
// function it names and its arguments as the host would hold them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "devhost/contract.h"
#include "devhost/result.h"

namespace devhost {

struct Prepared {
  std::size_t function_index;  // into the registered functions; stays right when the extension is loaded again
  std::vector<Value> arguments;
};

// Prepares `text` into `prepared`, whose room is kept from one call to the
// next, so that a calls file's lines cost no allocation of their own.
// Refuses, with a one-line reason, a call that is not ASCII, not of the
// form Name(literal, ...), names no registered function, has the wrong
// number of arguments or a literal that is not of its argument's type.
// `registered_by` says who registered `functions`: "ext.dll registers".
// A Date's second word counts from `epoch`.
class CallPreparer {
 public:
  Result<void> prepare(std::string_view text, const std::vector<Function>& functions,
                       const std::string& registered_by, DateEpoch epoch, Prepared& prepared);

 private:
  Call call_;
};

}  // namespace devhost

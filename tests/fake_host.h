// A recording stand-in for HOSTKIT, for testing the binding natively: it
// hands out queued arguments, records every call in order, and returns a
// distinct value from each so a test can tell which call's result came back.
// Fixed-size storage only, so recording allocates nothing; each thread has
// its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devhost/types.h"
#include "functions/date_diff.h"
#include "hostkit/hostkit.h"

namespace fake_host {

inline constexpr std::size_t kMaxCalls = 8;
inline constexpr std::size_t kMaxText = 64;

struct Call {
  devhost::Op op;
  int returned;
  HostkitUserFunction entry;          // RegisterUserFunction
  const char* text_pointer;    // RegisterUserFunction, SetStringResult
  char text[kMaxText];         // copy of the text, taken during the call
  double number;               // SetNumericResult
};

// Forgets all calls and arguments.
void reset();
void queue_numeric(std::int32_t value);
void queue_date(timefuncs::HostDate date);

std::size_t call_count();
const Call& call(std::size_t index);

}  // namespace fake_host

// What the stand-in HOSTKIT.dll shares with devhost.exe: the registrations,
// and for each thread the arguments queued for its evaluation and the record
// of the host calls the evaluation made. Fixed sizes; what does not fit is
// counted but not kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/hostkit.h"

namespace standin {

enum class Op : std::int32_t { RegisterUserFunction, GetDateArg, GetNumericArg, SetNumericResult, SetStringResult };

inline const char* op_name(Op op) {
  switch (op) {
    case Op::RegisterUserFunction: return "RegisterUserFunction";
    case Op::GetDateArg: return "GetDateArg";
    case Op::GetNumericArg: return "GetNumericArg";
    case Op::SetNumericResult: return "SetNumericResult";
    case Op::SetStringResult: return "SetStringResult";
  }
  return "?";
}

inline constexpr int kMaxRegistrations = 64;
inline constexpr int kMaxArguments = 16;
inline constexpr int kMaxCalls = 32;
inline constexpr std::size_t kMaxText = 65536;

struct Registration {
  UserFunction entry;
  const char* declaration;
};

struct Registry {
  Registration registrations[kMaxRegistrations];
  int count;
};

// An argument as the host holds it: the operation that fetches it and its value.
struct Argument {
  Op fetched_with;
  std::int32_t numeric;
  std::uint32_t first, second;
};

struct Recorded {
  Op op;
  bool null_pointer;  // the function passed a null pointer to the operation
};

struct Evaluation {
  Argument arguments[kMaxArguments];
  int argument_count;
  int next_argument;
  Recorded calls[kMaxCalls];
  int call_count;
  char text[kMaxText];  // the String result, copied
  double number;        // the Numeric result
};

// Clears the record and queues `count` arguments for the next evaluation.
inline void begin(Evaluation& evaluation, const Argument* arguments, int count) {
  evaluation.argument_count = count;
  for (int i = 0; i < count; ++i) evaluation.arguments[i] = arguments[i];
  evaluation.next_argument = 0;
  evaluation.call_count = 0;
  evaluation.text[0] = '\0';
  evaluation.number = 0.0;
}

}  // namespace standin

// Exported by name for devhost, beside the five operations by ordinal:
// the registrations, and binding an evaluation to the calling thread, whose
// host calls then fill it. devhost owns the evaluations.
extern "C" {
using StandinRegistryFunction = standin::Registry* (*)();
using StandinBindThreadFunction = void (*)(standin::Evaluation*);
}

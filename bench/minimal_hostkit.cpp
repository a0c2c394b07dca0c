// The least a service library does for an extension's calls, for the
// minimal host: it hands out the words the host queued, keeps a number, and
// copies a text into its own buffer, as a host must before the extension's
// buffer goes away. No record, no check. Exports the five operations by
// their ordinals, as HOSTKIT.dll, and MinimalStateOf by name.
#include <cstddef>
#include <cstdint>

#include "bench/minimal_state.h"
#include "hostkit/hostkit.h"
#include "hostkit/hostkit_ops.h"

namespace {

MinimalState state;

template <typename F>
struct Stdcall;
template <typename R, typename... A>
struct Stdcall<R(A...)> {
  using Type = R __stdcall(A...);
};

}  // namespace

// minimal_NAME is operation NAME: hostkit.h's prototype, as __stdcall,
// under the symbol the import definition exports (NAME@BYTES). A definition
// below that differs from the prototype does not compile.
#define MINIMAL_OPERATION(name, ordinal, bytes, role, type, count) \
  extern "C" Stdcall<decltype(::name)>::Type minimal_##name asm("_" #name "@" #bytes);
HOSTKIT_OPERATIONS(MINIMAL_OPERATION)
#undef MINIMAL_OPERATION

extern "C" {

MinimalState* MinimalStateOf() { return &state; }

int __stdcall minimal_RegisterUserFunction(HostkitUserFunction, const char*) {
  ++state.registered;
  return 1;
}

int __stdcall minimal_GetDateArg(std::uint32_t* first, std::uint32_t* second) {
  *first = state.words[state.next];
  *second = state.words[state.next + 1];
  state.next += 2;
  return 1;
}

int __stdcall minimal_GetNumericArg(std::int32_t* value) {
  *value = static_cast<std::int32_t>(state.words[state.next++]);
  return 1;
}

int __stdcall minimal_SetNumericResult(double value) {
  state.number = value;
  state.kind = 'n';
  return 1;
}

int __stdcall minimal_SetStringResult(const char* text) {
  // Measured first, then copied: a loop that copies as it reads found its
  // loads waiting on its stores whenever the two buffers' addresses matched
  // in their low 12 bits, which varied from run to run.
  std::size_t length = 0;
  while (text[length] != '\0' && length < sizeof state.text - 1) ++length;
  for (std::size_t i = 0; i < length; ++i) state.text[i] = text[i];
  state.text[length] = '\0';
  state.length = length;
  state.kind = 't';
  return 1;
}

}  // extern "C"

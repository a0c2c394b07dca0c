// The stand-in for the host's service library: keeps the registrations,
// hands out the queued arguments of the calling thread's evaluation, copies
// its result and records each call. Built once per calling convention.
#include <windows.h>

#include <cstring>

#include "devhost/standin/session.h"

namespace {

standin::Registry registry;

// Each thread's evaluation, as devhost bound it: a plain TLS slot, so a host
// call costs one TlsGetValue and no thread start or exit does any work here.
DWORD evaluation_slot = TLS_OUT_OF_INDEXES;

standin::Evaluation unbound;  // for calls from a thread devhost did not bind

standin::Evaluation& current() {
  auto* bound = static_cast<standin::Evaluation*>(TlsGetValue(evaluation_slot));
  return bound != nullptr ? *bound : unbound;
}

standin::Recorded* record(standin::Evaluation& evaluation, standin::Op op) {
  const int index = evaluation.call_count++;
  if (index >= standin::kMaxCalls) return nullptr;
  evaluation.calls[index] = standin::Recorded{op, false};
  return &evaluation.calls[index];
}

// True when a null pointer was passed, which the record keeps.
bool null_passed(standin::Recorded* call, const void* pointer) {
  if (pointer != nullptr) return false;
  if (call != nullptr) call->null_pointer = true;
  return true;
}

// The next queued argument, or null when none is left.
const standin::Argument* next_argument(standin::Evaluation& evaluation) {
  if (evaluation.next_argument >= evaluation.argument_count) return nullptr;
  return &evaluation.arguments[evaluation.next_argument++];
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    evaluation_slot = TlsAlloc();
    return evaluation_slot != TLS_OUT_OF_INDEXES;
  }
  return TRUE;
}

standin::Registry* StandinRegistry() { return &registry; }
void StandinBindThread(standin::Evaluation* evaluation) { TlsSetValue(evaluation_slot, evaluation); }

int HOSTKIT_CALL RegisterUserFunction(UserFunction entry, const char* declaration) {
  record(current(), standin::Op::RegisterUserFunction);
  const int index = registry.count++;
  if (index >= standin::kMaxRegistrations) return 0;
  registry.registrations[index] = standin::Registration{entry, declaration};
  return 1;
}

int HOSTKIT_CALL GetDateArg(std::uint32_t* first, std::uint32_t* second) {
  standin::Evaluation& evaluation = current();
  standin::Recorded* call = record(evaluation, standin::Op::GetDateArg);
  const standin::Argument* argument = next_argument(evaluation);
  if (null_passed(call, first) || null_passed(call, second) || argument == nullptr) return 0;
  *first = argument->first;
  *second = argument->second;
  return 1;
}

int HOSTKIT_CALL GetNumericArg(std::int32_t* value) {
  standin::Evaluation& evaluation = current();
  standin::Recorded* call = record(evaluation, standin::Op::GetNumericArg);
  const standin::Argument* argument = next_argument(evaluation);
  if (null_passed(call, value) || argument == nullptr) return 0;
  *value = argument->numeric;
  return 1;
}

int HOSTKIT_CALL SetNumericResult(double value) {
  standin::Evaluation& evaluation = current();
  record(evaluation, standin::Op::SetNumericResult);
  evaluation.number = value;
  return 1;
}

int HOSTKIT_CALL SetStringResult(const char* text) {
  standin::Evaluation& evaluation = current();
  standin::Recorded* call = record(evaluation, standin::Op::SetStringResult);
  if (null_passed(call, text)) return 0;
  // Copied now: the text lives in the caller's buffer. A longer one is cut.
  const std::size_t length = strnlen(text, standin::kMaxText - 1);
  std::memcpy(evaluation.text, text, length);
  evaluation.text[length] = '\0';
  return 1;
}

}  // extern "C"

/*
 * Plays the host for native tests by defining the hostkit.h operations with C linkage. Each
 * operation goes through host_call, which opens a HostCall in the thread's state, lets the handle
 * overload for its argument types take a queued argument or keep a result or registration, and
 * returns a number that tells the call apart. A test calls begin before the entry point runs, then
 * reads the outcome through run, text_of and received. Registrations outlive begin and go only
 * with forget_registrations.
 */
#include "tests/fake_host.h"

#include <cstdlib>
#include <cstring>

namespace fake_host {
namespace {

using devhost::HostCall;
using devhost::Op;

struct State {
  devhost::Value arguments[kMaxArguments];
  HostCall calls[kMaxCalls];
  char texts[kTextRoom];
  devhost::Record record;
  devhost::Registration registrations[kMaxRegistrations];
  std::size_t registration_count;
};

// Per thread, like a host that keeps concurrent evaluations apart.
thread_local State state;

// Overflowing the fixed storage is a fault in the binding.
void room_for(std::size_t needed, std::size_t room) {
  if (needed > room) std::abort();
}

HostCall& record(Op op) {
  devhost::Record& into = state.record;
  // begin must have run on this thread first, as it points the record at its call and text
  // storage.
  room_for(into.call_count + 1, kMaxCalls);
  HostCall& call = into.calls[into.call_count++];
  // Slots are used again after a new begin, so what an earlier call left is cleared.
  call = HostCall{};
  call.op = op;
  // A native call passes its arguments as C does: there is no 32-bit stack
  // to read a convention from, as for a call through the SDK's shims.
  call.through_shim = true;
  return call;
}

// Date and numeric fetches share this one cursor, so arguments come out in the order begin queued
// them, whichever kind is asked for.
const devhost::Value* next_argument() {
  devhost::Record& from = state.record;
  if (from.next_argument >= from.argument_count) return nullptr;
  return &from.arguments[from.next_argument++];
}

// What each operation does, chosen by the types hostkit.h gives its
// arguments. Past the queued arguments, a fetch leaves the words as they
// were, as the stand-in does.
void handle(HostCall& call, HostkitUserFunction entry, const char* declaration) {
  call.null_pointer = declaration == nullptr;
  room_for(state.registration_count + 1, kMaxRegistrations);
  devhost::Registration& registration = state.registrations[state.registration_count++];
  registration.entry = reinterpret_cast<devhost::EntryAddress>(entry);
  registration.declaration = declaration;
  registration.readable = true;
  // Bounded by the copy's size less one, so a longer declaration is cut and the terminator still
  // fits.
  registration.length = declaration == nullptr ? 0 : strnlen(declaration, sizeof registration.copy - 1);
  // memcpy needs a valid source even for zero bytes, hence the "" for a null declaration.
  std::memcpy(registration.copy, declaration == nullptr ? "" : declaration, registration.length);
  registration.copy[registration.length] = '\0';
}

void handle(HostCall& call, std::uint32_t* first, std::uint32_t* second) {
  // Taken before the null check, so a call with a null pointer still uses up its argument.
  const devhost::Value* next = next_argument();
  call.null_pointer = first == nullptr || second == nullptr;
  if (call.null_pointer || next == nullptr) return;
  call.value = *next;
  *first = next->date.first;
  *second = next->date.second;
}

void handle(HostCall& call, std::int32_t* value) {
  const devhost::Value* next = next_argument();
  call.null_pointer = value == nullptr;
  if (call.null_pointer || next == nullptr) return;
  call.value = *next;
  *value = next->numeric;
}

void handle(HostCall& call, double value) { call.number = value; }

void handle(HostCall& call, const char* text) {
  call.null_pointer = text == nullptr;
  if (call.null_pointer) return;
  devhost::Record& into = state.record;
  const std::size_t length = std::strlen(text);
  // Texts lie end to end without terminators, found by offset and length: from an empty store,
  // "ab" then "cde" start at 0 and 2.
  room_for(into.text_size + length, kTextRoom);
  std::memcpy(into.texts + into.text_size, text, length);
  call.text_offset = into.text_size;
  call.text_length = length;
  into.text_size += length;
}

}  // namespace

void begin(std::initializer_list<devhost::Value> arguments) {
  room_for(arguments.size(), kMaxArguments);
  std::size_t count = 0;
  // Copied into the state because the initializer_list's array may be gone by the time the entry
  // point fetches.
  for (const devhost::Value& argument : arguments) state.arguments[count++] = argument;
  state.record.calls = state.calls;
  state.record.call_capacity = kMaxCalls;
  state.record.texts = state.texts;
  state.record.text_capacity = kTextRoom;
  devhost::begin(state.record, state.arguments, count);
}

void forget_registrations() { state.registration_count = 0; }

devhost::EntryRun run() {
  devhost::MachineState machine{};
  machine.x87_control = devhost::kDefaultFpu.x87_control;
  machine.x87_tags = 0xffff;
  machine.mxcsr = devhost::kDefaultFpu.mxcsr;
  // The same machine state is passed twice, so comparing the two shows no change.
  return {state.record.calls, state.record.call_count, state.record.texts, machine, machine};
}

// With kMaxCalls at 8, the results run from 100 for the first call to 107 for the eighth.
int returned_by(std::size_t index) { return 100 + static_cast<int>(index); }

std::string text_of(const devhost::HostCall& call) {
  return std::string(state.record.texts + call.text_offset, call.text_length);
}

std::vector<devhost::Received> received() {
  std::vector<devhost::Received> out;
  for (std::size_t i = 0; i < state.registration_count; ++i) {
    const devhost::Registration& registration = state.registrations[i];
    devhost::Received one{registration.entry, std::nullopt, false,
                          reinterpret_cast<std::uintptr_t>(registration.declaration)};
    // Built from the copy made at registration, not from the caller's pointer; a null declaration
    // stays nullopt, which keeps it distinct from an empty one.
    if (registration.declaration != nullptr) one.declaration = std::string(registration.copy, registration.length);
    out.push_back(std::move(one));
  }
  return out;
}

}  // namespace fake_host

// The five operations, each as hostkit.h declares it: recorded, handled,
// and returning its distinct value.
namespace {

template <typename... Arguments>
int host_call(devhost::Op op, Arguments... arguments) {
  devhost::HostCall& call = fake_host::record(op);
  fake_host::handle(call, arguments...);
  // handle adds no calls, so the last index is still this call's.
  return fake_host::returned_by(fake_host::state.record.call_count - 1);
}

}  // namespace

// Parameter types come from OpPrototype, and the count in the operation list picks the macro by
// pasting; an operation with three arguments would need a _3 pair here and a matching handle
// overload.
#define FAKE_PARAMETERS_1(name) devhost::OpPrototype<devhost::Op::name>::Argument<0> a0
#define FAKE_PARAMETERS_2(name) FAKE_PARAMETERS_1(name), devhost::OpPrototype<devhost::Op::name>::Argument<1> a1
#define FAKE_ARGUMENTS_1 a0
#define FAKE_ARGUMENTS_2 a0, a1
#define FAKE_OPERATION(name, ordinal, bytes, role, type, count) \
  int name(FAKE_PARAMETERS_##count(name)) { return host_call(devhost::Op::name, FAKE_ARGUMENTS_##count); }
extern "C" {
HOSTKIT_OPERATIONS(FAKE_OPERATION)
}

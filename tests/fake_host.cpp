#include "tests/fake_host.h"

#include <cstdlib>
#include <cstring>

namespace fake_host {
namespace {

struct State {
  int32_t numerics[4];
  std::size_t numeric_count, numeric_next;
  timefuncs::HostDate dates[4];
  std::size_t date_count, date_next;
  Call calls[kMaxCalls];
  std::size_t call_count;
};

// Per thread, like a host that keeps concurrent evaluations apart.
thread_local State state;

// Records a call, or aborts: overflowing the record is a fault in the binding.
Call& record(devhost::Op op) {
  if (state.call_count == kMaxCalls) {
    std::abort();
  }
  Call& call = state.calls[state.call_count];
  call = Call{};
  call.op = op;
  call.returned = 100 + static_cast<int>(state.call_count);
  ++state.call_count;
  return call;
}

void copy_text(Call& call, const char* text) {
  call.text_pointer = text;
  std::strncpy(call.text, text, kMaxText - 1);
}

}  // namespace

void reset() { state = State{}; }

void queue_numeric(int32_t value) { state.numerics[state.numeric_count++] = value; }

void queue_date(timefuncs::HostDate date) { state.dates[state.date_count++] = date; }

std::size_t call_count() { return state.call_count; }

const Call& call(std::size_t index) { return state.calls[index]; }

}  // namespace fake_host

using devhost::Op;
using fake_host::record;
using fake_host::state;

extern "C" {

int RegisterUserFunction(HostkitUserFunction entry, const char* declaration) {
  fake_host::Call& call = record(Op::RegisterUserFunction);
  call.entry = entry;
  fake_host::copy_text(call, declaration);
  return call.returned;
}

// Past the queued arguments, the words are left as they were.
int GetDateArg(uint32_t* first, uint32_t* second) {
  fake_host::Call& call = record(Op::GetDateArg);
  if (state.date_next < state.date_count) {
    *first = state.dates[state.date_next].first;
    *second = state.dates[state.date_next].second;
    ++state.date_next;
  }
  return call.returned;
}

int GetNumericArg(int32_t* value) {
  fake_host::Call& call = record(Op::GetNumericArg);
  if (state.numeric_next < state.numeric_count) {
    *value = state.numerics[state.numeric_next++];
  }
  return call.returned;
}

int SetNumericResult(double value) {
  fake_host::Call& call = record(Op::SetNumericResult);
  call.number = value;
  return call.returned;
}

int SetStringResult(const char* text) {
  fake_host::Call& call = record(Op::SetStringResult);
  fake_host::copy_text(call, text);
  return call.returned;
}

}  // extern "C"

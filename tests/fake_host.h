// HOSTKIT for the native tests of the binding, on the stand-in's model: the
// calling thread's record, devhost's own Record, hands out one ordered
// queue of arguments and records every host call, and the registrations
// are kept beside it, so that devhost's judge reads what the binding did.
// Each call returns a distinct value, so a test can tell which call's
// result came back. Fixed-size storage only, so recording allocates
// nothing; each thread has its own.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "devhost/contract.h"
#include "devhost/record.h"

namespace fake_host {

inline constexpr std::size_t kMaxCalls = 8;
inline constexpr std::size_t kMaxArguments = 4;
inline constexpr std::size_t kMaxRegistrations = 8;
inline constexpr std::size_t kTextRoom = 256;

// Forgets the calls, and queues `arguments` for the next entry point.
void begin(std::initializer_list<devhost::Value> arguments = {});

// Forgets the registrations.
void forget_registrations();

// The calls since begin, as devhost judges an entry's run; a native call
// leaves the machine as it found it.
devhost::EntryRun run();

// What the `index`th call since begin returned.
int returned_by(std::size_t index);

// SetStringResult's text, as the host copied it.
std::string text_of(const devhost::HostCall& call);

// The registrations since forget_registrations, as the host received them.
std::vector<devhost::Received> received();

}  // namespace fake_host

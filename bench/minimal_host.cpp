// A minimal host, free of devhost, for the call benchmark: it loads the
// minimal service library (minimal_hostkit.cpp) and the extensions, and
// calls their functions as a host that does nothing else would: the
// arguments queued, the entry called, the result kept. What a call costs
// here is what the extension and the least of hosts cost together.
//
// usage: minimal_host.exe COUNT HOSTKIT.dll DLL... -- CALL...
//
// CALL is EXPORT:WORDS, the words the call's GetNumericArg (one each) and
// GetDateArg (two each) take, comma-separated: "FormatasTime:5",
// "DateDiff:1,1767225600,1,1767355200". Prints each call's result after its
// first evaluation, "CALL = 1.5" or "CALL = \"0:00:05\"", and then, as
// devhost --bench does, an empty call's time and each call's: each round
// times a batch of COUNT calls of an empty entry and of every call in turn,
// and each figure is the median over the rounds.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/minimal_state.h"
#include "devhost/constants.h"
#include "devhost/median.h"
#include "hostkit/hostkit_ops.h"

using Entry = int (*)();

extern "C" int minimal_empty_entry();
asm(R"(
    .text
_minimal_empty_entry:
    xorl  %eax, %eax
    ret
)");

namespace {

using devhost::median;

// Odd, so that a median is one round's figure; one more round goes first, not counted.
constexpr int kRounds = DEVHOST_BENCH_ROUNDS;

struct Call {
  std::string text;
  Entry entry;
  std::vector<std::uint32_t> words;
  std::vector<double> ticks, ratios, own, own_ratios;
};

// Writes what was wrong; main returns the status this gives.
int fail(const std::string& line) {
  std::fprintf(stderr, "minimal_host: %s\n", line.c_str());
  return 2;
}

double batch(Entry entry, const std::vector<std::uint32_t>& words, MinimalState& state, long count) {
  state.words = words.data();
  LARGE_INTEGER start, stop;
  QueryPerformanceCounter(&start);
  for (long i = 0; i < count; ++i) {
    state.next = 0;
    entry();
  }
  QueryPerformanceCounter(&stop);
  return static_cast<double>(stop.QuadPart - start.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto dashes = std::find(arguments.begin(), arguments.end(), "--");
  if (arguments.size() < 2 || dashes == arguments.end() || dashes - arguments.begin() < 3) {
    return fail("usage: minimal_host.exe COUNT " HOSTKIT_LIBRARY " DLL... -- CALL...");
  }
  const long count = std::atol(arguments[0].c_str());
  if (count < 1) return fail("COUNT must be a whole number from 1");
  const HMODULE hostkit = LoadLibraryA(arguments[1].c_str());
  if (hostkit == nullptr) return fail("cannot load " + arguments[1]);
  const auto state_of = reinterpret_cast<MinimalStateFunction>(
      reinterpret_cast<void*>(GetProcAddress(hostkit, "MinimalStateOf")));
  if (state_of == nullptr) return fail(arguments[1] + " is not the minimal service library");
  MinimalState& state = *state_of();
  std::vector<HMODULE> extensions;
  for (auto path = arguments.begin() + 2; path != dashes; ++path) {
    const HMODULE module = LoadLibraryA(path->c_str());
    if (module == nullptr) return fail("cannot load " + *path);
    const auto on_init = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "OnInit")));
    if (on_init == nullptr) return fail(*path + " has no OnInit");
    on_init();
    extensions.push_back(module);
  }

  std::vector<Call> calls;
  for (auto text = dashes + 1; text != arguments.end(); ++text) {
    Call call{*text, nullptr, {}, {}, {}, {}, {}};
    const std::size_t colon = text->find(':');
    const std::string name = text->substr(0, colon);
    for (const HMODULE module : extensions) {
      if (call.entry == nullptr) {
        call.entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, name.c_str())));
      }
    }
    if (call.entry == nullptr) return fail("no extension exports " + name);
    for (std::size_t at = colon; at != std::string::npos; at = text->find(',', at + 1)) {
      call.words.push_back(static_cast<std::uint32_t>(std::strtoul(text->c_str() + at + 1, nullptr, 10)));
    }
    calls.push_back(std::move(call));
  }
  for (const Call& call : calls) {
    state.kind = 0;
    batch(call.entry, call.words, state, 1);
    if (state.kind == 'n') {
      std::printf("%s = %.17g\n", call.text.c_str(), state.number);
    } else if (state.kind == 't') {
      std::printf("%s = \"%s\"\n", call.text.c_str(), state.text);
    } else {
      return fail(call.text + " set no result");
    }
  }

  std::vector<double> empty_ticks, round(calls.size());
  for (int r = 0; r <= kRounds; ++r) {
    const double empty = batch(minimal_empty_entry, {}, state, count);
    for (std::size_t i = 0; i < calls.size(); ++i) round[i] = batch(calls[i].entry, calls[i].words, state, count);
    if (r == 0) continue;
    empty_ticks.push_back(empty);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      calls[i].ticks.push_back(round[i]);
      calls[i].ratios.push_back(round[i] / round[0]);
      calls[i].own.push_back(round[i] - empty);
      calls[i].own_ratios.push_back((round[i] - empty) / (round[0] - empty));
    }
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const double ns_per_call = 1e9 / static_cast<double>(frequency.QuadPart) / static_cast<double>(count);
  std::printf("an empty call: %.2f ns/call\n", median(empty_ticks) * ns_per_call);
  for (const Call& call : calls) {
    std::printf("%s: %.2f ns/call, %.3f x the first call; own cost %.2f ns, %.3f x the first call's\n",
                call.text.c_str(), median(call.ticks) * ns_per_call, median(call.ratios),
                median(call.own) * ns_per_call, median(call.own_ratios));
  }
  return 0;
}

// What loading an extension costs a host: LoadLibrary, OnInit and
// FreeLibrary, timed for each DLL named against the first one, the floor, in
// one process.
//
// usage: load_bench.exe HOSTKIT.dll FLOOR.dll DLL...
//
// HOSTKIT.dll, devhost's stand-in, is loaded first and stays loaded, as the
// host's service library does, so each extension's imports bind to it; this
// thread is bound to a record, as devhost binds its own, so that the stand-in
// takes OnInit's registrations rather than counting them as stray. Each
// round times one batch of loads of every DLL in turn; each DLL's ratio is
// the median over the rounds of its batch's time over the floor's. Prints
// one line per DLL, in the order given:
//
//   PATH: T us per load, R x the floor, N registrations per load
//
// A DLL that does not load, has no OnInit, stays loaded after FreeLibrary
// or registers a different number of functions from one load to the next
// is one line on stderr and exit status 2.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "devhost/constants.h"
#include "devhost/median.h"
#include "devhost/record.h"
#include "devhost/win/module.h"
#include "hostkit/hostkit.h"

namespace {

using devhost::median;
using devhost::win::utf8;
using devhost::win::windows_error;

// Odd, so that a median is one round's figure. One more round goes first,
// not counted, while the file cache and the loader's own tables settle.
constexpr int kRounds = DEVHOST_BENCH_ROUNDS;
// Under Wine a load takes about 0.6 ms, so a batch of the floor takes about
// 10 ms: shorter than the machine's changes of speed, long against the
// scheduling of Wine's server.
constexpr int kLoadsPerBatch = 16;

struct Extension {
  std::wstring path;
  std::string printed;  // the path as UTF-8
  std::size_t registrations_per_load = 0;
  std::vector<double> ticks, ratios;
};

// A measurement that could not be made, as one line.
struct Failure {
  std::string line;
};

// The stand-in's registrations, and the record of this thread's host calls,
// which it takes only from a thread bound to a record, as devhost's are.
struct Standin {
  devhost::Registrations& registrations;
  devhost::Record& record;
};

// Ticks for one batch of loads of `extension`; checks afterwards what the
// loads did, so that no check is timed. Each batch starts with no
// registrations and no calls, as devhost starts each load, so that once the
// first round has grown them the stand-in allocates nothing.
double batch(Extension& extension, const Standin& standin, bool first) {
  standin.registrations.count = 0;
  devhost::begin(standin.record, nullptr, 0);
  LARGE_INTEGER start, stop;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < kLoadsPerBatch; ++i) {
    const HMODULE module = LoadLibraryW(extension.path.c_str());
    if (module == nullptr) throw Failure{"cannot load " + extension.printed + ": " + windows_error(GetLastError())};
    const auto on_init =
        reinterpret_cast<HostkitUserFunction>(reinterpret_cast<void*>(GetProcAddress(module, "OnInit")));
    if (on_init == nullptr) throw Failure{extension.printed + " has no OnInit export"};
    on_init();
    FreeLibrary(module);
  }
  QueryPerformanceCounter(&stop);
  if (GetModuleHandleW(extension.path.c_str()) != nullptr) {
    throw Failure{extension.printed + " stayed loaded after FreeLibrary, so its loads were not timed"};
  }
  const std::size_t registered = standin.registrations.count;
  if (first) extension.registrations_per_load = registered / kLoadsPerBatch;
  if (registered != extension.registrations_per_load * kLoadsPerBatch) {
    throw Failure{"the OnInit of " + extension.printed + " registered " + std::to_string(registered) +
                  " functions in " + std::to_string(kLoadsPerBatch) + " loads, not the same number each time"};
  }
  return static_cast<double>(stop.QuadPart - start.QuadPart);
}

void measure(const std::wstring& standin_path, std::vector<Extension>& extensions) {
  const HMODULE standin_module = LoadLibraryW(standin_path.c_str());
  if (standin_module == nullptr) {
    throw Failure{"cannot load the stand-in " + utf8(standin_path) + ": " + windows_error(GetLastError())};
  }
  devhost::StandinExports exports{};
  const auto find = [standin_module](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(standin_module, name));
  };
  if (!devhost::find_standin_exports(find, exports)) throw Failure{utf8(standin_path) + " is not devhost's stand-in"};
  // Bound for the rest of the process, so it outlives this function.
  static devhost::Record record{};
  exports.StandinBindThread(&record);
  const Standin standin{*exports.StandinRegistrations(), record};

  std::vector<double> round(extensions.size());
  for (int r = 0; r <= kRounds; ++r) {
    for (std::size_t i = 0; i < extensions.size(); ++i) round[i] = batch(extensions[i], standin, r == 0);
    if (r == 0) continue;
    for (std::size_t i = 0; i < extensions.size(); ++i) {
      extensions[i].ticks.push_back(round[i]);
      extensions[i].ratios.push_back(round[i] / round[0]);
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fputs("usage: load_bench.exe " HOSTKIT_LIBRARY " FLOOR.dll DLL...\n", stderr);
    return 2;
  }
  std::vector<Extension> extensions;
  for (int i = 2; i < argc; ++i) extensions.push_back({argv[i], utf8(argv[i]), 0, {}, {}});
  try {
    measure(argv[1], extensions);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "load_bench: %s\n", failure.line.c_str());
    return 2;
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  const double us_per_tick = 1e6 / static_cast<double>(frequency.QuadPart);
  for (const Extension& extension : extensions) {
    std::printf("%s: %.2f us per load, %.3f x the floor, %zu registrations per load\n", extension.printed.c_str(),
                median(extension.ticks) * us_per_tick / kLoadsPerBatch, median(extension.ratios),
                extension.registrations_per_load);
  }
  std::fflush(stdout);
  return 0;
}

// Why devhost itself refuses to go on, as values: each refusal holds the
// facts the Windows side gathered (a path, the text of a Windows error, a
// line number, a name) and the printer here alone words them. Ending the
// run with one is refuse()'s, which prefixes "devhost: " and exits 2.
// Free of Windows.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "devhost/stop.h"

namespace devhost::refused {

// The stand-in HOSTKIT.dll at `path`.
struct StandinUnloadable { std::string path, error; };
struct NotStandin { std::string path; };

// An extension file: `why` says what is wrong with it ("it is not a DLL",
// "does not export OnInit"), or why the loader failed it.
struct Unusable { std::string path, why; };
struct ExtensionUnloadable { std::string path, why; };
struct Unfreeable { std::string path, error; };

// A file named on the command line; `missing` when it is not there at all.
struct Unopenable { std::string path; bool missing; std::string error; };
struct Device { std::string path; };
struct Folder { std::string path; };
struct Unreadable { std::string path, error; };
// A file devhost writes (a report, a completed calls file).
struct Unwritable { std::string path, error; };

// A calls file's line, numbered from 1, that cannot be read as a call.
struct BadLine { std::string path; std::size_t line; std::string error; };
// A call that cannot be prepared; `origin` is "FILE:LINE", or empty for the command line's.
struct BadCall { std::string origin, error; };

// A name registered by one extension under two declarations.
struct RegisteredTwice { std::string name, by, first, second; };
// A name registered by the extension `first` and again by `second`.
struct RegisteredByTwo { std::string name, first, second; };
// Two builds to compare (--against) that Windows loads as one module.
struct OneModule { std::string path, other; };
struct NoTlsSlot { unsigned long below; };
struct ThreadUnstartable { std::string error; };
// --explore's child, devhost itself at `path`, run on a calls file.
struct ChildUnstartable { std::string path, error; };

}  // namespace devhost::refused

namespace devhost {

using Refusal = std::variant<refused::StandinUnloadable, refused::NotStandin, refused::Unusable,
                             refused::ExtensionUnloadable, refused::Unfreeable, refused::Unopenable, refused::Device,
                             refused::Folder, refused::Unreadable, refused::Unwritable, refused::BadLine,
                             refused::BadCall, refused::RegisteredTwice, refused::RegisteredByTwo, refused::OneModule,
                             refused::NoTlsSlot, refused::ThreadUnstartable, refused::ChildUnstartable>;

// The lines devhost writes whole where it may allocate nothing: as the
// memory runs out, as the results cannot be written, as a signal
// interrupts it, and from the crash reporter.
namespace fixed_line {
inline constexpr char kOutOfMemory[] = "devhost: out of memory\n";
inline constexpr char kOutOfMemoryRecording[] = "devhost: out of memory while recording a host call\n";
inline constexpr char kResultsUnwritten[] = "devhost: cannot write the results to standard output\n";
inline constexpr char kInterrupted[] = "devhost: interrupted\n";
inline constexpr char kNoCrashReporter[] = "devhost: cannot start the crash reporter\n";
}  // namespace fixed_line

// The refusal's sentence, without the "devhost: " that refuse() puts before it.
std::string refusal_text(const Refusal& refusal);

[[noreturn]] inline void refuse(const Refusal& refusal) { refuse(refusal_text(refusal)); }

}  // namespace devhost

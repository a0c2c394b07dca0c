// Where a path from devhost's command line lies when devhost runs under
// Wine: a Linux path is handed to Wine as \\?\unix\..., which Wine opens as
// that very file, whatever Windows would make of its name (aux, nul.calls,
// a?b.dll, a trailing dot) and whichever drive the working directory is on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace devhost {

// `path` as a \\?\unix path, a relative one taken from `start_directory`
// (an absolute Linux path), with "." and ".." folded as written, as the
// shell's cd folds them; nullopt for a Windows path (C:..., \...), which is
// left to Windows.
std::optional<std::string> unix_location(std::string_view start_directory, std::string_view path);

}  // namespace devhost

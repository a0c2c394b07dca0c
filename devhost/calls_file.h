// A calls file: one call per line, for an extension author's regression
// suite. Blank lines and lines starting with # are skipped; a line
// "CALL = EXPECTED" is a call whose printed result must be EXPECTED.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devhost/result.h"

namespace devhost {

struct CallLine {
  std::size_t line;  // from 1
  std::string call;
  std::optional<std::string> expected;
};

// Lines end with LF or CRLF; a UTF-8 byte order mark at the start is
// skipped. Refuses, as "LINE: reason", an "=" with nothing before or after it.
Result<std::vector<CallLine>> read_calls(std::string_view content);

}  // namespace devhost

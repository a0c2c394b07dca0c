// The text side of devhost, free of Windows so it is tested and fuzzed
// natively: declaration texts and call expressions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "devhost/result.h"
#include "devhost/types.h"

namespace devhost {

struct Declaration {
  Type result;
  std::string name;
  std::vector<Type> arguments;
  std::vector<std::string> argument_names;
};

// Reads a declaration: the result type, one space, the name, "(", the
// arguments as "Type Name" joined by ", ", ")", and nothing more. The types
// are those of the type table, spelled exactly so.
Result<Declaration> parse_declaration(std::string_view text);

// Views of the text read: valid while it is.
struct Call {
  std::string_view name;
  std::vector<std::string_view> arguments;  // literals, trimmed
};

// Reads "Name(literal, literal, ...)" into `call`, whose room is kept from
// one call to the next. Commas inside date(F,S) stay with their literal.
Result<void> parse_call(std::string_view text, Call& call);

// The column (from 1) of the first byte that is not ASCII, or 0.
std::size_t first_non_ascii(std::string_view text);

}  // namespace devhost

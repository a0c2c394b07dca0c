// The text side of devhost, free of Windows so it is tested and fuzzed
// natively: declaration texts, call expressions, argument literals, and the
// printed form of results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devhost/types.h"
#include "hostkit/hostkit.h"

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
Parsed<Declaration> parse_declaration(std::string_view text);

struct Call {
  std::string name;
  std::vector<std::string> arguments;  // literals, trimmed
};

// Reads "Name(literal, literal, ...)". Commas inside date(F,S) stay with it.
Parsed<Call> parse_call(std::string_view text);

// A whole number within int32.
Parsed<std::int32_t> parse_numeric(std::string_view literal);

// YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS in UTC as {1, seconds since 1970-01-01},
// "null" as a missing date {0, 0}, and date(F,S) as the raw words.
Parsed<HostkitDate> parse_date(std::string_view literal);

// The shortest decimal text that reads back to the same double.
std::string format_number(double value);

// A result text in double quotes, with \" \\ and \xNN for what is not
// printable ASCII.
std::string quote_text(std::string_view text);

// What a user typed, in double quotes, for a message: UTF-8 kept as it is,
// control characters and bytes that are not UTF-8 as \xNN, so that a message
// stays one line.
std::string quote_input(std::string_view text);

// The same without the quotes.
std::string printable(std::string_view text);

// The column (from 1) of the first byte that is not ASCII, or 0.
std::size_t first_non_ascii(std::string_view text);

}  // namespace devhost

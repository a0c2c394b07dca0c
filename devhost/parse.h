// The text side of devhost, free of Windows so it is tested and fuzzed
// natively: declaration texts, call expressions, argument literals, and the
// printed form of results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "functions/date_diff.h"

namespace devhost {

enum class Type { String, Numeric, Date };

const char* type_name(Type type);

struct Declaration {
  Type result;
  std::string name;
  std::vector<Type> arguments;
  std::vector<std::string> argument_names;
};

// Either the value or a one-line reason it could not be had.
template <typename T>
using Parsed = std::variant<T, std::string>;

// Reads a declaration: the result type, one space, the name, "(", the
// arguments as "Type Name" joined by ", ", ")", and nothing more. The types
// are String, Numeric and Date, spelled exactly so.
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
Parsed<timefuncs::HostDate> parse_date(std::string_view literal);

// The shortest decimal text that reads back to the same double.
std::string format_number(double value);

// A result text in double quotes, with \" \\ and \xNN for what is not
// printable ASCII.
std::string quote_text(std::string_view text);

}  // namespace devhost

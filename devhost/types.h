// What devhost knows of the host's value types and of the five operations
// of its service library: one table each, used by parsing, checking,
// preparing, tracing and printing alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devhost/result.h"
#include "hostkit/hostkit_ops.h"

namespace devhost {

// The operations, in the order of their ordinals, as hostkit.def lists them.
enum class Op : std::int32_t {
#define DEVHOST_OP(name, ordinal, bytes) name,
  HOSTKIT_OPERATIONS(DEVHOST_OP)
#undef DEVHOST_OP
};

// Indexed by Op.
struct OpInfo {
  const char* name;
  std::uint16_t ordinal;
};

inline constexpr OpInfo kOps[] = {
#define DEVHOST_OP(name, ordinal, bytes) {#name, ordinal},
    HOSTKIT_OPERATIONS(DEVHOST_OP)
#undef DEVHOST_OP
};

const char* op_name(Op op);

enum class Type { String, Numeric, Date };

// A value as the host holds it: a Numeric's integer, or a Date's two words.
struct Value {
  std::int32_t numeric;
  std::uint32_t first, second;
};

struct TypeInfo {
  Type type;
  const char* name;
  std::optional<Op> fetch;   // the operation that fetches an argument of the type
  std::optional<Op> result;  // the operation that sets a result of the type
  Result<Value> (*parse_literal)(std::string_view literal);  // null where nothing fetches the type
};

const TypeInfo& type_info(Type type);

// Whether `op` fetches an argument, or sets a result, of some type.
bool is_fetch(Op op);
bool is_result(Op op);
const char* type_name(Type type);

// The type spelled exactly `name`, or null.
const TypeInfo* find_type(std::string_view name);

// "String, Numeric and Date", for messages.
std::string type_names();

}  // namespace devhost

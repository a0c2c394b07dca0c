// What devhost knows of the host's value types and of the five operations
// of its service library: one table each, used by parsing, checking,
// preparing, tracing and printing alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devhost/literals.h"
#include "devhost/result.h"
#include "hostkit/hostkit.h"
#include "hostkit/hostkit_ops.h"
#include "hostkit/prototype.h"

namespace devhost {

enum class Type { String, Numeric, Date };

// The operations, in the order of their ordinals, as hostkit.ops lists them.
enum class Op : std::int32_t {
#define DEVHOST_OP(name, ordinal, bytes, role, type, count) name,
  HOSTKIT_OPERATIONS(DEVHOST_OP)
#undef DEVHOST_OP
};

// hostkit.h's prototype of each operation, which hostkit_check holds to the
// operation's definition.
template <Op op>
struct OpPrototype;
#define DEVHOST_OP(name, ordinal, bytes, role, type, count) \
  template <>                                               \
  struct OpPrototype<Op::name> : hostkit::Prototype<decltype(::name)> {};
HOSTKIT_OPERATIONS(DEVHOST_OP)
#undef DEVHOST_OP

// What an operation does: registers a user function, fetches an argument of
// its type, or sets a result of its type.
enum class Role { Registers, Fetches, Sets };

// An argument's kind: a pointer, a pointer to NUL-terminated text, or a
// 64-bit floating-point value.
enum class Kind { Pointer, Text, Double };

struct ArgumentInfo {
  Kind kind;
  std::uint8_t offset;  // in bytes from the first argument
  const char* name;     // as hostkit.ops names it: "value"
};

// Indexed by Op.
struct OpInfo {
  const char* name;
  std::uint16_t ordinal;
  std::uint8_t argument_bytes;  // what the caller pushes: the N of the __stdcall name NAME@N
  Role role;
  std::optional<Type> type;  // what it fetches or sets
  std::uint8_t argument_count;
  ArgumentInfo arguments[HOSTKIT_MOST_ARGUMENTS];
};

namespace op_table {

#define DEVHOST_ROLE_registers Role::Registers
#define DEVHOST_ROLE_fetches Role::Fetches
#define DEVHOST_ROLE_sets Role::Sets
#define DEVHOST_TYPE_none std::nullopt
#define DEVHOST_TYPE_String Type::String
#define DEVHOST_TYPE_Numeric Type::Numeric
#define DEVHOST_TYPE_Date Type::Date
#define DEVHOST_KIND_ptr Kind::Pointer
#define DEVHOST_KIND_str Kind::Text
#define DEVHOST_KIND_double Kind::Double

#define DEVHOST_OP(name, ordinal, bytes, role, type, count) +1
inline constexpr std::size_t kCount = 0 HOSTKIT_OPERATIONS(DEVHOST_OP);
#undef DEVHOST_OP

struct Table {
  OpInfo ops[kCount];
};

constexpr Table make() {
  Table table{{
#define DEVHOST_OP(name, ordinal, bytes, role, type, count) \
  {#name, ordinal, bytes, DEVHOST_ROLE_##role, DEVHOST_TYPE_##type, count, {}},
      HOSTKIT_OPERATIONS(DEVHOST_OP)
#undef DEVHOST_OP
  }};
#define DEVHOST_ARGUMENT(op, index, name, kind, offset, bytes) \
  table.ops[static_cast<int>(Op::op)].arguments[index] = {DEVHOST_KIND_##kind, offset, #name};
  HOSTKIT_ARGUMENTS(DEVHOST_ARGUMENT)
#undef DEVHOST_ARGUMENT
  return table;
}

#undef DEVHOST_ROLE_registers
#undef DEVHOST_ROLE_fetches
#undef DEVHOST_ROLE_sets
#undef DEVHOST_TYPE_none
#undef DEVHOST_TYPE_String
#undef DEVHOST_TYPE_Numeric
#undef DEVHOST_TYPE_Date
#undef DEVHOST_KIND_ptr
#undef DEVHOST_KIND_str
#undef DEVHOST_KIND_double

inline constexpr Table kTable = make();

}  // namespace op_table

inline constexpr const OpInfo (&kOps)[op_table::kCount] = op_table::kTable.ops;

const char* op_name(Op op);

// A value as the host holds it: a Numeric's integer, or a Date's two words.
struct Value {
  std::int32_t numeric;
  HostkitDate date;
};

struct TypeInfo {
  Type type;
  const char* name;
  std::optional<Op> fetch;   // the operation that fetches an argument of the type
  std::optional<Op> result;  // the operation that sets a result of the type
  // Null where nothing fetches the type; a Date's second word counts from `epoch`.
  Result<Value> (*parse_literal)(std::string_view literal, DateEpoch epoch);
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

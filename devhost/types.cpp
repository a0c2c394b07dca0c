/*
 * Ties each value type to its operations and its literal parser in one table built at compile
 * time, and answers lookups on that table and on kOps. op_for finds the operations by role and
 * type, so those columns of kTypes follow kOps by themselves, and a static_assert keeps literal
 * parsers and fetch operations in step.
 */
#include "devhost/types.h"

#include "devhost/literals.h"

namespace devhost {
namespace {

// Ignores the epoch, which is there to fit TypeInfo::parse_literal.
Result<Value> numeric_literal(std::string_view literal, DateEpoch) {
  const auto numeric = parse_numeric(literal);
  if (!numeric) return numeric.failure();
  return Value{numeric.value(), {}};
}

Result<Value> date_literal(std::string_view literal, DateEpoch epoch) {
  const auto date = parse_date(literal, epoch);
  if (!date) return date.failure();
  return Value{0, date.value()};
}

// The operation of `role` for `type`, if the service library has one.
constexpr std::optional<Op> op_for(Role role, Type type) {
  // Op and kOps are generated from the same list, so a position in kOps is the value of its Op.
  for (std::size_t i = 0; i < std::size(kOps); ++i) {
    if (kOps[i].role == role && kOps[i].type == type) return static_cast<Op>(i);
  }
  return std::nullopt;
}

// type_info indexes this by the enumerator's value, so the rows must stand in the order of Type.
constexpr TypeInfo kTypes[] = {
    {Type::String, "String", op_for(Role::Fetches, Type::String), op_for(Role::Sets, Type::String), nullptr},
    {Type::Numeric, "Numeric", op_for(Role::Fetches, Type::Numeric), op_for(Role::Sets, Type::Numeric),
     numeric_literal},
    {Type::Date, "Date", op_for(Role::Fetches, Type::Date), op_for(Role::Sets, Type::Date), date_literal},
};
// Each type that some operation fetches, and only such a type, has a literal.
constexpr bool fetched_types_have_literals() {
  for (const TypeInfo& info : kTypes) {
    if (info.fetch.has_value() != (info.parse_literal != nullptr)) return false;
  }
  return true;
}
static_assert(fetched_types_have_literals());

}  // namespace

const char* op_name(Op op) { return kOps[static_cast<int>(op)].name; }

const TypeInfo& type_info(Type type) { return kTypes[static_cast<int>(type)]; }

bool is_fetch(Op op) { return kOps[static_cast<int>(op)].role == Role::Fetches; }

bool is_result(Op op) { return kOps[static_cast<int>(op)].role == Role::Sets; }

const char* type_name(Type type) { return type_info(type).name; }

const TypeInfo* find_type(std::string_view name) {
  for (const TypeInfo& info : kTypes) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

std::string type_names() {
  std::string names;
  for (std::size_t i = 0; i < std::size(kTypes); ++i) {
    // With three types, i = 1 adds a comma and i = 2, the last, adds " and ".
    if (i > 0) names += i + 1 == std::size(kTypes) ? " and " : ", ";
    names += kTypes[i].name;
  }
  return names;
}

}  // namespace devhost

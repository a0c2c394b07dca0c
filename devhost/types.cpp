#include "devhost/types.h"

#include "devhost/literals.h"

namespace devhost {
namespace {

Result<Value> numeric_literal(std::string_view literal) {
  const auto numeric = parse_numeric(literal);
  if (!numeric) return numeric.failure();
  return Value{numeric.value(), 0, 0};
}

Result<Value> date_literal(std::string_view literal) {
  const auto date = parse_date(literal);
  if (!date) return date.failure();
  return Value{0, date->first, date->second};
}

// No operation fetches a String or sets a Date.
constexpr TypeInfo kTypes[] = {
    {Type::String, "String", std::nullopt, Op::SetStringResult, nullptr},
    {Type::Numeric, "Numeric", Op::GetNumericArg, Op::SetNumericResult, numeric_literal},
    {Type::Date, "Date", Op::GetDateArg, std::nullopt, date_literal},
};

}  // namespace

const char* op_name(Op op) { return kOps[static_cast<int>(op)].name; }

const TypeInfo& type_info(Type type) { return kTypes[static_cast<int>(type)]; }

bool is_fetch(Op op) {
  for (const TypeInfo& info : kTypes) {
    if (info.fetch == op) return true;
  }
  return false;
}

bool is_result(Op op) {
  for (const TypeInfo& info : kTypes) {
    if (info.result == op) return true;
  }
  return false;
}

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
    if (i > 0) names += i + 1 == std::size(kTypes) ? " and " : ", ";
    names += kTypes[i].name;
  }
  return names;
}

}  // namespace devhost

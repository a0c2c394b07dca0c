#include "devhost/types.h"

#include "devhost/parse.h"

namespace devhost {
namespace {

Parsed<Value> numeric_literal(std::string_view literal) {
  auto parsed = parse_numeric(literal);
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  return Value{std::get<std::int32_t>(parsed), 0, 0};
}

Parsed<Value> date_literal(std::string_view literal) {
  auto parsed = parse_date(literal);
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  const auto date = std::get<HostkitDate>(parsed);
  return Value{0, date.first, date.second};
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

// The operation table as hostkit.ops defines it: each operation's
// arguments fill its argument bytes in order, and take what its role needs.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devhost/types.h"

namespace {

using devhost::Kind;
using devhost::OpInfo;
using devhost::Role;
using devhost::Type;

// Only the first argument_count entries of arguments are read, in order, so the result compares
// directly with a list of kinds.
std::vector<Kind> kinds_of(const OpInfo& op) {
  std::vector<Kind> kinds;
  for (std::size_t i = 0; i < op.argument_count; ++i) kinds.push_back(op.arguments[i].kind);
  return kinds;
}

TEST(OperationTable, ArgumentsLieOneAfterAnotherAndFillTheBytes) {
  for (const OpInfo& op : devhost::kOps) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < op.argument_count; ++i) {
      EXPECT_EQ(at, op.arguments[i].offset) << op.name << " argument " << i;
      // A Double takes 8 bytes and the other kinds 4, with no padding between them: a Pointer
      // followed by a Double would lie at 0 and 4 and fill 12 bytes.
      at += op.arguments[i].kind == Kind::Double ? 8 : 4;
    }
    EXPECT_EQ(at, op.argument_bytes) << op.name;
  }
}

TEST(OperationTable, EachRoleTakesWhatItsWorkNeeds) {
  const struct {
    Role role;
    std::optional<Type> type;
    std::vector<Kind> kinds;
  } needs[] = {
      {Role::Registers, std::nullopt, {Kind::Pointer, Kind::Text}},  // the entry and its declaration
      {Role::Fetches, Type::Numeric, {Kind::Pointer}},                // where the integer goes
      {Role::Fetches, Type::Date, {Kind::Pointer, Kind::Pointer}},    // where each word goes
      {Role::Sets, Type::Numeric, {Kind::Double}},
      {Role::Sets, Type::String, {Kind::Text}},
  };
  for (const OpInfo& op : devhost::kOps) {
    bool known = false;
    for (const auto& need : needs) {
      // An empty optional equals only another empty one, so a Registers operation that had a type
      // would match no row and fail as unknown.
      if (need.role != op.role || need.type != op.type) continue;
      known = true;
      EXPECT_EQ(need.kinds, kinds_of(op)) << op.name;
    }
    EXPECT_TRUE(known) << op.name << " has a role and type no host call has";
  }
}

TEST(OperationTable, NamesAndOrdinalsAreEachOnceInOrdinalOrder) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < std::size(devhost::kOps); ++i) {
    // insert gives false for a name already in the set, which catches a duplicate anywhere in the
    // table, not just in neighbouring rows.
    EXPECT_TRUE(names.insert(devhost::kOps[i].name).second) << devhost::kOps[i].name;
    if (i > 0) {
      // The comparison is strict, so ordinals that pass it from row to row are also unique.
      EXPECT_LT(devhost::kOps[i - 1].ordinal, devhost::kOps[i].ordinal) << devhost::kOps[i].name;
    }
  }
}

}  // namespace

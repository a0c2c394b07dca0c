// hostkit.h's prototypes held to hostkit.ops, at compile time: each
// operation returns int and takes the definition's arguments, in order, each of
// its kind and at its offset, adding up to the operation's argument bytes.
#include "hostkit/hostkit.h"
#include "hostkit/hostkit_ops.h"
#include "hostkit/prototype.h"

namespace {

template <typename T>
constexpr bool is_str = hostkit::kSame<T, const char*>;
template <typename T>
constexpr bool is_ptr = hostkit::kPointer<T> && !is_str<T>;
template <typename T>
constexpr bool is_double = hostkit::kSame<T, double>;

#define HOSTKIT_CHECK_OPERATION(name, ordinal, argument_bytes, role, type, argument_count)                    \
  static_assert(hostkit::kSame<hostkit::Prototype<decltype(name)>::Result, int>, #name " returns int");      \
  static_assert(hostkit::Prototype<decltype(name)>::count == argument_count,                                  \
                #name " takes " #argument_count " arguments");                                                \
  static_assert(hostkit::Prototype<decltype(name)>::bytes == argument_bytes,                                  \
                #name "'s arguments take " #argument_bytes " bytes");
HOSTKIT_OPERATIONS(HOSTKIT_CHECK_OPERATION)
#undef HOSTKIT_CHECK_OPERATION

#define HOSTKIT_CHECK_ARGUMENT(operation, index, name, kind, at, size)                                  \
  static_assert(is_##kind<hostkit::Prototype<decltype(operation)>::Argument<index>>,                   \
                #operation "'s argument " #name " is a " #kind);                                         \
  static_assert(hostkit::Prototype<decltype(operation)>::offset(index) == at &&                         \
                    hostkit::Prototype<decltype(operation)>::sizes[index] == size,                       \
                #operation "'s argument " #name " takes bytes " #at " to " #at " + " #size);
HOSTKIT_ARGUMENTS(HOSTKIT_CHECK_ARGUMENT)
#undef HOSTKIT_CHECK_ARGUMENT

}  // namespace

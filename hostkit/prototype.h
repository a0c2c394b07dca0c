// What C++ code that implements or checks the operations reads from
// hostkit.h's prototypes: Prototype<decltype(GetDateArg)> gives the result,
// the arguments' types and where each lies among the bytes pushed. Without
// the standard library, which the MSVC ABI build has none of.
#pragma once

namespace hostkit {

using Size = decltype(sizeof 0);

template <typename A, typename B>
inline constexpr bool kSame = false;
template <typename A>
inline constexpr bool kSame<A, A> = true;

template <typename T>
inline constexpr bool kPointer = false;
template <typename T>
inline constexpr bool kPointer<T*> = true;

// The bytes an argument of type T takes on the 32-bit x86 stack, where
// every pointer has 4 (so a native build reads the same sizes).
template <typename T>
inline constexpr Size kPushedBytes = kPointer<T> ? 4 : (sizeof(T) + 3) / 4 * 4;

template <Size I, typename... A>
struct Nth;
template <typename First, typename... Rest>
struct Nth<0, First, Rest...> {
  using Type = First;
};
template <Size I, typename First, typename... Rest>
struct Nth<I, First, Rest...> : Nth<I - 1, Rest...> {};

template <typename F>
struct Prototype;

template <typename R, typename... A>
struct Prototype<R(A...)> {
  using Result = R;
  template <Size I>
  using Argument = typename Nth<I, A...>::Type;
  static constexpr Size count = sizeof...(A);
  static constexpr Size sizes[sizeof...(A) + 1] = {kPushedBytes<A>..., 0};
  static constexpr Size bytes = (0 + ... + kPushedBytes<A>);
  static constexpr Size offset(Size index) {
    Size at = 0;
    for (Size i = 0; i < index; ++i) at += sizes[i];
    return at;
  }
};

}  // namespace hostkit

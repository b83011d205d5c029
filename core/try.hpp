// Error propagation for any tl::expected, whatever its error type.
#pragma once

#include <utility>

#include <tl/expected.hpp>

namespace zarn::detail {

template <typename T, typename E>
T take_value(tl::expected<T, E>&& r) {
  return std::move(*r);
}
template <typename E>
void take_value(tl::expected<void, E>&&) {}

}  // namespace zarn::detail

// Evaluates a tl::expected expression; on failure returns its error, unchanged, from the
// enclosing function, otherwise yields the value (nothing for tl::expected<void, E>). The
// enclosing function returns a tl::expected whose error type can be made from E, so a
// json::Error never turns into a LauncherError behind the reader's back: such a conversion is
// a compile error and has to be spelled out at the call site. Keeps call sites flat:
//   auto text = ZARN_TRY(read(path));
// A GNU statement expression: g++ and clang both have it.
#define ZARN_TRY(...)                                               \
  ({                                                                \
    auto&& zarn_try_result_ = (__VA_ARGS__);                        \
    if (!zarn_try_result_)                                          \
      return ::tl::unexpected(std::move(zarn_try_result_).error()); \
    ::zarn::detail::take_value(std::move(zarn_try_result_));        \
  })

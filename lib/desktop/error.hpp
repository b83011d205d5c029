// The framework's error value and result alias. The framework never throws across its
// interface: failures come back as an Error whose message is the text shown to the caller.
#pragma once

#include <string>

#include <tl/expected.hpp>

namespace desktop {

struct Error {
  std::string message;
};

template <typename T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}

}  // namespace desktop

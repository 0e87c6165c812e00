// The one text of an error code, "MESSAGE (os error N)", for codes that come
// from a library (Asio's boost::system::error_code, the thread library's
// std::error_code) rather than from the platform layer, which renders the
// system's own codes the same way.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

std::string os_error_code_text(std::string_view message, int code);

// Either error_code type: both carry their category's message and the value.
template <class ErrorCode>
std::string error_code_text(const ErrorCode& ec) {
  return os_error_code_text(ec.message(), ec.value());
}

}  // namespace orvane

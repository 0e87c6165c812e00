#include "control/http1/request_parser.h"

#include <boost/beast/core/string.hpp>

namespace orvane::control {

namespace http = boost::beast::http;

void RequestParser::on_request_impl(http::verb, string_view method, string_view target,
                                    int request_version, error_code&) {
  head.method.assign(method.data(), method.size());
  head.target.assign(target.data(), target.size());
  version = request_version;
}

void RequestParser::on_field_impl(http::field name, string_view name_string, string_view value,
                                  error_code&) {
  switch (name) {
    case http::field::host:
      ++host_fields;
      if (!head.host) {  // a second one makes the request malformed anyway
        head.host.emplace(value.data(), value.size());
      }
      break;
    case http::field::expect:
      expects_continue = expects_continue || boost::beast::iequals(value, "100-continue");
      break;
    default:
      take_request_field(head, {name_string.data(), name_string.size()},
                         {value.data(), value.size()});
      break;
  }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                      error_code&) {
  // The parser's body limit has already refused a longer declared length.
  if (content_length) {
    body.reserve(static_cast<std::size_t>(*content_length));
  }
}

std::size_t RequestParser::on_body_impl(string_view data, error_code&) {
  body.append(data.data(), data.size());
  return data.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view data, error_code&) {
  body.append(data.data(), data.size());
  return data.size();
}

}  // namespace orvane::control

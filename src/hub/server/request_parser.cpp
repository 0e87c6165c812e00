#include "hub/server/request_parser.h"

#include <boost/beast/core/string.hpp>

namespace orvane::hub {

namespace http = boost::beast::http;

void RequestParser::on_request_impl(http::verb, string_view method, string_view target,
                                    int request_version, error_code&) {
  head.method.assign(method.data(), method.size());
  head.target.assign(target.data(), target.size());
  version = request_version;
}

void RequestParser::on_field_impl(http::field name, string_view, string_view value, error_code&) {
  // Of repeated headers the first one counts.
  switch (name) {
    case http::field::content_type:
      if (!head.content_type) {
        head.content_type.emplace(value.data(), value.size());
      }
      break;
    case http::field::host:
      ++host_fields;
      if (!head.host) {
        head.host.emplace(value.data(), value.size());
      }
      break;
    case http::field::origin:
      head.has_origin = true;
      break;
    case http::field::sec_fetch_site:
      if (!head.sec_fetch_site) {
        head.sec_fetch_site.emplace(value.data(), value.size());
      }
      break;
    case http::field::expect:
      expects_continue = expects_continue || boost::beast::iequals(value, "100-continue");
      break;
    default:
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

}  // namespace orvane::hub

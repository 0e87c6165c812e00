#include "control/http1/request_parser.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace orvane::control {

namespace http = boost::beast::http;

namespace {

// The server decodes no transfer coding but chunked, once and last (RFC 9112
// 6.3: a request whose final coding is not chunked has no length one could
// trust, and another coding before it is one we cannot undo). Counted over
// every Transfer-Encoding field, as they combine into one list.
bool take_transfer_codings(std::string_view value, int& chunked_seen) {
  bool any = false;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view coding = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
      coding.remove_prefix(1);
    }
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) {
      coding.remove_suffix(1);
    }
    if (coding.empty()) {
      continue;  // an empty list member counts for nothing (RFC 9110 5.6.1)
    }
    if (!boost::beast::iequals(coding, "chunked") || ++chunked_seen > 1) {
      return false;
    }
    any = true;
  }
  return any;
}

}  // namespace

std::size_t RequestParser::held_bytes() const {
  return control::held_bytes(head) + body.capacity();
}

void RequestParser::on_request_impl(http::verb, string_view method, string_view target,
                                    int request_version, error_code&) {
  head.method.assign(method.data(), method.size());
  head.target.assign(target.data(), target.size());
  version = request_version;
}

void RequestParser::on_field_impl(http::field name, string_view name_string, string_view value,
                                  error_code& ec) {
  switch (name) {
    case http::field::host:
      ++host_fields;
      if (!head.host) {  // a second one makes the request malformed anyway
        head.host.emplace(value.data(), value.size());
      }
      break;
    case http::field::transfer_encoding:
      if (!take_transfer_codings({value.data(), value.size()}, chunked_codings_)) {
        ec = http::error::bad_transfer_encoding;  // the empty 400, and the connection closes
      }
      break;
    case http::field::expect:
      // An HTTP/1.0 client knows no 1xx reply (RFC 9110 15.2): its expectation
      // is ignored and the body read as it comes.
      expects_continue =
          expects_continue || (version >= 11 && boost::beast::iequals(value, "100-continue"));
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

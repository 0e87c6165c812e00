// The HTTP/1 request parser of the control server: Beast's parser underneath,
// keeping only what the routes look at (the request line, four headers and the
// body) instead of a whole field table. One per request; not shared.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <string>

#include "control/api/control_request.h"

namespace orvane::control {

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  RequestHead head;
  std::string body;
  int version = 11;
  bool expects_continue = false;  // Expect: 100-continue
  int host_fields = 0;            // more than one makes the request malformed

  bool transfer_coded() const { return chunked_codings_ != 0; }
  // The bytes the head's strings and the body take.
  std::size_t held_bytes() const;

 private:
  int chunked_codings_ = 0;  // of the Transfer-Encoding fields so far

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                         error_code&) override;
  std::size_t on_body_impl(string_view data, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code&) override;
  void on_finish_impl(error_code&) override {}
};

}  // namespace orvane::control

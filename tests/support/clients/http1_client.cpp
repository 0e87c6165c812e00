#include "clients/http1_client.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <limits>

#include "common/ascii.h"

namespace orvane::e2e {
namespace {

namespace http = boost::beast::http;
using Parser = http::response_parser<http::string_body>;

void configure(Parser& parser, bool head_request) {
  parser.eager(true);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.skip(head_request);
}

Response to_response(Parser& parser) {
  Response response;
  const auto& message = parser.get();
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    response.headers.emplace(ascii_lower(field.name_string()), std::string(field.value()));
  }
  response.body = message.body();
  return response;
}

// Feeds `pending` to the parser and drops what it used. False on a parse error.
bool feed(Parser& parser, std::string& pending, std::string& problem) {
  while (!pending.empty() && !parser.is_done()) {
    boost::beast::error_code ec;
    size_t used = parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
    pending.erase(0, used);
    if (ec == http::error::need_more) {
      return true;
    }
    if (ec) {
      problem = "unparseable response: " + ec.message();
      return false;
    }
    if (used == 0) {
      return true;
    }
  }
  return true;
}

}  // namespace

std::string serialize_http1(const Request& request) {
  std::string out = request.method + " " + request.target + " HTTP/1.1\r\n";
  out += "Host: 127.0.0.1:47890\r\n";
  for (const auto& [name, value] : request.headers) {
    out += name + ": " + value + "\r\n";
  }
  if (request.body) {
    out += "Content-Length: " + std::to_string(request.body->size()) + "\r\n";
  }
  out += "\r\n";
  if (request.body) {
    out += *request.body;
  }
  return out;
}

Result<Response> Http1Reader::read_response(Deadline deadline, bool head_request) {
  Parser parser;
  configure(parser, head_request);
  std::string problem;
  while (true) {
    if (!feed(parser, pending_, problem)) {
      return Error{problem};
    }
    if (parser.is_done()) {
      return to_response(parser);
    }
    auto chunk = connection_.read_some(deadline);
    if (!chunk) {
      return Error{chunk.error().text + " (no complete HTTP/1 response)"};
    }
    if (chunk->empty()) {
      // Beast's parser may only be told of the end once it has had some bytes.
      boost::beast::error_code ec;
      if (parser.got_some()) {
        parser.put_eof(ec);
      }
      if (ec || !parser.is_done()) {
        return Error{"connection closed before a complete HTTP/1 response"};
      }
      return to_response(parser);
    }
    pending_ += *chunk;
  }
}

Result<Response> parse_http1_response(std::string_view bytes) {
  Parser parser;
  configure(parser, false);
  std::string pending(bytes);
  std::string problem;
  if (!feed(parser, pending, problem)) {
    return Error{problem};
  }
  if (!parser.is_done()) {
    boost::beast::error_code ec;
    if (parser.got_some()) {
      parser.put_eof(ec);
    }
    if (ec || !parser.is_done()) {
      return Error{"incomplete HTTP/1 response: \"" + std::string(bytes) + "\""};
    }
  }
  return to_response(parser);
}

Result<Response> send_http1(const Request& request, Deadline deadline) {
  auto connection = RawConnection::open();
  if (!connection) {
    return connection.error();
  }
  if (auto sent = connection->send_all(serialize_http1(request), deadline); !sent) {
    return sent.error();
  }
  Http1Reader reader(*connection);
  return reader.read_response(deadline, request.method == "HEAD");
}

}  // namespace orvane::e2e

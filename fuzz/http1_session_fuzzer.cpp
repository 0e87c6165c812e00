// Fuzzes the HTTP/1 request path through the real session code: the input is
// what a client sends on a fresh connection (the first half arriving with the
// bytes that decided the protocol, as the connection's sniffer hands them on,
// the rest over the socket), served by Http1Session with the real route table
// and stand-in handlers (see stand_in_routes.h). Beyond not crashing or hanging, it
// checks that the server's bytes are whole HTTP/1.1 responses with the API's
// statuses and never an Access-Control-* header, and that the reply to a HEAD
// request carries no body; and after every event, that the session holds no
// more than HTTP1_HELD_BYTES (bounds.h) of what the client sent, and its read
// buffer no more than HTTP1_READ_BUFFER_BYTES: an input a little past that
// buffer shows an element the buffer does not bound, where the whole bound
// would take inputs of hundreds of KiB.
#include <algorithm>
#include <array>
#include <chrono>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "control/http1/http1_session.h"
#include "loopback_exchange.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::array<unsigned, 9> REPLY_STATUSES = {100, 200, 400, 403, 405, 413, 414, 415, 431};

[[noreturn]] void fail(std::string_view what, std::string_view received) {
  std::fprintf(stderr, "http1_session_fuzzer: %.*s; the server sent:\n%.*s\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(received.size()),
               received.data());
  std::abort();
}

// The session serves HTTP/1.2 to 1.9 as 1.1 and skips one empty line before a
// request line; Beast's parser does neither, so the copy it reads is mended
// the same way.
std::string as_served(std::string_view input) {
  std::string request(input.starts_with("\r\n") ? input.substr(2) : input);
  const std::size_t line_end = request.find("\r\n");
  constexpr std::string_view HTTP1 = " HTTP/1.";
  if (line_end != std::string::npos && line_end > HTTP1.size() &&
      std::string_view(request).substr(line_end - HTTP1.size() - 1, HTTP1.size()) == HTTP1 &&
      request[line_end - 1] >= '2' && request[line_end - 1] <= '9') {
    request[line_end - 1] = '1';
  }
  return request;
}

// The methods of the requests in the input, in order, as far as they parse:
// the replies answer them in that order, and a reply to HEAD has no body.
std::vector<std::string> request_methods(std::string_view all) {
  std::vector<std::string> methods;
  while (!all.empty()) {
    const std::string mended = as_served(all);
    const std::string_view input = mended;
    http::request_parser<http::string_body> parser;
    parser.eager(true);
    parser.header_limit(orvane::MAX_HEAD_BYTES);
    // A declared length past the input's end ends the requests, but the
    // session still answers that one.
    parser.body_limit(input.size());
    boost::system::error_code ec;
    std::size_t used = 0;
    while (!ec && !parser.is_header_done()) {
      const std::size_t n = parser.put(boost::asio::buffer(input.substr(used)), ec);
      used += n;
      if (n == 0) {
        break;
      }
    }
    if (ec == http::error::body_limit) {
      methods.emplace_back(parser.get().method_string());
      break;
    }
    if (!parser.is_header_done()) {
      break;
    }
    methods.emplace_back(parser.get().method_string());
    // Past the body, to the next request.
    while (!ec && !parser.is_done()) {
      const std::size_t n = parser.put(boost::asio::buffer(input.substr(used)), ec);
      used += n;
      if (n == 0) {
        break;
      }
    }
    if (!parser.is_done()) {
      break;
    }
    all.remove_prefix(used + (all.size() - input.size()));
  }
  return methods;
}

// Reads the server's bytes as a sequence of responses. After a reset the last
// one may be cut short; after a clean end none may.
void check_replies(const orvane::fuzz::Exchange& exchange,
                   const std::vector<std::string>& methods) {
  std::string_view rest = exchange.received;
  std::size_t answered = 0;
  while (!rest.empty()) {
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    if (answered < methods.size() && methods[answered] == "HEAD") {
      parser.skip(true);
    }
    parser.body_limit(1024 * 1024);
    boost::system::error_code ec;
    std::size_t used = 0;
    do {
      const std::size_t n =
          parser.put(boost::asio::buffer(rest.data() + used, rest.size() - used), ec);
      used += n;
      if (ec == http::error::need_more || n == 0) {
        break;
      }
    } while (!parser.is_done() && !ec);
    if (!parser.is_done()) {
      if (exchange.clean_end || (ec && ec != http::error::need_more)) {
        fail("a malformed or unfinished response", exchange.received);
      }
      return;
    }
    const auto& response = parser.get();
    if (response.result_int() != 100) {
      ++answered;
    }
    if (std::find(REPLY_STATUSES.begin(), REPLY_STATUSES.end(), response.result_int()) ==
        REPLY_STATUSES.end()) {
      fail("a status the API never sends", exchange.received);
    }
    for (const auto& field : response) {
      if (beast::iequals(field.name_string().substr(0, 15), "access-control-")) {
        fail("an Access-Control-* header", exchange.received);
      }
    }
    rest.remove_prefix(used);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvane::fuzz::LoopbackExchange loopback;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view sniffed = input.substr(0, (size + 1) / 2);
  const std::string_view later = input.substr(sniffed.size());

  std::weak_ptr<orvane::control::Http1Session> watched;
  const orvane::fuzz::Exchange exchange = loopback.run(
      later,
      [sniffed, &watched](orvane::control::ControlSocket socket,
                          const orvane::control::SessionContext& context) -> std::weak_ptr<void> {
        beast::flat_buffer received;
        auto space = received.prepare(sniffed.size());
        std::copy(sniffed.begin(), sniffed.end(), static_cast<char*>(space.data()));
        received.commit(sniffed.size());
        auto session = std::make_shared<orvane::control::Http1Session>(
            std::move(socket), std::move(received), context, std::chrono::steady_clock::now());
        watched = session;
        session->run();
        return session;
      },
      [&watched] {
        const auto session = watched.lock();
        if (session && (session->held_bytes() > orvane::HTTP1_HELD_BYTES ||
                        session->read_buffer_bytes() > orvane::HTTP1_READ_BUFFER_BYTES)) {
          fail("the session holds more than its bound",
               "held " + std::to_string(session->held_bytes()) + ", of which the read buffer " +
                   std::to_string(session->read_buffer_bytes()));
        }
      });
  check_replies(exchange, request_methods(input));
  return 0;
}

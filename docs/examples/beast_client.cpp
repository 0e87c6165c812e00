// A small client of the Helper Service's control API, built on Boost.Beast:
//
//   beast-client ping | logs | stop
//   beast-client start PATH ARG
//
// Prints the reply text. Exits with 0 on a 200 reply and 1 otherwise, with the
// status (or the connection's error) on standard error. Each request has a
// deadline: 10 s for start and stop, 5 s for ping and logs. Note that a start
// that did not launch the core still gets 200: its text says why.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr std::string_view HOST = "127.0.0.1";
constexpr unsigned short PORT = 47890;

// A JSON string literal holding text (UTF-8 passes through unchanged).
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

struct Reply {
  unsigned status = 0;
  std::string text;
};

// How long a whole request may take, from connecting to the reply's last byte:
// a start waits for the old core's end and the new one's creation, the others
// answer in milliseconds. A service that hangs, or a port held by a program
// that never answers, then fails the call instead of blocking it for ever.
std::chrono::seconds deadline_for(http::verb method) {
  return method == http::verb::post ? std::chrono::seconds(10) : std::chrono::seconds(5);
}

// One request on a connection of its own, within deadline_for(method): the
// stream's timer covers the connect, the write and the read (Beast's timeouts
// apply to asynchronous operations, which io.run() carries out here in turn).
// Fails with the connection's error, boost::beast::error::timeout when the
// deadline passed.
std::optional<Reply> call(http::verb method, std::string_view route, std::string body,
                          boost::system::error_code& ec) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  asio::ip::tcp::endpoint service(asio::ip::make_address(HOST), PORT);

  http::request<http::string_body> request(method, "/" + std::string(route), 11);
  request.set(http::field::host, std::string(HOST) + ":" + std::to_string(PORT));
  if (method == http::verb::post && !body.empty()) {
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
  }
  request.prepare_payload();
  beast::flat_buffer buffer;
  http::response<http::string_body> response;

  stream.expires_after(deadline_for(method));
  stream.async_connect(service, [&](boost::system::error_code connected) {
    if ((ec = connected)) {
      return;
    }
    http::async_write(stream, request, [&](boost::system::error_code written, std::size_t) {
      if ((ec = written)) {
        return;
      }
      http::async_read(stream, buffer, response,
                       [&](boost::system::error_code read, std::size_t) { ec = read; });
    });
  });
  io.run();
  if (ec) {
    return std::nullopt;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  return Reply{response.result_int(), std::move(response.body())};
}

int usage() {
  std::cerr << "usage: beast-client ping | logs | stop | start PATH ARG\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return usage();
  }
  const std::string_view command = argv[1];
  http::verb method = http::verb::get;
  std::string body;
  if (command == "start" && argc == 4) {
    method = http::verb::post;
    body = "{\"path\":" + json_string(argv[2]) + ",\"arg\":" + json_string(argv[3]) + "}";
  } else if (command == "stop" && argc == 2) {
    method = http::verb::post;
  } else if ((command != "ping" && command != "logs") || argc != 2) {
    return usage();
  }

  boost::system::error_code ec;
  std::optional<Reply> reply = call(method, command, std::move(body), ec);
  if (!reply) {
    std::cerr << "beast-client: " << ec.message() << "\n";
    return 1;
  }
  std::cout << reply->text << std::flush;
  if (reply->status != 200) {
    std::cerr << "beast-client: status " << reply->status << "\n";
    return 1;
  }
  return 0;
}

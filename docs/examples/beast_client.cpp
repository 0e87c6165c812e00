// A small client of the Helper Service's control API, built on Boost.Beast:
//
//   beast-client ping | logs | stop
//   beast-client start PATH ARG
//
// Prints the reply text. Exits with 0 on a 200 reply and 1 otherwise, with the
// status (or the connection's error) on standard error. Note that a start that
// did not launch the core still gets 200: its text says why.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace asio = boost::asio;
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

// One request on a connection of its own. Fails with the connection's error.
std::optional<Reply> call(http::verb method, std::string_view route, std::string body,
                          boost::system::error_code& ec) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::ip::tcp::endpoint service(asio::ip::make_address(HOST), PORT);
  socket.connect(service, ec);
  if (ec) {
    return std::nullopt;
  }

  http::request<http::string_body> request(method, "/" + std::string(route), 11);
  request.set(http::field::host, std::string(HOST) + ":" + std::to_string(PORT));
  if (method == http::verb::post && !body.empty()) {
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
  }
  request.prepare_payload();
  http::write(socket, request, ec);
  if (ec) {
    return std::nullopt;
  }

  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response, ec);
  if (ec) {
    return std::nullopt;
  }
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  ec = {};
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

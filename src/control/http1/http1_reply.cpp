#include "control/http1/http1_reply.h"

#include <charconv>

namespace orvane::control {

namespace {

// The reason phrases of the statuses the server sends.
std::string_view reason_phrase(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Unknown";
  }
}

}  // namespace

void write_http1_reply_head(std::string& out, const Http1ReplyHead& head, std::size_t body_size) {
  const std::string_view reason = reason_phrase(head.status);
  char status[8];
  char length[24];
  const std::string_view status_text(
      status, std::to_chars(status, status + sizeof status, head.status).ptr - status);
  const std::string_view length_text(
      length, std::to_chars(length, length + sizeof length, body_size).ptr - length);

  out.clear();
  out += head.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  out += status_text;
  out += ' ';
  out += reason;
  out += "\r\n";
  if (!head.content_type.empty()) {
    out += "Content-Type: ";
    out += head.content_type;
    out += "\r\n";
  }
  out += "Date: ";
  out += head.date;
  out += "\r\nContent-Length: ";
  out += length_text;
  out += "\r\n";
  // Each version's default needs no header; the other choice is said.
  if (head.version == 10 && head.keep_alive) {
    out += "Connection: keep-alive\r\n";
  } else if (head.version != 10 && !head.keep_alive) {
    out += "Connection: close\r\n";
  }
  out += "\r\n";
}

void write_http1_reply(std::string& out, const Http1ReplyHead& head, std::string_view body) {
  write_http1_reply_head(out, head, body.size());
  if (!head.head_request) {
    out += body;
  }
}

}  // namespace orvane::control

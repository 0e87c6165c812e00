#include "record/record_text.h"

#include <cstdio>

namespace orvane::record {

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What byte `at` of `text` becomes.
std::string escape_of(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  const bool reads_as_escape = c == '\\' && at + 3 < text.size() && text[at + 1] == 'x' &&
                               is_hex_digit(text[at + 2]) && is_hex_digit(text[at + 3]);
  if (c >= 0x20 && c < 0x7f && c != '"' && !reads_as_escape) {
    return std::string(1, static_cast<char>(c));
  }
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
  return escaped;
}

// `text` escaped into `out`, stopping before the escape that would take it
// past `limit` characters; whether all of it went in.
bool escape_into(std::string& out, std::string_view text, std::size_t limit) {
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string piece = escape_of(text, at);
    if (written + piece.size() > limit) {
      return false;
    }
    out += piece;
    written += piece.size();
  }
  return true;
}

}  // namespace

std::string quoted(std::string_view text, std::size_t limit) {
  std::string out = "\"";
  const bool whole = escape_into(out, text, limit);
  out += whole ? "\"" : "\"...";
  return out;
}

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  if (!escape_into(out, text, limit)) {
    out += "...";
  }
  return out;
}

}  // namespace orvane::record

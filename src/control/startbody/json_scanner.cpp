#include "control/startbody/json_scanner.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/utf8.h"

namespace orvane::control {

namespace {

Error error_at(std::string_view body, std::size_t index, std::string_view description) {
  const std::string_view before = body.substr(0, index);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t column = last_feed == std::string_view::npos ? index : index - (last_feed + 1);
  std::string text(description);
  text += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return Error{std::move(text)};
}

std::optional<unsigned> hex_value(char byte) {
  if (byte >= '0' && byte <= '9') {
    return static_cast<unsigned>(byte - '0');
  }
  if (byte >= 'a' && byte <= 'f') {
    return static_cast<unsigned>(byte - 'a' + 10);
  }
  if (byte >= 'A' && byte <= 'F') {
    return static_cast<unsigned>(byte - 'A' + 10);
  }
  return std::nullopt;
}

// Four hex digits of a \u escape. When fewer than four bytes are left the
// string cannot end anyway, so the error is placed at the end of the body.
Result<unsigned> read_hex4(JsonCursor& cursor) {
  if (cursor.body.size() - cursor.index < 4) {
    cursor.index = cursor.body.size();
    return error_here(cursor, "EOF while parsing a string");
  }
  unsigned value = 0;
  bool all_hex = true;
  for (int k = 0; k < 4; ++k) {
    const std::optional<unsigned> digit = hex_value(cursor.body[cursor.index++]);
    if (!digit) {
      all_hex = false;
    } else {
      value = value * 16 + *digit;
    }
  }
  if (!all_hex) {
    return error_here(cursor, "invalid escape");
  }
  return value;
}

// One byte of the "\u" that must follow a leading surrogate.
Result<void> expect_escape_byte(JsonCursor& cursor, char wanted) {
  const int byte = peek_byte(cursor);
  if (byte == JSON_END) {
    return error_here(cursor, "EOF while parsing a string");
  }
  ++cursor.index;
  if (byte != static_cast<unsigned char>(wanted)) {
    return error_here(cursor, "unexpected end of hex escape");
  }
  return {};
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The part of a \u escape after the 'u'; with out == nullptr only the four hex
// digits are checked, since a thrown-away string's surrogates do not matter.
Result<void> read_hex_escape(JsonCursor& cursor, std::string* out) {
  const Result<unsigned> first = read_hex4(cursor);
  if (!first) {
    return first.error();
  }
  if (out == nullptr) {
    return {};
  }
  std::uint32_t code_point = first.value();
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
    return error_here(cursor, "lone leading surrogate in hex escape");
  }
  if (code_point >= 0xD800 && code_point <= 0xDBFF) {
    if (Result<void> r = expect_escape_byte(cursor, '\\'); !r) {
      return r;
    }
    if (Result<void> r = expect_escape_byte(cursor, 'u'); !r) {
      return r;
    }
    const Result<unsigned> second = read_hex4(cursor);
    if (!second) {
      return second.error();
    }
    if (second.value() < 0xDC00 || second.value() > 0xDFFF) {
      return error_here(cursor, "lone leading surrogate in hex escape");
    }
    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (second.value() - 0xDC00);
  }
  append_utf8(*out, code_point);
  return {};
}

// The string scanner shared by read_string() and skip_string(); out == nullptr
// throws the text away.
Result<void> scan_string(JsonCursor& cursor, std::string* out) {
  for (;;) {
    const int byte = peek_byte(cursor);
    if (byte == JSON_END) {
      return error_here(cursor, "EOF while parsing a string");
    }
    ++cursor.index;
    if (byte == '"') {
      return {};
    }
    if (byte < 0x20) {
      return error_here(cursor, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (byte != '\\') {
      if (out != nullptr) {
        out->push_back(static_cast<char>(byte));
      }
      continue;
    }
    const int escape = peek_byte(cursor);
    if (escape == JSON_END) {
      return error_here(cursor, "EOF while parsing a string");
    }
    ++cursor.index;
    char resolved = 0;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        resolved = static_cast<char>(escape);
        break;
      case 'b':
        resolved = '\b';
        break;
      case 'f':
        resolved = '\f';
        break;
      case 'n':
        resolved = '\n';
        break;
      case 'r':
        resolved = '\r';
        break;
      case 't':
        resolved = '\t';
        break;
      case 'u':
        if (Result<void> r = read_hex_escape(cursor, out); !r) {
          return r;
        }
        continue;
      default:
        return error_here(cursor, "invalid escape");
    }
    if (out != nullptr) {
      out->push_back(resolved);
    }
  }
}

}  // namespace

int peek_byte(const JsonCursor& cursor) {
  if (cursor.index >= cursor.body.size()) {
    return JSON_END;
  }
  return static_cast<unsigned char>(cursor.body[cursor.index]);
}

bool is_json_digit(int byte) { return byte >= '0' && byte <= '9'; }

void skip_whitespace(JsonCursor& cursor) {
  for (;;) {
    const int byte = peek_byte(cursor);
    if (byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r') {
      return;
    }
    ++cursor.index;
  }
}

Error error_here(const JsonCursor& cursor, std::string_view description) {
  return error_at(cursor.body, cursor.index, description);
}

Error error_after_next(const JsonCursor& cursor, std::string_view description) {
  return error_at(cursor.body, std::min(cursor.index + 1, cursor.body.size()), description);
}

Result<void> read_literal_rest(JsonCursor& cursor, std::string_view rest) {
  for (const char wanted : rest) {
    const int byte = peek_byte(cursor);
    if (byte == JSON_END) {
      return error_here(cursor, "EOF while parsing a value");
    }
    ++cursor.index;
    if (byte != static_cast<unsigned char>(wanted)) {
      return error_here(cursor, "expected ident");
    }
  }
  return {};
}

Result<std::string> read_string(JsonCursor& cursor) {
  std::string text;
  if (Result<void> r = scan_string(cursor, &text); !r) {
    return r.error();
  }
  // Raw bytes are copied as they come, so only now can the whole be judged;
  // the place is just after the closing quote.
  if (!orvane::is_valid_utf8(text)) {
    return error_here(cursor, "invalid unicode code point");
  }
  return text;
}

Result<void> skip_string(JsonCursor& cursor) { return scan_string(cursor, nullptr); }

}  // namespace orvane::control

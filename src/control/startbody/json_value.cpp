#include "control/startbody/json_value.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace orvane::control {

namespace {

struct JsonLiteral {
  char first;
  std::string_view rest;
  std::string_view found;
};

inline constexpr std::array<JsonLiteral, 3> JSON_LITERALS{{
    {'n', "ull", "null"},
    {'t', "rue", "boolean `true`"},
    {'f', "alse", "boolean `false`"},
}};

const JsonLiteral* find_literal(int first) {
  for (const JsonLiteral& literal : JSON_LITERALS) {
    if (literal.first == first) {
      return &literal;
    }
  }
  return nullptr;
}

void skip_digits(JsonCursor& cursor) {
  while (is_json_digit(peek_byte(cursor))) {
    ++cursor.index;
  }
}

std::string describe_float(double value) {
  // Fixed notation never uses an exponent, so DBL_MAX takes 309 digits and the
  // smallest subnormal about 330 characters.
  std::array<char, 400> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  assert(ec == std::errc{});
  std::string text(buffer.data(), end);
  if (text.find('.') == std::string::npos) {
    text += ".0";
  }
  return "floating point `" + text + "`";
}

// An integer that fits 64 bits keeps its own digits; the lexeme has no leading
// zeros, so they are the number's decimal form.
std::optional<std::string> describe_integer(std::string_view lexeme, bool negative) {
  const std::string_view digits = negative ? lexeme.substr(1) : lexeme;
  std::uint64_t magnitude = 0;
  for (const char d : digits) {
    const auto digit = static_cast<std::uint64_t>(d - '0');
    if (magnitude > (UINT64_MAX - digit) / 10) {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) {
    return "integer `" + std::string(digits) + "`";
  }
  // A signed 64-bit integer cannot hold -0, so it is read as the float -0.0.
  if (magnitude == 0 || magnitude > (std::uint64_t{1} << 63)) {
    return std::nullopt;
  }
  return "integer `-" + std::string(digits) + "`";
}

// The number grammar, shared by the reader and the skipper; the optional minus
// sign is consumed here. The two name a body that ends inside a number
// differently, so the text for that case is the caller's. Yields where the
// integer part ends.
Result<std::size_t> scan_number(JsonCursor& cursor, std::string_view end_description) {
  if (peek_byte(cursor) == '-') {
    ++cursor.index;
  }
  const int first = peek_byte(cursor);
  if (first == JSON_END) {
    return error_here(cursor, end_description);
  }
  ++cursor.index;
  if (first == '0') {
    if (is_json_digit(peek_byte(cursor))) {
      return error_after_next(cursor, "invalid number");
    }
  } else if (is_json_digit(first)) {
    skip_digits(cursor);
  } else {
    return error_here(cursor, "invalid number");
  }
  const std::size_t integer_end = cursor.index;
  if (peek_byte(cursor) == '.') {
    ++cursor.index;
    const int digit = peek_byte(cursor);
    if (digit == JSON_END) {
      return error_after_next(cursor, end_description);
    }
    if (!is_json_digit(digit)) {
      return error_after_next(cursor, "invalid number");
    }
    skip_digits(cursor);
  }
  if (const int e = peek_byte(cursor); e == 'e' || e == 'E') {
    ++cursor.index;
    if (const int sign = peek_byte(cursor); sign == '+' || sign == '-') {
      ++cursor.index;
    }
    const int digit = peek_byte(cursor);
    if (digit == JSON_END) {
      return error_here(cursor, end_description);
    }
    ++cursor.index;
    if (!is_json_digit(digit)) {
      return error_here(cursor, "invalid number");
    }
    skip_digits(cursor);
  }
  return integer_end;
}

// Reads a number starting at the cursor and yields its FOUND text.
Result<std::string> read_number(JsonCursor& cursor) {
  const std::size_t start = cursor.index;
  const bool negative = peek_byte(cursor) == '-';
  Result<std::size_t> integer_end = scan_number(cursor, "EOF while parsing a value");
  if (!integer_end) {
    return integer_end.error();
  }
  const std::string lexeme(cursor.body.substr(start, cursor.index - start));
  if (cursor.index == *integer_end) {
    if (std::optional<std::string> text = describe_integer(lexeme, negative)) {
      return *std::move(text);
    }
  }
  // strtod rounds correctly and reads '.' under the C locale, which this
  // process never leaves. A value too small to represent becomes 0, which is
  // still a number; only an infinite one cannot be named.
  const double value = std::strtod(lexeme.c_str(), nullptr);
  if (std::isinf(value)) {
    return error_here(cursor, "number out of range");
  }
  return describe_float(value);
}

void append_code_escape(std::string& out, unsigned code) {
  std::array<char, 8> hex{};
  const auto [end, ec] = std::to_chars(hex.data(), hex.data() + hex.size(), code, 16);
  assert(ec == std::errc{});
  out += "\\u{";
  out.append(hex.data(), end);
  out += '}';
}

// The text is valid UTF-8 here. Control characters (C0, DEL and C1) are
// escaped so that a client sees what it sent rather than raw terminal bytes.
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      append_code_escape(out, byte);
      continue;
    }
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        append_code_escape(out, next);
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(byte));
  }
  out += '"';
  return out;
}

// A value that is neither an array nor an object, starting with `byte`.
Result<void> skip_scalar(JsonCursor& cursor, int byte) {
  if (const JsonLiteral* literal = find_literal(byte)) {
    ++cursor.index;
    return read_literal_rest(cursor, literal->rest);
  }
  if (byte == '-' || is_json_digit(byte)) {
    // Syntax alone: no value is computed, so no number is out of range.
    const Result<std::size_t> number = scan_number(cursor, "invalid number");
    if (!number) {
      return number.error();
    }
    return {};
  }
  if (byte == '"') {
    ++cursor.index;
    return skip_string(cursor);
  }
  return error_after_next(cursor, "expected value");
}

// Reads `wanted`, with the whitespace before it, inside an object: the end of
// the body is "EOF while parsing an object", another byte `mismatch`.
Result<void> read_object_byte(JsonCursor& cursor, char wanted, std::string_view mismatch) {
  skip_whitespace(cursor);
  const int byte = peek_byte(cursor);
  if (byte == JSON_END) {
    return error_after_next(cursor, "EOF while parsing an object");
  }
  if (byte != static_cast<unsigned char>(wanted)) {
    return error_after_next(cursor, mismatch);
  }
  ++cursor.index;
  return {};
}

// The name and ':' of a member inside a skipped object.
Result<void> skip_member_name(JsonCursor& cursor) {
  if (Result<void> r = read_name_quote(cursor); !r) {
    return r;
  }
  if (Result<void> r = skip_string(cursor); !r) {
    return r;
  }
  return read_name_separator(cursor);
}

}  // namespace

Error invalid_type_error(JsonCursor& cursor, std::string_view expectation) {
  std::string found;
  const int byte = peek_byte(cursor);
  if (const JsonLiteral* literal = find_literal(byte)) {
    ++cursor.index;
    if (Result<void> r = read_literal_rest(cursor, literal->rest); !r) {
      return r.error();
    }
    found = literal->found;
  } else if (byte == '"') {
    ++cursor.index;
    const Result<std::string> text = read_string(cursor);
    if (!text) {
      return text.error();
    }
    found = describe_string(text.value());
  } else if (byte == '-' || is_json_digit(byte)) {
    Result<std::string> number = read_number(cursor);
    if (!number) {
      return number.error();
    }
    found = std::move(number).value();
  } else if (byte == '[') {
    found = "sequence";
  } else if (byte == '{') {
    found = "map";
  } else {
    return error_after_next(cursor, "expected value");
  }
  return error_here(cursor, "invalid type: " + found + ", expected " + std::string(expectation));
}

Result<void> read_name_quote(JsonCursor& cursor) {
  return read_object_byte(cursor, '"', "key must be a string");
}

Result<void> read_name_separator(JsonCursor& cursor) {
  return read_object_byte(cursor, ':', "expected `:`");
}

Result<void> skip_value(JsonCursor& cursor) {
  // The closing byte of each array or object that is open, innermost last.
  std::vector<char> open;
  for (;;) {
    skip_whitespace(cursor);
    const int byte = peek_byte(cursor);
    if (byte == JSON_END) {
      return error_after_next(cursor, "EOF while parsing a value");
    }
    bool just_opened = false;
    if (byte == '[' || byte == '{') {
      open.push_back(byte == '[' ? ']' : '}');
      ++cursor.index;
      just_opened = true;
    } else if (Result<void> r = skip_scalar(cursor, byte); !r) {
      return r;
    }

    // Close what this value completes, up to the point where another value
    // is due. Right after a '[' or '{' no ',' is taken: a ',' there is read as
    // the start of the element and rejected as such.
    bool accept_comma = !just_opened;
    for (;;) {
      if (open.empty()) {
        return {};
      }
      const char close = open.back();
      skip_whitespace(cursor);
      const int next = peek_byte(cursor);
      if (next == JSON_END) {
        return error_after_next(
            cursor, close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
      }
      if (next == close) {
        ++cursor.index;
        open.pop_back();
        accept_comma = true;
        continue;
      }
      if (accept_comma) {
        if (next != ',') {
          return error_after_next(cursor,
                                  close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        ++cursor.index;
      }
      break;
    }
    if (open.back() == '}') {
      if (Result<void> r = skip_member_name(cursor); !r) {
        return r;
      }
    }
  }
}

}  // namespace orvane::control

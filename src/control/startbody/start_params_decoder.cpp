#include "control/startbody/start_params_decoder.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "control/startbody/json_scanner.h"
#include "control/startbody/json_value.h"

namespace orvane::control {

namespace {

inline constexpr std::string_view START_PARAMS_EXPECTATION = "struct StartParams";
inline constexpr std::string_view FIELD_EXPECTATION = "a string";

// The value of `path` or `arg`, from the whitespace before it.
Result<std::string> read_field_value(JsonCursor& cursor) {
  skip_whitespace(cursor);
  const int byte = peek_byte(cursor);
  if (byte == JSON_END) {
    return error_after_next(cursor, "EOF while parsing a value");
  }
  if (byte != '"') {
    return invalid_type_error(cursor, FIELD_EXPECTATION);
  }
  ++cursor.index;
  return read_string(cursor);
}

struct ObjectFields {
  std::optional<std::string> path;
  std::optional<std::string> arg;
};

// One member whose opening quote has been consumed.
Result<void> read_member(JsonCursor& cursor, ObjectFields& fields) {
  const Result<std::string> name = read_string(cursor);
  if (!name) {
    return name.error();
  }
  std::optional<std::string>* field = nullptr;
  if (name.value() == "path") {
    field = &fields.path;
  } else if (name.value() == "arg") {
    field = &fields.arg;
  }
  if (field != nullptr && field->has_value()) {
    // The repeat is known from the name alone; a '}' right after it is taken
    // in, so the place lands after it.
    skip_whitespace(cursor);
    if (peek_byte(cursor) == '}') {
      ++cursor.index;
    }
    return error_here(cursor, "duplicate field `" + name.value() + "`");
  }
  if (Result<void> r = read_name_separator(cursor); !r) {
    return r;
  }
  if (field == nullptr) {
    return skip_value(cursor);
  }
  Result<std::string> value = read_field_value(cursor);
  if (!value) {
    return value.error();
  }
  *field = std::move(value).value();
  return {};
}

// The `,` between two elements of an object or an array, and the whitespace
// after it: the next element must follow, not `close` or the end.
Result<void> read_separator(JsonCursor& cursor, char close) {
  if (peek_byte(cursor) != ',') {
    return error_after_next(cursor, std::string("expected `,` or `") + close + "`");
  }
  ++cursor.index;
  skip_whitespace(cursor);
  const int byte = peek_byte(cursor);
  if (byte == static_cast<unsigned char>(close)) {
    return error_after_next(cursor, "trailing comma");
  }
  if (byte == JSON_END) {
    return error_after_next(cursor, "EOF while parsing a value");
  }
  return {};
}

// The object form, after its '{'.
Result<StartParams> read_object(JsonCursor& cursor) {
  ObjectFields fields;
  bool first = true;
  for (;;) {
    skip_whitespace(cursor);
    const int byte = peek_byte(cursor);
    if (byte == '}') {
      break;
    }
    if (byte == JSON_END) {
      return error_after_next(cursor, "EOF while parsing an object");
    }
    if (!first) {
      if (Result<void> r = read_separator(cursor, '}'); !r) {
        return r.error();
      }
    }
    if (Result<void> r = read_name_quote(cursor); !r) {
      return r.error();
    }
    first = false;
    if (Result<void> r = read_member(cursor, fields); !r) {
      return r.error();
    }
  }
  // The missing-field places are just after the '}'.
  ++cursor.index;
  if (!fields.path) {
    return error_here(cursor, "missing field `path`");
  }
  if (!fields.arg) {
    return error_here(cursor, "missing field `arg`");
  }
  return StartParams{std::move(*fields.path), std::move(*fields.arg)};
}

// The array form, after its '['.
Result<StartParams> read_array(JsonCursor& cursor) {
  StartParams params;
  const std::array<std::string*, 2> elements{&params.path, &params.arg};
  for (std::size_t count = 0; count < elements.size(); ++count) {
    skip_whitespace(cursor);
    const int byte = peek_byte(cursor);
    if (byte == ']') {
      ++cursor.index;
      return error_here(cursor, "invalid length " + std::to_string(count) + ", expected " +
                                    std::string(START_PARAMS_EXPECTATION) + " with 2 elements");
    }
    if (byte == JSON_END) {
      return error_after_next(cursor, "EOF while parsing a list");
    }
    if (count > 0) {
      if (Result<void> r = read_separator(cursor, ']'); !r) {
        return r.error();
      }
    }
    Result<std::string> value = read_field_value(cursor);
    if (!value) {
      return value.error();
    }
    *elements[count] = std::move(value).value();
  }

  skip_whitespace(cursor);
  const int byte = peek_byte(cursor);
  if (byte == ']') {
    ++cursor.index;
    return params;
  }
  if (byte == JSON_END) {
    return error_after_next(cursor, "EOF while parsing a list");
  }
  if (byte == ',') {
    // Only a comma straight before the ']' is a trailing comma; a third
    // element is simply more than the record holds.
    ++cursor.index;
    skip_whitespace(cursor);
    if (peek_byte(cursor) == ']') {
      return error_after_next(cursor, "trailing comma");
    }
  }
  return error_after_next(cursor, "trailing characters");
}

// The object or array, from the whitespace before it.
Result<StartParams> read_document(JsonCursor& cursor) {
  skip_whitespace(cursor);
  const int byte = peek_byte(cursor);
  if (byte == JSON_END) {
    return error_after_next(cursor, "EOF while parsing a value");
  }
  if (byte == '{') {
    ++cursor.index;
    return read_object(cursor);
  }
  if (byte == '[') {
    ++cursor.index;
    return read_array(cursor);
  }
  return invalid_type_error(cursor, START_PARAMS_EXPECTATION);
}

}  // namespace

Result<StartParams> decode_start_params(std::string_view body) {
  JsonCursor cursor{body};
  Result<StartParams> params = read_document(cursor);
  if (!params) {
    return params;
  }
  skip_whitespace(cursor);
  if (peek_byte(cursor) != JSON_END) {
    return error_after_next(cursor, "trailing characters");
  }
  return params;
}

}  // namespace orvane::control

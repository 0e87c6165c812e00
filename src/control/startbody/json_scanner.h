// The byte-level half of the JSON reader behind the `start` body: a cursor over
// the body, the places that error texts name, and the reading of strings and
// literals. Pure and thread-safe: every call works on the caller's cursor only.
//
// Two places are used in error texts. "Here" is the place just after the bytes
// consumed so far. "After next" is the place just after the byte being looked
// at, as if it had been consumed; at the end of the body both are the end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvane::control {

// What peek_byte() returns when the body has no byte left.
inline constexpr int JSON_END = -1;

struct JsonCursor {
  std::string_view body;
  std::size_t index = 0;
};

// The byte at the cursor as 0..255, or JSON_END; nothing is consumed.
int peek_byte(const JsonCursor& cursor);

bool is_json_digit(int byte);

void skip_whitespace(JsonCursor& cursor);

// description + " at line L column C".
Error error_here(const JsonCursor& cursor, std::string_view description);
Error error_after_next(const JsonCursor& cursor, std::string_view description);

// Reads the rest of a literal (for null, rest is "ull") after its first byte
// has been consumed; a wrong byte is consumed before it is reported.
Result<void> read_literal_rest(JsonCursor& cursor, std::string_view rest);

// Reads a string whose opening quote has been consumed, up to and including
// its closing quote, resolving every escape. The bytes must form valid UTF-8.
Result<std::string> read_string(JsonCursor& cursor);

// The same syntax as read_string(), for strings that are thrown away: a \u
// escape is not checked for surrogates and the bytes are not checked as UTF-8.
Result<void> skip_string(JsonCursor& cursor);

}  // namespace orvane::control

// The value-level half of the JSON reader behind the `start` body: the
// "invalid type" error for a value of the wrong kind, and the skipping of
// values that are not decoded. Pure and thread-safe: every call works on the
// caller's cursor only.
#pragma once

#include <string_view>

#include "common/result.h"
#include "control/startbody/json_scanner.h"

namespace orvane::control {

// Reads the value at the cursor, which is not of the expected kind, and yields
// "invalid type: FOUND, expected " + expectation, placed just after the value
// (just before it for an array or object, which are not read). A value that is
// not valid JSON yields its syntax error instead.
Error invalid_type_error(JsonCursor& cursor, std::string_view expectation);

// A member name is read in three steps, the same for decoded and skipped
// objects: its opening quote (with the whitespace before it), the string, then
// the ':' after it (with the whitespace before that).
Result<void> read_name_quote(JsonCursor& cursor);
Result<void> read_name_separator(JsonCursor& cursor);
// Reads one JSON value of any kind and depth and throws it away. The nesting
// is tracked on the heap, so no body can exhaust the stack.
Result<void> skip_value(JsonCursor& cursor);

}  // namespace orvane::control

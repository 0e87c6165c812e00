// Text helpers shared by the end-to-end tests: JSON bodies for `start`, and the
// `logs` body format (each entry is a line plus LF, entries joined by LF).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::e2e {

// A JSON string literal: quotes, backslashes and control bytes escaped; other
// bytes (UTF-8 included) as they are.
std::string json_string(std::string_view text);

// {"path":<path>,"arg":<arg>}
std::string start_body(std::string_view path, std::string_view arg);

// The `logs` body for these lines, oldest first.
std::string logs_of(const std::vector<std::string>& lines);

// The `logs` body after `lines` were appended to a buffer whose body was
// `before` (while it holds fewer than 100 entries).
std::string logs_after(const std::string& before, const std::vector<std::string>& lines);

// The lines in a `logs` body; the inverse of logs_of.
std::vector<std::string> lines_of(std::string_view logs);

bool is_valid_utf8(std::string_view bytes);

}  // namespace orvane::e2e

// Case-insensitive comparison of ASCII text, for protocol tokens and file name
// endings. Only A-Z fold; every other byte compares as it stands, so the
// result never depends on the locale.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string ascii_lower(std::string_view text);

// True when `text` equals `lower_case` once its A-Z are folded; `lower_case` is
// already in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower_case);

// The same rule for the end of `text`.
bool ends_with_ignoring_case(std::string_view text, std::string_view lower_case);

}  // namespace orvane

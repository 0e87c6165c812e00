#include "control/api/content_type.h"

#include <algorithm>
#include <cstddef>

#include "common/ascii.h"

namespace orvane::control {

namespace {

inline constexpr std::string_view TOKEN_MARKS = "!#$%&'*+-.^_|~`";

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_token_char(char c) {
  return is_ascii_letter_or_digit(c) || TOKEN_MARKS.find(c) != std::string_view::npos;
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// Tab, space and the visible characters but '"' and '\'.
bool is_quoted_text_char(char c) {
  return c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
}

// A cursor over the header value. Every byte has already been checked to be
// visible ASCII, space or tab.
struct MediaTypeCursor {
  std::string_view value;
  std::size_t index = 0;

  bool at_end() const { return index == value.size(); }
  bool at(char c) const { return !at_end() && value[index] == c; }
};

// One or more token characters; yields them, or an empty view when there are none.
std::string_view take_token(MediaTypeCursor& cursor) {
  const std::size_t start = cursor.index;
  while (!cursor.at_end() && is_token_char(cursor.value[cursor.index])) {
    ++cursor.index;
  }
  return cursor.value.substr(start, cursor.index - start);
}

void skip_spaces_and_tabs(MediaTypeCursor& cursor) {
  while (!cursor.at_end() && is_space_or_tab(cursor.value[cursor.index])) {
    ++cursor.index;
  }
}

// A quoted string from its opening '"'. A backslash may quote any byte that
// the value can hold (tab, space or a visible character).
bool take_quoted_string(MediaTypeCursor& cursor) {
  ++cursor.index;
  while (!cursor.at_end()) {
    const char c = cursor.value[cursor.index++];
    if (c == '"') {
      return true;
    }
    if (c == '\\') {
      if (cursor.at_end()) {
        return false;
      }
      ++cursor.index;
    } else if (!is_quoted_text_char(c)) {
      return false;
    }
  }
  return false;
}

// The parameters after the ';' that follows the subtype. They are only
// checked for form; their names and values do not matter.
bool parameters_parse(MediaTypeCursor& cursor) {
  for (;;) {
    skip_spaces_and_tabs(cursor);
    if (cursor.at_end()) {
      return true;
    }
    // An empty parameter (";;" or a trailing ';') says nothing and is let pass.
    if (cursor.at(';')) {
      ++cursor.index;
      continue;
    }
    if (take_token(cursor).empty() || !cursor.at('=')) {
      return false;
    }
    ++cursor.index;
    if (cursor.at('"')) {
      if (!take_quoted_string(cursor)) {
        return false;
      }
    } else if (take_token(cursor).empty()) {
      return false;
    }
    // Clients do pad a value before the next ';', and nothing is lost by it.
    skip_spaces_and_tabs(cursor);
    if (cursor.at_end()) {
      return true;
    }
    if (!cursor.at(';')) {
      return false;
    }
    ++cursor.index;
  }
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  const bool printable = std::all_of(value.begin(), value.end(),
                                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  if (!printable) {
    return false;
  }
  MediaTypeCursor cursor{value};
  const std::string_view type = take_token(cursor);
  if (type.empty() || !cursor.at('/')) {
    return false;
  }
  ++cursor.index;
  std::string_view subtype = take_token(cursor);
  if (subtype.empty()) {
    return false;
  }
  if (!cursor.at_end()) {
    // Only a ';' may follow the subtype directly; a space before it is malformed.
    if (!cursor.at(';')) {
      return false;
    }
    ++cursor.index;
    if (!parameters_parse(cursor)) {
      return false;
    }
  }
  // A structured-syntax suffix is cut off, so "json+x" counts and "vnd.x+json"
  // does not. The wildcard "*/*" fails the type comparison like any other.
  if (const std::size_t plus = subtype.rfind('+'); plus != std::string_view::npos) {
    subtype = subtype.substr(0, plus);
  }
  return equals_ignoring_case(type, "application") && equals_ignoring_case(subtype, "json");
}

}  // namespace orvane::control

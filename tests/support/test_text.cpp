/*
 * Turns paths, arguments and log lines into request and log bodies, and splits log bodies back
 * into lines. start_body quotes both values through json_string, and logs_after extends an earlier
 * body with the output of logs_of. The functions share no state.
 */
#include "test_text.h"

#include <cstdio>

namespace orvane::e2e {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would otherwise be negative and get escaped as
    // control bytes.
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string start_body(std::string_view path, std::string_view arg) {
  return "{\"path\":" + json_string(path) + ",\"arg\":" + json_string(arg) + "}";
}

std::string logs_of(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += '\n';
    }
    out += lines[i];
    out += '\n';
  }
  return out;
}

std::string logs_after(const std::string& before, const std::vector<std::string>& lines) {
  // With either side empty there is nothing to separate, so no joining LF is added.
  if (before.empty() || lines.empty()) {
    return before + logs_of(lines);
  }
  return before + "\n" + logs_of(lines);
}

std::vector<std::string> lines_of(std::string_view logs) {
  std::vector<std::string> lines;
  if (logs.empty()) {
    return lines;
  }
  // Drops the last entry's own LF: "a\n\nb\n" becomes "a\n\nb", which splits into a and b.
  if (logs.back() == '\n') {
    logs.remove_suffix(1);
  }
  while (true) {
    auto gap = logs.find("\n\n");
    if (gap == std::string_view::npos) {
      lines.emplace_back(logs);
      return lines;
    }
    lines.emplace_back(logs.substr(0, gap));
    logs.remove_prefix(gap + 2);
  }
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    // A stray continuation byte such as 0x80 has length 0; the size check keeps the loop below in
    // bounds.
    if (length == 0 || i + length > bytes.size()) {
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

}  // namespace orvane::e2e

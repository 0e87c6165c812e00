#include "platform/win32/verbatim_path.h"

#include <array>

#include "common/ascii.h"

namespace orvane::platform {

namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// UTF-16 units of valid UTF-8 text: one per character, two for a character
// beyond the basic plane (a four-byte sequence).
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) {
      units += c >= 0xF0 ? 2 : 1;
    }
  }
  return units;
}

// The names Win32 maps to a device wherever they stand, with or without an
// ending (con.exe is the console), as it does in every Windows version that
// this service runs on.
bool is_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  const std::size_t end = base.find_last_not_of(' ');
  base = end == std::string_view::npos ? std::string_view() : base.substr(0, end + 1);
  static constexpr std::array<std::string_view, 6> DEVICES = {"con", "prn",    "aux",
                                                              "nul", "conin$", "conout$"};
  for (std::string_view device : DEVICES) {
    if (equals_ignoring_case(base, device)) {
      return true;
    }
  }
  // COM0-9 and LPT0-9, also with the superscript digits ¹ ² ³.
  if (base.size() < 4) {
    return false;
  }
  const std::string_view stem = base.substr(0, 3);
  if (!equals_ignoring_case(stem, "com") && !equals_ignoring_case(stem, "lpt")) {
    return false;
  }
  const std::string_view digit = base.substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// The ordinary rules drop a name's trailing dots and spaces, fold "." and
// "..", take / as a separator and map device names; a verbatim path keeps all
// of them. A name none of that touches means the same in both forms.
bool same_in_plain_form(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.back() != '.' && name.back() != ' ' &&
         name.find('/') == std::string_view::npos && !is_device_name(name);
}

}  // namespace

std::string plain_path_if_same(std::string_view canonical) {
  constexpr std::string_view VERBATIM = "\\\\?\\";
  constexpr std::string_view VERBATIM_UNC = "\\\\?\\UNC\\";
  std::string plain;
  std::string_view names;  // the part after the volume, which must read the same
  if (canonical.starts_with(VERBATIM_UNC)) {
    plain = "\\\\" + std::string(canonical.substr(VERBATIM_UNC.size()));
    names = canonical.substr(VERBATIM_UNC.size());
  } else if (canonical.size() >= 7 && canonical.starts_with(VERBATIM) &&
             is_drive_letter(canonical[4]) && canonical[5] == ':' && canonical[6] == '\\') {
    plain = std::string(canonical.substr(VERBATIM.size()));
    names = canonical.substr(7);
  } else {
    return std::string(canonical);
  }
  if (utf16_units(plain) > PLAIN_PATH_UNITS) {
    return std::string(canonical);
  }
  std::size_t start = 0;
  while (start <= names.size()) {
    std::size_t end = names.find('\\', start);
    if (end == std::string_view::npos) {
      end = names.size();
    }
    if (!same_in_plain_form(names.substr(start, end - start))) {
      return std::string(canonical);
    }
    start = end + 1;
  }
  return plain;
}

}  // namespace orvane::platform

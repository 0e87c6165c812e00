#include "platform/win32/volume_kind.h"

#include "common/ascii.h"

namespace orvane::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive(std::string_view text) {
  return text.size() >= 2 &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
         text[1] == ':' && (text.size() == 2 || is_separator(text[2]));
}

std::string_view up_to_separator(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && !is_separator(text[end])) {
    ++end;
  }
  return text.substr(0, end);
}

// A server and a share, the text after the two separators of \\server\share.
Volume share_of(std::string_view rest) {
  Volume volume{VolumeKind::Share, up_to_separator(rest), {}};
  if (volume.server.size() < rest.size()) {
    volume.share = up_to_separator(rest.substr(volume.server.size() + 1));
  }
  return volume;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return equals_ignoring_case(a, ascii_lower(b));
}

}  // namespace

Volume volume_of(std::string_view full_path) {
  const std::string_view p = full_path;
  if (p.size() >= 4 && is_separator(p[0]) && is_separator(p[1]) && (p[2] == '?' || p[2] == '.') &&
      is_separator(p[3])) {
    const std::string_view rest = p.substr(4);
    if (p[2] == '?' && is_drive(rest)) {
      return Volume{VolumeKind::Drive, {}, {}};
    }
    if (p[2] == '?' && rest.size() >= 4 && same_ignoring_case(rest.substr(0, 3), "unc") &&
        is_separator(rest[3])) {
      return share_of(rest.substr(4));
    }
    return Volume{};
  }
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    return share_of(p.substr(2));
  }
  if (is_drive(p)) {
    return Volume{VolumeKind::Drive, {}, {}};
  }
  return Volume{};
}

bool names_object_namespace(std::string_view path) {
  return path.size() >= 4 && is_separator(path[0]) && path[1] == '?' && path[2] == '?' &&
         is_separator(path[3]);
}

bool same_volume_kind(const Volume& a, const Volume& b) {
  if (a.kind != b.kind) {
    return false;
  }
  switch (a.kind) {
    case VolumeKind::Drive:
      return true;
    case VolumeKind::Share:
      return same_ignoring_case(a.server, b.server) && same_ignoring_case(a.share, b.share);
    case VolumeKind::Other:
      return false;
  }
  return false;
}

}  // namespace orvane::platform

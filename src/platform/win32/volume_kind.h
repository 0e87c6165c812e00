// The kind of volume a Windows path names, read from its text alone: a drive,
// a network share, or anything else (a pipe, a device, the object namespace).
// Path validation uses it to refuse a path that can never lie in the
// service's directory before anything is opened. Pure text operations on
// UTF-8; thread-safe.
#pragma once

#include <string_view>

namespace orvane::platform {

enum class VolumeKind { Drive, Share, Other };

struct Volume {
  VolumeKind kind = VolumeKind::Other;
  std::string_view server;  // Share: the host, as written
  std::string_view share;
};

// The volume of a full path (what GetFullPathNameW gives, or a canonical
// path), with either separator: C:\ and \\?\C:\ are drives; \\server\share and
// \\?\UNC\server\share are shares; \\.\ and every other \\?\ form (pipes,
// devices, volume names, GLOBALROOT) are Other.
Volume volume_of(std::string_view full_path);

// True when the text begins with \??\ (with either separator): the path rules
// pass it to the object namespace untouched, where it can name anything.
bool names_object_namespace(std::string_view path);

// Drives match drives (a drive letter is taken as local); shares match only
// the same server and share, letter case aside; Other matches nothing.
bool same_volume_kind(const Volume& a, const Volume& b);

}  // namespace orvane::platform

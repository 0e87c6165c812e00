// The Windows component rules for parent_directory and directory_within: pure
// text operations on canonical paths. A path is an optional prefix (the volume:
// a drive, a network share, a verbatim \\?\ form), an optional root separator,
// then names. Verbatim paths separate with backslashes only; all others with
// either slash.
#include <cctype>
#include <optional>
#include <vector>

#include "common/ascii.h"
#include "platform/file_system.h"

namespace orvane::platform {

namespace {

enum class PrefixKind {
  Verbatim,         // \\?\name
  VerbatimUnc,      // \\?\UNC\server\share
  VerbatimDisk,     // \\?\C:
  DeviceNamespace,  // \\.\name
  Unc,              // \\server\share
  Disk,             // C:
};

struct Prefix {
  PrefixKind kind;
  std::string_view first;   // the name, server or drive letter
  std::string_view second;  // the share, when there is one
  std::size_t length;       // of the prefix's text
};

enum class ComponentKind { Prefix, Root, Name };

struct Component {
  ComponentKind kind;
  Prefix prefix{};        // for ComponentKind::Prefix
  std::string_view name;  // for ComponentKind::Name
  std::size_t end = 0;    // offset just past the component in the path's text
};

bool is_separator(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

// The text from `start` up to the next separator (or the end).
std::string_view up_to_separator(std::string_view path, std::size_t start, bool verbatim) {
  std::size_t end = start;
  while (end < path.size() && !is_separator(path[end], verbatim)) {
    ++end;
  }
  return path.substr(start, end - start);
}

bool is_drive(std::string_view text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// A server and a share, separated by one separator, starting at `start`.
Prefix server_and_share(PrefixKind kind, std::string_view path, std::size_t start, bool verbatim) {
  std::string_view server = up_to_separator(path, start, verbatim);
  std::size_t length = start + server.size();
  std::string_view share;
  if (length < path.size()) {
    share = up_to_separator(path, length + 1, verbatim);
    length += 1 + share.size();
  }
  return Prefix{kind, server, share, length};
}

std::optional<Prefix> parse_prefix(std::string_view path) {
  if (path.starts_with("\\\\?\\")) {
    std::string_view rest = path.substr(4);
    if (rest.starts_with("UNC\\")) {
      return server_and_share(PrefixKind::VerbatimUnc, path, 8, true);
    }
    if (is_drive(rest) && (rest.size() == 2 || rest[2] == '\\')) {
      return Prefix{PrefixKind::VerbatimDisk, rest.substr(0, 1), {}, 6};
    }
    std::string_view name = up_to_separator(path, 4, true);
    return Prefix{PrefixKind::Verbatim, name, {}, 4 + name.size()};
  }
  if (path.size() >= 2 && is_separator(path[0], false) && is_separator(path[1], false)) {
    if (path.size() >= 4 && path[2] == '.' && is_separator(path[3], false)) {
      std::string_view name = up_to_separator(path, 4, false);
      return Prefix{PrefixKind::DeviceNamespace, name, {}, 4 + name.size()};
    }
    return server_and_share(PrefixKind::Unc, path, 2, false);
  }
  if (is_drive(path)) {
    return Prefix{PrefixKind::Disk, path.substr(0, 1), {}, 2};
  }
  return std::nullopt;
}

std::vector<Component> split_components(std::string_view path) {
  std::vector<Component> components;
  std::size_t position = 0;
  bool verbatim = false;
  if (std::optional<Prefix> prefix = parse_prefix(path)) {
    verbatim = prefix->kind == PrefixKind::Verbatim || prefix->kind == PrefixKind::VerbatimUnc ||
               prefix->kind == PrefixKind::VerbatimDisk;
    position = prefix->length;
    components.push_back(Component{ComponentKind::Prefix, *prefix, {}, position});
  }
  if (position < path.size() && is_separator(path[position], verbatim)) {
    ++position;
    components.push_back(Component{ComponentKind::Root, {}, {}, position});
  }
  while (position < path.size()) {
    std::string_view name = up_to_separator(path, position, verbatim);
    position += name.size();
    // Repeated separators make empty names, which do not count; neither does
    // "." outside verbatim paths, which are taken literally.
    if (!name.empty() && (verbatim || name != ".")) {
      components.push_back(Component{ComponentKind::Name, {}, name, position});
    }
    ++position;
  }
  return components;
}

bool same_drive_letter(std::string_view a, std::string_view b) {
  return ascii_lower(a[0]) == ascii_lower(b[0]);
}

// Prefixes match when of the same kind with equal parts; drive letters match
// without regard to case.
bool same_prefix(const Prefix& a, const Prefix& b) {
  if (a.kind != b.kind) {
    return false;
  }
  if (a.kind == PrefixKind::Disk || a.kind == PrefixKind::VerbatimDisk) {
    return same_drive_letter(a.first, b.first);
  }
  return a.first == b.first && a.second == b.second;
}

// Names match only as the same characters: letter case counts. Roots always match.
bool same_component(const Component& a, const Component& b) {
  if (a.kind != b.kind) {
    return false;
  }
  switch (a.kind) {
    case ComponentKind::Prefix:
      return same_prefix(a.prefix, b.prefix);
    case ComponentKind::Root:
      return true;
    case ComponentKind::Name:
      return a.name == b.name;
  }
  return false;
}

}  // namespace

bool parent_directory(std::string_view canonical, std::string& parent) {
  std::vector<Component> components = split_components(canonical);
  if (components.empty() || components.back().kind != ComponentKind::Name) {
    return false;  // a volume or its root
  }
  const std::size_t end = components.size() == 1 ? 0 : components[components.size() - 2].end;
  parent = std::string(canonical.substr(0, end));
  return true;
}

bool directory_within(std::string_view directory, std::string_view base) {
  std::vector<Component> inner = split_components(directory);
  std::vector<Component> outer = split_components(base);
  if (outer.size() > inner.size()) {
    return false;
  }
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (!same_component(inner[i], outer[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace orvane::platform

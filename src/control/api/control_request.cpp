#include "control/api/control_request.h"

#include "common/ascii.h"

namespace orvane::control {

namespace {

void take_first(std::optional<std::string>& field, std::string_view value) {
  if (!field) {
    field.emplace(value);
  }
}

}  // namespace

std::size_t held_bytes(const RequestHead& head) {
  const auto held = [](const std::optional<std::string>& text) {
    return text ? text->capacity() : 0;
  };
  return head.method.capacity() + head.target.capacity() + held(head.content_type) +
         held(head.host) + held(head.sec_fetch_site);
}

bool take_request_field(RequestHead& head, std::string_view name, std::string_view value) {
  if (equals_ignoring_case(name, "content-type")) {
    take_first(head.content_type, value);
  } else if (equals_ignoring_case(name, "origin")) {
    head.has_origin = true;
  } else if (equals_ignoring_case(name, "sec-fetch-site")) {
    // Every occurrence is screened: repeated ones combine into one list value
    // (RFC 9110 5.3), which is never the single "none" a typed address sends.
    if (head.sec_fetch_site) {
      head.sec_fetch_site->append(", ").append(value);
    } else {
      head.sec_fetch_site.emplace(value);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace orvane::control

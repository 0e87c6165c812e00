// The content-type rule of the `start` body. Pure and thread-safe.
#pragma once

#include <string_view>

namespace orvane::control {

// True when a Content-Type header value names JSON: it must parse as a media
// type whose type is "application" and whose subtype, up to its last '+', is
// "json" (letters compared without regard to case; parameters are not looked
// at). A missing header is the caller's business: it counts as JSON.
bool is_json_content_type(std::string_view value);

}  // namespace orvane::control

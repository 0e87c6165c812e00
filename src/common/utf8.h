// UTF-8 validation, shared by the start body reader and the log capture.
#pragma once

#include <string_view>

namespace orvane {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace orvane

// UTF-8 validation, shared by the start body reader and the log capture.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The length of the longest prefix of `bytes` made of whole valid characters:
// bytes.size() when all of it is valid, otherwise the offset where the first
// bad or cut-off character begins.
std::size_t valid_utf8_prefix(std::string_view bytes);

}  // namespace orvane

// The JSON reader of the `start` body. Pure and thread-safe; its error texts
// and places are part of the API that clients see.
#pragma once

#include <string_view>

#include "common/result.h"
#include "supervision/start_params.h"

namespace orvane::control {

using supervision::StartParams;

// Decodes one JSON document: an object with the string members "path" and "arg"
// (other members ignored), or an array of exactly two strings. On failure the
// error text is the description followed by its place, for example
// "missing field `path` at line 1 column 2".
Result<StartParams> decode_start_params(std::string_view body);

}  // namespace orvane::control

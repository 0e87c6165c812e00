// The body of a `start` request: the record it decodes into and the JSON reader
// that decodes it. The reader is pure and thread-safe; its error texts and
// places are part of the API that clients see.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace orvane::hub {

// The core executable's path and its single command-line argument, both UTF-8
// with every JSON escape resolved.
struct StartParams {
  std::string path;
  std::string arg;
};

// Decodes one JSON document: an object with the string members "path" and "arg"
// (other members ignored), or an array of exactly two strings. On failure the
// error text is the description followed by its place, for example
// "missing field `path` at line 1 column 2".
Result<StartParams> decode_start_params(std::string_view body);

}  // namespace orvane::hub

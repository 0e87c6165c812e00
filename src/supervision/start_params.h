// The record a `start` body decodes into and start_core launches from; plain values, no locking.
#pragma once

#include <string>

namespace orvane::supervision {

// The core executable's path and its single command-line argument, both UTF-8
// with every JSON escape resolved.
struct StartParams {
  std::string path;
  std::string arg;
};

}  // namespace orvane::supervision

#include "platform/owned_native.h"

#include <unistd.h>

namespace orvane::platform {

void close_native(std::intptr_t native) { ::close(static_cast<int>(native)); }

}  // namespace orvane::platform

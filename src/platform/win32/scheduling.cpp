#include "platform/scheduling.h"

namespace orvane::platform {

// Windows boosts a thread whose wait ends by itself; there is nothing to ask.
void tune_service_scheduling() {}

void tune_this_thread_scheduling() {}

}  // namespace orvane::platform

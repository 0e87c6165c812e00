// How the service's own threads are scheduled.
#pragma once

namespace orvane::platform {

// Asks for short time slices for every thread the service has when it is
// called, where the system takes such a request: a thread the service wakes
// (a worker given a request, the thread waiting for a core being created or
// ended) then runs at once instead of waiting for a busy processor's running
// task to use up its slice. The service does little work per wake, so it gives
// up nothing by it. Threads and cores started later get the system's default.
// Call it once the runtime's threads exist. Failures leave the scheduling as
// it is.
void tune_service_scheduling();

// The same request for the calling thread alone: for the threads the service
// starts later, on demand, for work of the same kind.
void tune_this_thread_scheduling();

}  // namespace orvane::platform

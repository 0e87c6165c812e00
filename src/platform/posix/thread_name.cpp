#include "platform/thread_name.h"

#include <pthread.h>

namespace orvane::platform {

void name_this_thread(const char* name) { (void)::pthread_setname_np(::pthread_self(), name); }

}  // namespace orvane::platform

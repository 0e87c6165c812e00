// The names of the service's own threads, as tools that list a process's
// threads show them. Called by the thread to be named, once, as it starts.
#pragma once

namespace orvane::platform {

// Names the calling thread (at most 15 characters, all of them shown on
// Linux). Failures leave the name as it is.
void name_this_thread(const char* name);

}  // namespace orvane::platform

#include "hub/corelog/core_log.h"

#include <array>
#include <mutex>

namespace orvane::hub {

namespace {

// A fixed ring: the storage for every entry exists from the start, so an
// append never grows the queue, and a full ring frees exactly one entry.
struct CoreLogBuffer {
  std::mutex lock;
  std::array<std::string, CORE_LOG_CAPACITY> entries;
  std::size_t front = 0;  // index of the oldest entry
  std::size_t count = 0;
};

CoreLogBuffer& core_log_buffer() {
  // Created on first use, safely against concurrent first use, and never freed:
  // reader threads may still append while the process ends.
  static CoreLogBuffer* buffer = new CoreLogBuffer;
  return *buffer;
}

}  // namespace

void append_core_log(std::string line) {
  line.push_back('\n');
  CoreLogBuffer& buffer = core_log_buffer();
  std::string dropped;  // freed after the lock is released
  std::lock_guard guard(buffer.lock);
  if (buffer.count == CORE_LOG_CAPACITY) {
    dropped = std::move(buffer.entries[buffer.front]);
    buffer.entries[buffer.front] = std::move(line);
    buffer.front = (buffer.front + 1) % CORE_LOG_CAPACITY;
    return;
  }
  buffer.entries[(buffer.front + buffer.count) % CORE_LOG_CAPACITY] = std::move(line);
  ++buffer.count;
}

std::string render_core_logs() {
  CoreLogBuffer& buffer = core_log_buffer();
  std::lock_guard guard(buffer.lock);
  if (buffer.count == 0) {
    return {};
  }
  std::size_t size = buffer.count - 1;
  for (std::size_t i = 0; i < buffer.count; ++i) {
    size += buffer.entries[(buffer.front + i) % CORE_LOG_CAPACITY].size();
  }
  std::string body;
  body.reserve(size);
  for (std::size_t i = 0; i < buffer.count; ++i) {
    if (i != 0) {
      body.push_back('\n');
    }
    body += buffer.entries[(buffer.front + i) % CORE_LOG_CAPACITY];
  }
  return body;
}

}  // namespace orvane::hub

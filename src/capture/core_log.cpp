#include "capture/core_log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace orvane::capture {

namespace {

// A fixed ring: the storage for every entry exists from the start, so an
// append never grows the queue, and a full ring frees exactly one entry.
struct CoreLogBuffer {
  std::mutex lock;
  std::array<std::string, CORE_LOG_CAPACITY> entries;
  std::size_t front = 0;  // index of the oldest entry
  std::size_t count = 0;
  std::uint64_t generation = 0;  // moves on with every append
  // The latest render and the generation it shows. Kept, so that readers of an
  // unchanged ring share one copy.
  std::shared_ptr<const std::string> rendered;
  std::uint64_t rendered_generation = 0;
  std::chrono::steady_clock::time_point rendered_at;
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
  ++buffer.generation;
  if (buffer.count == CORE_LOG_CAPACITY) {
    dropped = std::move(buffer.entries[buffer.front]);
    buffer.entries[buffer.front] = std::move(line);
    buffer.front = (buffer.front + 1) % CORE_LOG_CAPACITY;
    return;
  }
  buffer.entries[(buffer.front + buffer.count) % CORE_LOG_CAPACITY] = std::move(line);
  ++buffer.count;
}

namespace {

// A staged entry that came back from the ring larger than this is freed rather
// than kept for reuse: a burst of long lines must not stay pinned by a reader.
constexpr std::size_t STAGED_ENTRY_KEPT_BYTES = 4096;

void stage_entry(std::string& entry, std::string_view line) {
  entry.reserve(line.size() + 1);
  entry.assign(line);
  entry.push_back('\n');
}

}  // namespace

void append_core_log_lines(std::span<const std::string_view> lines, CoreLogStaging& staging) {
  if (lines.empty()) {
    return;
  }
  lines = lines.last(std::min(lines.size(), CORE_LOG_CAPACITY));
  if (staging.entries.size() < lines.size()) {
    staging.entries.resize(lines.size());
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    stage_entry(staging.entries[i], lines[i]);
  }
  CoreLogBuffer& buffer = core_log_buffer();
  {
    std::lock_guard guard(buffer.lock);
    ++buffer.generation;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (buffer.count == CORE_LOG_CAPACITY) {
        buffer.entries[buffer.front].swap(staging.entries[i]);
        buffer.front = (buffer.front + 1) % CORE_LOG_CAPACITY;
      } else {
        buffer.entries[(buffer.front + buffer.count) % CORE_LOG_CAPACITY].swap(staging.entries[i]);
        ++buffer.count;
      }
    }
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (staging.entries[i].capacity() > STAGED_ENTRY_KEPT_BYTES) {
      std::string().swap(staging.entries[i]);
    }
  }
}

namespace {

// The caller holds the buffer's lock.
std::size_t rendered_size_locked(const CoreLogBuffer& buffer) {
  std::size_t size = buffer.count == 0 ? 0 : buffer.count - 1;
  for (std::size_t i = 0; i < buffer.count; ++i) {
    size += buffer.entries[(buffer.front + i) % CORE_LOG_CAPACITY].size();
  }
  return size;
}

// The caller holds the buffer's lock.
std::string render_locked(const CoreLogBuffer& buffer) {
  std::string body;
  body.reserve(rendered_size_locked(buffer));
  for (std::size_t i = 0; i < buffer.count; ++i) {
    if (i != 0) {
      body.push_back('\n');
    }
    body += buffer.entries[(buffer.front + i) % CORE_LOG_CAPACITY];
  }
  return body;
}

}  // namespace

std::string render_core_logs() {
  CoreLogBuffer& buffer = core_log_buffer();
  std::lock_guard guard(buffer.lock);
  return render_locked(buffer);
}

std::shared_ptr<const std::string> render_core_logs_shared(
    std::chrono::steady_clock::time_point asked_at) {
  CoreLogBuffer& buffer = core_log_buffer();
  std::shared_ptr<const std::string> replaced;  // freed after the lock is released
  std::lock_guard guard(buffer.lock);
  if (buffer.rendered &&
      (buffer.rendered_generation == buffer.generation || buffer.rendered_at >= asked_at)) {
    return buffer.rendered;
  }
  // Replacing the kept render frees it unless a reply still holds it.
  replaced =
      std::exchange(buffer.rendered, std::make_shared<const std::string>(render_locked(buffer)));
  buffer.rendered_generation = buffer.generation;
  buffer.rendered_at = std::chrono::steady_clock::now();  // under the lock: no append since
  return buffer.rendered;
}

}  // namespace orvane::capture

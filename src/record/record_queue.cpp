#include "record/record_queue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/thread_name.h"
#include "record/event_ids.h"

namespace orvane::record {

namespace {

constexpr std::size_t QUEUE_CAPACITY = 256;
constexpr double BURST = 20;
constexpr double REFILL_PER_SECOND = 10;
// The writer ends after this long with nothing to write, so an idle service
// keeps no thread for its record; the next line starts one again.
constexpr auto WRITER_IDLE_LIFETIME = std::chrono::seconds(10);

struct RecordQueue {
  std::mutex lock;
  std::condition_variable posted;
  std::condition_variable drained;
  std::deque<platform::RecordLine> lines;
  bool writing = false;
  bool writer_running = false;
  double tokens = BURST;
  std::chrono::steady_clock::time_point refilled = std::chrono::steady_clock::now();
  std::uint64_t dropped = 0;
};

RecordQueue& queue() {
  // Never freed: the writer thread may still run while the process ends.
  static RecordQueue* instance = new RecordQueue;
  return *instance;
}

void run_writer(RecordQueue& q) {
  platform::name_this_thread("orvane-record");
  std::unique_lock guard(q.lock);
  for (;;) {
    if (!q.posted.wait_for(guard, WRITER_IDLE_LIFETIME, [&] { return !q.lines.empty(); })) {
      q.writer_running = false;
      return;
    }
    platform::RecordLine line = std::move(q.lines.front());
    q.lines.pop_front();
    q.writing = true;
    guard.unlock();
    platform::write_record_line(line);
    guard.lock();
    q.writing = false;
    if (q.lines.empty()) {
      q.drained.notify_all();
    }
  }
}

// Takes a token if one is left; the caller holds the lock.
bool take_token(RecordQueue& q) {
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - q.refilled).count();
  q.refilled = now;
  q.tokens = std::min(BURST, q.tokens + elapsed * REFILL_PER_SECOND);
  if (q.tokens < 1) {
    return false;
  }
  q.tokens -= 1;
  return true;
}

platform::RecordLine dropped_line(std::uint64_t count) {
  return {platform::RecordSeverity::Warning,
          LINES_DROPPED,
          std::to_string(count) + " record line(s) dropped: too many requests to record",
          {{"ORVANE_DROPPED", std::to_string(count)}}};
}

}  // namespace

void post_record(platform::RecordLine line, Limit limit) {
  RecordQueue& q = queue();
  std::unique_lock guard(q.lock);
  if (!q.writer_running) {
    try {
      std::thread([&q] { run_writer(q); }).detach();
    } catch (const std::system_error&) {
      ++q.dropped;  // no writer: nothing could be written anyway
      return;
    }
    q.writer_running = true;
  }
  if (limit == Limit::RateLimited && !take_token(q)) {
    ++q.dropped;
    return;
  }
  // Room is kept for the count of dropped lines before the line itself.
  if (q.lines.size() + (q.dropped > 0 ? 2 : 1) > QUEUE_CAPACITY) {
    ++q.dropped;
    return;
  }
  if (q.dropped > 0) {
    q.lines.push_back(dropped_line(std::exchange(q.dropped, 0)));
  }
  q.lines.push_back(std::move(line));
  // Woken after the lock is let go, so that a writer scheduled at once does
  // not find it still held and sleep again (a start or stop waits for this
  // before it answers).
  guard.unlock();
  q.posted.notify_one();
}

void flush_records(std::chrono::milliseconds deadline) {
  RecordQueue& q = queue();
  std::unique_lock guard(q.lock);
  q.drained.wait_for(guard, deadline, [&] { return q.lines.empty() && !q.writing; });
}

}  // namespace orvane::record

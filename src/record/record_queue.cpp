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
#include "record/requester_words.h"

namespace orvane::record {

namespace {

constexpr std::size_t QUEUE_CAPACITY = 256;
constexpr double BURST = 20;
constexpr double REFILL_PER_SECOND = 10;
// How long a line that is never dropped waits for room in a full queue: the
// writer frees a place with each line the system's log takes, so only a log
// that takes none for this long makes it lost.
constexpr auto ROOM_WAIT = std::chrono::seconds(5);
// Who asked is looked up only while the writer keeps up: with more lines than
// this waiting behind the one it writes, a line says the requester is
// unknown rather than make the queue longer by a lookup's time (a copy of
// the whole TCP table on Windows, which Wine makes slow). A lookup must never
// be why a start or stop waits for room.
constexpr std::size_t LOOKUP_BACKLOG = 32;
// The writer ends after this long with nothing to write, so an idle service
// keeps no thread for its record; the next line starts one again.
constexpr auto WRITER_IDLE_LIFETIME = std::chrono::seconds(10);

struct QueuedLine {
  platform::RecordLine line;
  std::optional<platform::ConnectionEnds> asked_over;
};

struct RecordQueue {
  std::mutex lock;
  std::condition_variable posted;
  std::condition_variable room;
  std::condition_variable drained;
  std::deque<QueuedLine> lines;
  bool writing = false;
  bool writer_running = false;
  double tokens = BURST;
  std::chrono::steady_clock::time_point refilled = std::chrono::steady_clock::now();
  // Limited lines left out since the last count was queued.
  std::uint64_t dropped = 0;
  // Lines never to be dropped that found no room, or no writer.
  std::uint64_t lost = 0;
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
    QueuedLine queued = std::move(q.lines.front());
    q.lines.pop_front();
    const bool keeping_up = q.lines.size() <= LOOKUP_BACKLOG;
    q.writing = true;
    q.room.notify_all();
    guard.unlock();
    if (queued.asked_over && keeping_up) {
      add_requester(queued.line, *queued.asked_over);
    } else if (queued.asked_over) {
      describe_requester(queued.line, {}, std::nullopt);
    }
    platform::write_record_line(queued.line);
    guard.lock();
    q.writing = false;
    if (q.lines.empty()) {
      q.drained.notify_all();
    }
  }
}

// Starts the writer if none runs; false when no thread can be made. The
// caller holds the lock.
bool ensure_writer(RecordQueue& q) {
  if (q.writer_running) {
    return true;
  }
  try {
    std::thread([&q] { run_writer(q); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  q.writer_running = true;
  return true;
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

// Room for one line, and for the counts that go in ahead of it.
bool has_room(const RecordQueue& q) {
  const std::size_t counts = (q.dropped > 0 ? 1 : 0) + (q.lost > 0 ? 1 : 0);
  return q.lines.size() + counts + 1 <= QUEUE_CAPACITY;
}

QueuedLine count_line(std::uint32_t id, std::uint64_t count, std::string words) {
  std::string digits = std::to_string(count);
  return {{platform::RecordSeverity::Warning,
           id,
           digits + std::move(words),
           {{id == LINES_LOST ? "ORVANE_LOST" : "ORVANE_DROPPED", digits, digits}}},
          std::nullopt};
}

// Queues the counts of lines left out, if any; the caller made room for them.
void queue_counts(RecordQueue& q) {
  if (q.lost > 0) {
    q.lines.push_back(count_line(LINES_LOST, std::exchange(q.lost, 0),
                                 " record line(s) lost: the system's log took none for 5 s"));
  }
  if (q.dropped > 0) {
    q.lines.push_back(count_line(LINES_DROPPED, std::exchange(q.dropped, 0),
                                 " record line(s) dropped: too many requests to record"));
  }
}

}  // namespace

void post_record(platform::RecordLine line, Limit limit,
                 std::optional<platform::ConnectionEnds> asked_over) {
  RecordQueue& q = queue();
  std::unique_lock guard(q.lock);
  std::uint64_t& left_out = limit == Limit::RateLimited ? q.dropped : q.lost;
  if (!ensure_writer(q)) {
    ++left_out;  // no writer: nothing could be written anyway
    return;
  }
  const bool admitted = limit == Limit::RateLimited
                            ? take_token(q) && has_room(q)
                            : q.room.wait_for(guard, ROOM_WAIT, [&] { return has_room(q); });
  if (!admitted) {
    ++left_out;
    return;
  }
  queue_counts(q);
  q.lines.push_back({std::move(line), std::move(asked_over)});
  // Woken after the lock is let go, so that a writer scheduled at once does
  // not find it still held and sleep again. Nothing waits for the line to be
  // written: the post returns once the line is queued.
  guard.unlock();
  q.posted.notify_one();
}

void flush_records(std::chrono::milliseconds deadline) {
  RecordQueue& q = queue();
  std::unique_lock guard(q.lock);
  q.drained.wait_for(guard, deadline, [&] { return q.lines.empty() && !q.writing; });
}

}  // namespace orvane::record

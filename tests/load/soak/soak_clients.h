// The clients of the soak run besides the ping probe: `logs` readers that
// check every reply (soak_lines.h), and slow and hostile clients taking turns.
// Each counts what it sent and what was answered as it should be in a Tally,
// which any thread may use; each client belongs to one thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "clients/http2_client.h"
#include "clients/http_message.h"
#include "clients/raw_connection.h"
#include "soak/soak_lines.h"

namespace orvane::load::soak {

class Tally {
 public:
  struct Count {
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;
  };
  void sent(const std::string& kind) { add(kind, 1, 0); }
  void answered(const std::string& kind) { add(kind, 0, 1); }
  // What went wrong; the first few are kept in words, all are counted.
  void problem(std::string text);

  std::map<std::string, Count> counts() const;
  std::vector<std::string> problems() const;
  std::uint64_t problem_count() const;

 private:
  void add(const std::string& kind, std::uint64_t sent, std::uint64_t answered);
  mutable std::mutex lock_;
  std::map<std::string, Count> counts_;
  std::vector<std::string> problems_;
  std::uint64_t problem_count_ = 0;
};

// What the log readers saw, over all their replies.
struct LogTotals {
  std::atomic<std::uint64_t> replies{0};
  std::atomic<std::uint64_t> lines_seen{0};
  std::atomic<std::uint64_t> lost{0};
  std::atomic<std::uint64_t> reordered{0};
  std::atomic<std::uint64_t> corrupt{0};
};

// Whether the core of a run had ended (been replaced or stopped).
using RunEnded = std::function<bool(std::uint64_t)>;

// Asks for the log over one protocol (HTTP/2: many requests on one
// connection, opened again if it fails) and checks each reply.
class LogReader {
 public:
  LogReader(e2e::Protocol protocol, Tally& tally, LogTotals& totals, RunEnded ended)
      : protocol_(protocol), tally_(tally), totals_(totals), ended_(std::move(ended)) {}
  void read_once();

 private:
  Result<e2e::Response> fetch();
  e2e::Protocol protocol_;
  Tally& tally_;
  LogTotals& totals_;
  RunEnded ended_;
  std::unique_ptr<e2e::Http2Connection> http2_;
};

// A ping whose head goes out a byte at a time, 25 ms apart (about 2 s), and
// must then be answered "pong".
void trickled_ping(Tally& tally);

// Slow and hostile clients, one act per call in turn: bodies never finished
// and replies never read (connections held up to 40 s, 16 of each kind at
// most), malformed HTTP/1 requests (refused, closed), HTTP/2 rapid reset and
// CONTINUATION floods (connection closed).
class HostileClients {
 public:
  explicit HostileClients(Tally& tally) : tally_(tally) {}
  void act();
  // Closes every connection still held.
  void release();

 private:
  struct Held {
    e2e::RawConnection connection;
    std::chrono::steady_clock::time_point since;
  };
  void hold(std::deque<Held>& held, Result<e2e::RawConnection> connection, const std::string& bytes,
            const std::string& kind);
  void unfinished_body(bool http2);
  void unread_replies(bool http2);
  void malformed();
  void http2_flood();

  Tally& tally_;
  std::uint64_t turn_ = 0;
  std::deque<Held> unfinished_;
  std::deque<Held> unread_;
};

}  // namespace orvane::load::soak

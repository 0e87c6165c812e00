#include "harness/ping_probe.h"

#include <algorithm>
#include <chrono>

#include "clients/http_client.h"
#include "clients/http_message.h"
#include "deadline.h"

namespace orvane::load {

namespace {

constexpr e2e::Millis PROBE_PAUSE{20};
constexpr e2e::Millis PING_TIMEOUT{10000};

}  // namespace

PingProbe::PingProbe() {
  thread_ = std::thread([this] {
    const auto probe_began = std::chrono::steady_clock::now();
    for (int i = 0; !stop_; ++i) {
      const e2e::Protocol protocol = i % 2 == 0 ? e2e::Protocol::Http1 : e2e::Protocol::Http2;
      const auto began = std::chrono::steady_clock::now();
      auto reply = e2e::send_request(protocol, e2e::get("/ping"), e2e::Deadline::in(PING_TIMEOUT));
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
              .count();
      {
        std::lock_guard guard(lock_);
        if (!reply || reply->body != "pong") {
          failures_.push_back(reply ? "status " + std::to_string(reply->status)
                                    : reply.error().text);
        } else {
          latencies_ms_.push_back(ms);
          samples_.push_back({std::chrono::duration<double>(began - probe_began).count(), ms});
        }
      }
      std::this_thread::sleep_for(PROBE_PAUSE);
    }
  });
}

void PingProbe::stop() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::vector<double> PingProbe::sorted_latencies() {
  std::sort(latencies_ms_.begin(), latencies_ms_.end());
  return latencies_ms_;
}

}  // namespace orvane::load

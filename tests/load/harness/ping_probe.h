// A client that pings the service on fresh connections, alternating HTTP/1.1
// and HTTP/2, on its own thread until stopped, and keeps each ping's latency:
// what an interactive client sees while the load tests run.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::load {

class PingProbe {
 public:
  PingProbe();
  ~PingProbe() { stop(); }
  void stop();
  // After stop(): the latencies of the answered pings in ms, smallest first,
  // and what went wrong with the others.
  std::vector<double> sorted_latencies();
  const std::vector<std::string>& failures() const { return failures_; }
  // After stop(): each answered ping as it came, with when it was sent (s
  // since the probe began), for latency over time.
  struct Sample {
    double at_s = 0;
    double ms = 0;
  };
  const std::vector<Sample>& samples() const { return samples_; }

 private:
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<double> latencies_ms_;
  std::vector<Sample> samples_;
  std::vector<std::string> failures_;
  std::thread thread_;
};

}  // namespace orvane::load

// The benchmark's client of the service API for the cases that h2load cannot
// drive: it times start/stop cycles and the capture of a flood of stderr
// lines, and fills the log ring. One keep-alive HTTP/1.1 connection to
// 127.0.0.1:47890; every wait has a deadline. Prints one line of key=value
// figures; exits non-zero on any failure.
//   api_probe cycle CORE N                     N start→stop cycles of CORE idle:
//                                              median and mean, medians of each half
//   api_probe capture CORE N TAG TIMES [block] start CORE flood:N:TAG:TIMES,
//                                              poll /logs until its last line
//   api_probe fill-ring CORE OUT               start CORE ring, wait for 100
//                                              entries, write the /logs body to OUT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_common.h"

namespace {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint16_t SERVICE_PORT = 47890;
inline constexpr std::chrono::milliseconds POLL_PAUSE{1};
inline constexpr std::chrono::seconds CAPTURE_DEADLINE{120};
inline constexpr std::chrono::seconds RING_DEADLINE{10};

struct Response {
  int status = 0;
  std::string body;
};

// One keep-alive connection; a failed exchange ends the program.
class Connection {
 public:
  Connection() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(SERVICE_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      fail("cannot connect to 127.0.0.1:47890");
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Connection() { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Response get(std::string_view path) { return exchange("GET", path, {}); }
  Response post(std::string_view path, std::string_view json) {
    return exchange("POST", path, json);
  }

  [[noreturn]] static void fail(std::string_view why) {
    std::fprintf(stderr, "api_probe: %.*s\n", static_cast<int>(why.size()), why.data());
    std::exit(1);
  }

 private:
  Response exchange(std::string_view method, std::string_view path, std::string_view json) {
    std::string request;
    request.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
    request.append("Host: 127.0.0.1:47890\r\n");
    if (method == "POST") {
      request.append("Content-Type: application/json\r\nContent-Length: ");
      request.append(std::to_string(json.size())).append("\r\n");
    }
    request.append("\r\n").append(json);
    for (std::size_t sent = 0; sent < request.size();) {
      ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        fail("send failed");
      }
      sent += static_cast<std::size_t>(n);
    }
    std::size_t head_end;
    while ((head_end = received_.find("\r\n\r\n")) == std::string::npos) {
      receive_more();
    }
    Response response;
    std::string head = received_.substr(0, head_end + 2);
    response.status = std::atoi(head.c_str() + head.find(' ') + 1);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t length_at = lower.find("\r\ncontent-length:");
    if (length_at == std::string::npos) {
      fail("reply without Content-Length");
    }
    std::size_t length = std::strtoull(head.c_str() + length_at + 17, nullptr, 10);
    while (received_.size() < head_end + 4 + length) {
      receive_more();
    }
    response.body = received_.substr(head_end + 4, length);
    received_.erase(0, head_end + 4 + length);
    return response;
  }

  void receive_more() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      fail("connection closed or timed out");
    }
    received_.append(chunk, static_cast<std::size_t>(n));
  }

  int fd_ = -1;
  std::string received_;
};

std::string start_body(std::string_view core, std::string_view arg) {
  return "{\"path\":\"" + std::string(core) + "\",\"arg\":\"" + std::string(arg) + "\"}";
}

void expect_empty_200(const Response& response, std::string_view what) {
  if (response.status != 200 || !response.body.empty()) {
    Connection::fail(std::string(what) + " answered " + std::to_string(response.status) + ": " +
                     response.body);
  }
}

// The entries of a /logs body: lines with the empty separator lines left out.
std::vector<std::string_view> log_entries(std::string_view body) {
  std::vector<std::string_view> entries;
  while (!body.empty()) {
    std::size_t feed = body.find('\n');
    std::string_view line = body.substr(0, feed);
    if (!line.empty()) {
      entries.push_back(line);
    }
    body.remove_prefix(feed == std::string_view::npos ? body.size() : feed + 1);
  }
  return entries;
}

// The flood line number `number` of `tag`, as the core writes it, without its line feed.
std::string flood_line(std::string_view tag, std::size_t number) {
  std::string line = orvane::bench::numbered_line(tag, number, orvane::bench::FLOOD_LINE_BYTES);
  line.pop_back();
  return line;
}

int cycle(std::string_view core, int count) {
  Connection connection;
  expect_empty_200(connection.post("/stop", ""), "stop");
  const std::string body = start_body(core, "idle");
  std::vector<double> cycles, starts, stops;
  for (int i = 0; i < count; ++i) {
    const Clock::time_point began = Clock::now();
    expect_empty_200(connection.post("/start", body), "start");
    const Clock::time_point started = Clock::now();
    expect_empty_200(connection.post("/stop", ""), "stop");
    const Clock::time_point stopped = Clock::now();
    cycles.push_back(std::chrono::duration<double, std::micro>(stopped - began).count());
    starts.push_back(std::chrono::duration<double, std::micro>(started - began).count());
    stops.push_back(std::chrono::duration<double, std::micro>(stopped - started).count());
  }
  orvane::bench::print_cycles(cycles, starts, stops);
  return 0;
}

int capture(std::string_view core, std::size_t count, std::string_view tag, std::string_view times,
            bool block) {
  Connection connection;
  expect_empty_200(connection.post("/stop", ""), "stop");
  std::string arg = "flood:" + std::to_string(count) + ":" + std::string(tag) + ":" +
                    std::string(times) + (block ? ":block" : "");
  const std::string last = flood_line(tag, count - 1);
  const Clock::time_point began = Clock::now();
  expect_empty_200(connection.post("/start", start_body(core, arg)), "start");
  std::vector<std::string_view> entries;
  Response logs;
  int polls = 0;
  for (;;) {
    logs = connection.get("/logs");
    ++polls;
    entries = log_entries(logs.body);
    if (!entries.empty() && entries.back() == last) {
      break;
    }
    if (Clock::now() - began > CAPTURE_DEADLINE) {
      Connection::fail("the last line never reached /logs");
    }
    std::this_thread::sleep_for(POLL_PAUSE);
  }
  const double took = std::chrono::duration<double>(Clock::now() - began).count();
  // The ring must hold exactly the last lines, in order: nothing lost or torn.
  const std::size_t kept = std::min<std::size_t>(100, count);
  bool intact = entries.size() == kept;
  for (std::size_t i = 0; intact && i < kept; ++i) {
    intact = entries[i] == flood_line(tag, count - kept + i);
  }
  // The core writes its own time once its last line is out: stopping it
  // before then would lose that figure.
  const std::string times_path(times);
  while (::access(times_path.c_str(), F_OK) != 0) {
    if (Clock::now() - began > CAPTURE_DEADLINE) {
      Connection::fail("the core never wrote its time");
    }
    std::this_thread::sleep_for(POLL_PAUSE);
  }
  expect_empty_200(connection.post("/stop", ""), "stop");
  std::printf("seconds=%.6f polls=%d intact=%d\n", took, polls, intact ? 1 : 0);
  return intact ? 0 : 1;
}

int fill_ring(std::string_view core, const std::string& out) {
  Connection connection;
  expect_empty_200(connection.post("/stop", ""), "stop");
  expect_empty_200(connection.post("/start", start_body(core, "ring")), "start");
  const Clock::time_point began = Clock::now();
  for (;;) {
    Response logs = connection.get("/logs");
    std::vector<std::string_view> entries = log_entries(logs.body);
    bool full = entries.size() == 100 && entries.front().starts_with("ring 000000000 ") &&
                entries.back().starts_with("ring 000000099 ");
    if (full) {
      std::ofstream(out, std::ios::binary) << logs.body;
      std::printf("bytes=%zu\n", logs.body.size());
      return 0;
    }
    if (Clock::now() - began > RING_DEADLINE) {
      Connection::fail("the ring never filled");
    }
    std::this_thread::sleep_for(POLL_PAUSE);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "cycle") {
    return cycle(args[1], std::atoi(args[2].c_str()));
  }
  if ((args.size() == 5 || args.size() == 6) && args[0] == "capture") {
    return capture(args[1], std::strtoull(args[2].c_str(), nullptr, 10), args[3], args[4],
                   args.size() == 6 && args[5] == "block");
  }
  if (args.size() == 3 && args[0] == "fill-ring") {
    return fill_ring(args[1], args[2]);
  }
  std::fprintf(stderr,
               "usage: api_probe cycle CORE N | capture CORE N TAG TIMES [block] | "
               "fill-ring CORE OUT\n");
  return 2;
}

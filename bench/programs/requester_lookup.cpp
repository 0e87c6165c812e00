// What finding the requester of a control connection costs, as the record's
// caller would pay it: one loopback connection held open by this program, then
// N lookups of it. Prints one line of key=value figures, each the median and
// mean in µs:
//   requester_lookup N
//     found        the whole lookup of this program's own connection
//     found_share  the share of those lookups that found this process
//                  within the search's budget (1 unless the machine is busy)
//     kernel_only  the lookup of a connection that the client has closed: the
//                  kernel's answer alone, no search of /proc
//     name         the user's name from the system's user database
//     full_search  the search of /proc for a socket no process holds, without
//                  the lookup's budget: every process's descriptors read
//     processes    how many processes /proc listed at the start
// Built by bench/build-tools with the service's own platform sources.
#include <dirent.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_common.h"
#include "platform/peer_process.h"
#include "platform/posix/socket_holder.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using orvane::platform::find_requester;
using orvane::platform::Requester;

template <class Step>
orvane::bench::Summary time_each(int count, Step step) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto start = std::chrono::steady_clock::now();
    step();
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return orvane::bench::summarise(std::move(micros));
}

int count_processes() {
  int count = 0;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      count += entry->d_name[0] >= '0' && entry->d_name[0] <= '9';
    }
    ::closedir(proc);
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: requester_lookup N\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket service = acceptor.accept();
  tcp::socket closed_client(io);
  closed_client.connect(acceptor.local_endpoint());
  tcp::socket closed_service = acceptor.accept();
  closed_client.close();

  Requester found;
  int processes_found = 0;
  auto whole = time_each(count, [&] {
    found = find_requester(service.local_endpoint(), service.remote_endpoint());
    processes_found += found.pid.has_value();
  });
  if (!found.user_id) {
    std::fprintf(stderr, "requester_lookup: the kernel did not know the connection\n");
    return 1;
  }
  auto kernel_only = time_each(count, [&] {
    find_requester(closed_service.local_endpoint(), closed_service.remote_endpoint());
  });
  auto name = time_each(count, [&] { orvane::platform::user_name(*found.user_id); });
  // An inode number no socket has.
  auto full_search = time_each(count, [] {
    orvane::platform::find_socket_holder(UINT64_MAX,
                                         std::chrono::steady_clock::now() + std::chrono::hours(1));
  });
  std::printf(
      "found_median_us=%.1f found_mean_us=%.1f found_share=%.2f kernel_only_median_us=%.1f "
      "kernel_only_mean_us=%.1f name_median_us=%.1f name_mean_us=%.1f "
      "full_search_median_us=%.1f full_search_mean_us=%.1f processes=%d\n",
      whole.median, whole.mean, static_cast<double>(processes_found) / count, kernel_only.median,
      kernel_only.mean, name.median, name.mean, full_search.median, full_search.mean,
      count_processes());
  return 0;
}

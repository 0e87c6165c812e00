// Who asked, on Linux: the kernel's owner of the client's socket and the
// process found holding it, over real loopback connections made here and by a
// child running as another user; and the answers that must stay unknown
// rather than become wrong (a lingering connection that would read as root, a
// listener on the client's port, a search out of time).
#include "platform/peer_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/socket_holder.h"

namespace orvane::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const tcp::endpoint ANY_LOOPBACK_PORT(asio::ip::address_v4::loopback(), 0);

// A listener on a port of its own, and the service's end of each connection
// it accepts.
struct Loopback {
  asio::io_context io;
  tcp::acceptor acceptor{io, ANY_LOOPBACK_PORT};

  tcp::socket connect() {
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    return client;
  }
  // The connection is made and queued before this is called.
  tcp::socket accept() { return acceptor.accept(); }
};

// The requester of a connection by its service end. Where the test expects
// the process to be found, the search has all the time it needs: how far it
// gets in find_requester's few milliseconds depends on the machine's load
// (StopsAtItsDeadline checks the budget is kept).
Requester requester_of(const tcp::socket& service_end) {
  return find_requester_by(service_end.local_endpoint(), service_end.remote_endpoint(),
                           std::chrono::steady_clock::now() + std::chrono::seconds(10));
}

// Whether /proc/net/tcp lists a socket whose local end is `local` in the
// kernel's `state` (6: TIME_WAIT), within ten seconds.
bool reaches_tcp_state(const tcp::endpoint& local, int state) {
  auto bytes = local.address().to_v4().to_bytes();
  std::uint32_t as_listed;
  std::memcpy(&as_listed, bytes.data(), sizeof as_listed);
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "%08X:%04X", as_listed, local.port());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream table("/proc/net/tcp");
    std::string slot, local_address, remote_address;
    int listed_state = 0;
    std::string rest;
    std::getline(table, rest);  // the heading
    while (table >> slot >> local_address >> remote_address >> std::hex >> listed_state >>
           std::dec) {
      std::getline(table, rest);
      if (local_address == wanted && listed_state == state) {
        return true;
      }
    }
    ::sched_yield();
  }
  return false;
}

std::string own_user_id() { return std::to_string(::geteuid()); }

TEST(FindRequester, OwnConnection) {
  Loopback loopback;
  tcp::socket client = loopback.connect();
  tcp::socket service = loopback.accept();

  Requester found = requester_of(service);
  EXPECT_EQ(found.user_id, own_user_id());
  EXPECT_EQ(found.pid, static_cast<std::uint64_t>(::getpid()));
  passwd* own = ::getpwuid(::geteuid());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(user_name(*found.user_id), std::string(own->pw_name));

  // The same connection seen from the client's side is the service's socket,
  // which this process holds too.
  Requester reversed =
      find_requester_by(client.local_endpoint(), client.remote_endpoint(),
                        std::chrono::steady_clock::now() + std::chrono::seconds(10));
  EXPECT_EQ(reversed.pid, static_cast<std::uint64_t>(::getpid()));
}

// A connection made by a child that runs as `nobody`: its uid, its pid, not
// the test's.
TEST(FindRequester, ConnectionOfAnotherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a child as another user";
  }
  passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t nobody_uid = nobody->pw_uid;
  const gid_t nobody_gid = nobody->pw_gid;

  Loopback loopback;
  const tcp::endpoint service_address = loopback.acceptor.local_endpoint();
  int connected[2], done[2];
  ASSERT_EQ(::pipe(connected), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Plain system calls only: connect as nobody, say so, hold the socket
    // until the parent has looked (the parent's end of `done` closed).
    ::close(done[1]);
    ::close(connected[0]);
    if (::setgid(nobody_gid) != 0 || ::setuid(nobody_uid) != 0) {
      ::_exit(2);
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, service_address.data(), service_address.size()) != 0) {
      ::_exit(3);
    }
    char byte = 'c';
    if (::write(connected[1], &byte, 1) != 1) {
      ::_exit(4);
    }
    // Returns when the parent writes or ends.
    ssize_t ignored = ::read(done[0], &byte, 1);
    (void)ignored;
    ::_exit(0);
  }
  ::close(connected[1]);
  ::close(done[0]);
  pollfd wait_for_child{connected[0], POLLIN, 0};
  ASSERT_EQ(::poll(&wait_for_child, 1, 10'000), 1) << "the child did not connect";
  char byte = 0;
  ASSERT_EQ(::read(connected[0], &byte, 1), 1) << "the child failed before connecting";
  tcp::socket service = loopback.accept();

  Requester found = requester_of(service);
  EXPECT_EQ(found.user_id, std::to_string(nobody_uid));
  EXPECT_EQ(found.pid, static_cast<std::uint64_t>(child));
  EXPECT_EQ(user_name(std::to_string(nobody_uid)), "nobody");

  ::close(done[1]);
  ::close(connected[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Once the client has closed its socket no process holds it: the kernel still
// knows whose it was while it closes, and nothing once it only lingers.
TEST(FindRequester, ClosedConnections) {
  Loopback loopback;

  tcp::socket half_closed_client = loopback.connect();
  tcp::socket half_closed = loopback.accept();
  half_closed_client.close();

  tcp::socket lingering_client = loopback.connect();
  tcp::socket lingering = loopback.accept();
  lingering_client.close();
  // The service's FIN answered leaves the client's end in TIME_WAIT, which
  // the kernel reports as owned by uid 0.
  const tcp::endpoint lingering_service = lingering.local_endpoint();
  const tcp::endpoint lingering_remote = lingering.remote_endpoint();
  lingering.close();
  ASSERT_TRUE(reaches_tcp_state(lingering_remote, 6));

  tcp::endpoint unused_port = [&] {
    tcp::acceptor probe(loopback.io, ANY_LOOPBACK_PORT);
    return probe.local_endpoint();
  }();

  struct Case {
    std::string_view name;
    Requester found;
    std::optional<std::string> want_user_id;
  };
  const Case cases[] = {
      {"closed by the client, open at the service", requester_of(half_closed), own_user_id()},
      {"closed at both ends", find_requester(lingering_service, lingering_remote), std::nullopt},
      {"never connected", find_requester(loopback.acceptor.local_endpoint(), unused_port),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.found.user_id, c.want_user_id);
    EXPECT_EQ(c.found.pid, std::nullopt);
  }
}

// The kernel looks the socket up as it does for an arriving packet, which can
// end at a listening socket on the client's port; a listener that happens to
// sit there is not the client.
TEST(FindRequester, ListenerOnTheClientsPortIsNotTheClient) {
  Loopback loopback;
  tcp::acceptor bystander(loopback.io, ANY_LOOPBACK_PORT);
  Requester found = find_requester(loopback.acceptor.local_endpoint(), bystander.local_endpoint());
  EXPECT_EQ(found.user_id, std::nullopt);
  EXPECT_EQ(found.pid, std::nullopt);
}

// Every lookup, found or not, gives back the descriptors it opened (the
// netlink socket, /proc's folders): the service makes one per request.
TEST(FindRequester, LeavesNoDescriptorOpen) {
  Loopback loopback;
  tcp::socket client = loopback.connect();
  tcp::socket service = loopback.accept();
  const tcp::endpoint not_connected(asio::ip::address_v4::loopback(), 1);
  auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = open_descriptors();
  EXPECT_TRUE(requester_of(service).pid.has_value());
  EXPECT_FALSE(find_requester(service.local_endpoint(), not_connected).user_id.has_value());
  EXPECT_EQ(open_descriptors(), before);
}

TEST(FindRequester, OnlyIpv4) {
  const tcp::endpoint v6(asio::ip::address_v6::loopback(), 47890);
  const tcp::endpoint v4(asio::ip::address_v4::loopback(), 47890);
  EXPECT_EQ(find_requester(v6, v4).user_id, std::nullopt);
  EXPECT_EQ(find_requester(v4, v6).user_id, std::nullopt);
}

// The search of /proc gives up at its deadline, whatever it has left.
TEST(FindSocketHolder, StopsAtItsDeadline) {
  Loopback loopback;
  tcp::socket client = loopback.connect();
  tcp::socket service = loopback.accept();
  struct stat socket_status {};
  ASSERT_EQ(::fstat(client.native_handle(), &socket_status), 0);
  const auto now = std::chrono::steady_clock::now();

  EXPECT_EQ(find_socket_holder(socket_status.st_ino, now + std::chrono::seconds(10)),
            static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(find_socket_holder(socket_status.st_ino, now), std::nullopt);
  // Inode 0: a socket no process holds any more.
  EXPECT_EQ(find_socket_holder(0, now + std::chrono::seconds(10)), std::nullopt);
}

TEST(UserName, OnlyADecimalUidThatTheSystemNames) {
  struct Case {
    std::string_view name, user_id;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"root", "0", "root"},
      {"empty", "", std::nullopt},
      {"not a number", "root", std::nullopt},
      {"trailing text", "0x", std::nullopt},
      {"negative", "-1", std::nullopt},
      {"beyond 32 bits", "4294967296", std::nullopt},
      {"a uid nobody has", "4000000000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_name(c.user_id), c.want);
  }
}

}  // namespace
}  // namespace orvane::platform

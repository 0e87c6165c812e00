#include "soak/soak_clients.h"

#include <sys/socket.h>

#include <thread>
#include <utility>

#include "clients/http1_client.h"
#include "clients/http_client.h"
#include "h2/h2_conversation.h"
#include "h2/h2_frames.h"
#include "service/service_test.h"
#include "test_text.h"

namespace orvane::load::soak {

namespace {

using e2e::Deadline;
using e2e::Millis;
using e2e::Protocol;

constexpr std::size_t PROBLEMS_KEPT = 20;
constexpr Millis REPLY_TIMEOUT{15000};
constexpr Millis CLOSE_TIMEOUT{15000};
constexpr std::size_t HELD_AT_MOST = 16;
// Past the service's 30 s deadlines for a head and for a reply to be taken.
constexpr auto HELD_FOR = std::chrono::seconds(40);
constexpr Millis TRICKLE_PAUSE{25};

const std::string HOST = "Host: 127.0.0.1:47890\r\n";

// A few of the broken HTTP/1 requests of the malformed-input test.
const std::vector<std::string>& malformed_requests() {
  static const std::vector<std::string> requests = {
      "PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n",
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\0\0\0", 14),
      "POST /stop HTTP/1.1\r\n" + HOST + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
      "POST /stop HTTP/1.1\n" + HOST + "\n",
      "POST /start HTTP/1.1\r\n" + HOST + "Content-Length: -1\r\n\r\n",
  };
  return requests;
}

// A client that reads nothing: the reply stays on the service's side.
Result<e2e::RawConnection> open_stalled() {
  auto connection = e2e::RawConnection::open();
  if (connection) {
    const int size = 4096;
    ::setsockopt(connection->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  return connection;
}

}  // namespace

void Tally::problem(std::string text) {
  std::lock_guard guard(lock_);
  ++problem_count_;
  if (problems_.size() < PROBLEMS_KEPT) {
    problems_.push_back(std::move(text));
  }
}

void Tally::add(const std::string& kind, std::uint64_t sent, std::uint64_t answered) {
  std::lock_guard guard(lock_);
  Count& count = counts_[kind];
  count.sent += sent;
  count.answered += answered;
}

std::map<std::string, Tally::Count> Tally::counts() const {
  std::lock_guard guard(lock_);
  return counts_;
}

std::vector<std::string> Tally::problems() const {
  std::lock_guard guard(lock_);
  return problems_;
}

std::uint64_t Tally::problem_count() const {
  std::lock_guard guard(lock_);
  return problem_count_;
}

Result<e2e::Response> LogReader::fetch() {
  const Deadline deadline = Deadline::in(REPLY_TIMEOUT);
  if (protocol_ == Protocol::Http1) {
    return e2e::send_request(protocol_, e2e::get("/logs"), deadline);
  }
  if (!http2_) {
    auto opened = e2e::Http2Connection::open();
    if (!opened) {
      return opened.error();
    }
    http2_ = std::move(*opened);
  }
  auto stream = http2_->submit(e2e::get("/logs"));
  auto reply =
      stream ? http2_->wait_response(*stream, deadline) : Result<e2e::Response>(stream.error());
  if (!reply) {
    http2_.reset();
  }
  return reply;
}

void LogReader::read_once() {
  const std::string kind = "logs over " + std::string(e2e::protocol_name(protocol_));
  tally_.sent(kind);
  auto reply = fetch();
  if (!reply || reply->status != 200) {
    tally_.problem(kind + ": " +
                   (reply ? "status " + std::to_string(reply->status) : reply.error().text));
    return;
  }
  tally_.answered(kind);
  const LogCheck check = check_logs(reply->body, ended_);
  ++totals_.replies;
  totals_.lines_seen += check.lines_seen;
  totals_.lost += check.lost;
  totals_.reordered += check.reordered;
  totals_.corrupt += check.corrupt;
  for (const std::string& text : check.problems) {
    tally_.problem(kind + ": " + text);
  }
}

void trickled_ping(Tally& tally) {
  const std::string kind = "ping, head trickled";
  tally.sent(kind);
  auto connection = e2e::RawConnection::open();
  if (!connection) {
    tally.problem(kind + ": " + connection.error().text);
    return;
  }
  const std::string head = e2e::serialize_http1(e2e::get("/ping"));
  for (char byte : head) {
    if (auto sent = connection->send_all(std::string_view(&byte, 1), Deadline::in(REPLY_TIMEOUT));
        !sent) {
      tally.problem(kind + ": " + sent.error().text);
      return;
    }
    std::this_thread::sleep_for(TRICKLE_PAUSE);
  }
  e2e::Http1Reader reader(*connection);
  auto reply = reader.read_response(Deadline::in(REPLY_TIMEOUT));
  if (!reply || reply->body != "pong") {
    tally.problem(kind + ": " + (reply ? "body " + reply->body : reply.error().text));
    return;
  }
  tally.answered(kind);
}

void HostileClients::act() {
  const auto now = std::chrono::steady_clock::now();
  for (auto* held : {&unfinished_, &unread_}) {
    while (!held->empty() &&
           (held->size() > HELD_AT_MOST || now - held->front().since > HELD_FOR)) {
      held->pop_front();
    }
  }
  switch (turn_++ % 6) {
    case 0:
      unfinished_body(turn_ % 12 < 6);
      break;
    case 1:
      malformed();
      break;
    case 2:
      unread_replies(turn_ % 12 < 6);
      break;
    case 3:
      malformed();
      break;
    case 4:
      http2_flood();
      break;
    default:
      malformed();
      break;
  }
}

void HostileClients::release() {
  unfinished_.clear();
  unread_.clear();
}

void HostileClients::hold(std::deque<Held>& held, Result<e2e::RawConnection> connection,
                          const std::string& bytes, const std::string& kind) {
  tally_.sent(kind);
  if (!connection) {
    tally_.problem(kind + ": " + connection.error().text);
    return;
  }
  if (auto sent = connection->send_all(bytes, Deadline::in(REPLY_TIMEOUT)); !sent) {
    tally_.problem(kind + ": " + sent.error().text);
    return;
  }
  // Nothing to answer: the service must only keep it within its bounds.
  tally_.answered(kind);
  held.push_back({std::move(*connection), std::chrono::steady_clock::now()});
}

void HostileClients::unfinished_body(bool http2) {
  const std::string body = e2e::start_body(e2e::MISSING_CORE, std::string(60000, 'x'));
  std::string bytes;
  if (http2) {
    h2::HeaderEncoder encoder;
    bytes = h2::preface() +
            h2::headers(1,
                        encoder.encode(h2::request_fields("POST", "/start",
                                                          {{"content-type", "application/json"}})),
                        false) +
            h2::frame(h2::DATA, h2::NONE, 1, body.substr(0, 30000));
  } else {
    const std::string request = e2e::serialize_http1(e2e::post("/start", body));
    bytes = request.substr(0, request.size() - 100);
  }
  hold(unfinished_, e2e::RawConnection::open(), bytes,
       std::string("start body never finished over ") + (http2 ? "HTTP/2" : "HTTP/1.1"));
}

void HostileClients::unread_replies(bool http2) {
  std::string bytes;
  if (http2) {
    h2::HeaderEncoder encoder;
    bytes = h2::preface();
    for (std::uint32_t s = 0; s < 20; ++s) {
      bytes += h2::headers(2 * s + 1, encoder.encode(h2::request_fields("GET", "/logs")), true);
    }
  } else {
    const std::string request = e2e::serialize_http1(e2e::get("/logs"));
    for (int i = 0; i < 5; ++i) {
      bytes += request;
    }
  }
  hold(unread_, open_stalled(), bytes,
       std::string("logs replies never read over ") + (http2 ? "HTTP/2" : "HTTP/1.1"));
}

void HostileClients::malformed() {
  const std::string kind = "malformed HTTP/1 request (refused, closed)";
  const auto& requests = malformed_requests();
  const std::string& bytes = requests[turn_ % requests.size()];
  tally_.sent(kind);
  auto connection = e2e::RawConnection::open();
  if (!connection) {
    tally_.problem(kind + ": " + connection.error().text);
    return;
  }
  // The service may close before it has read everything: a failed send is fine.
  (void)connection->send_all(bytes, Deadline::in(REPLY_TIMEOUT));
  auto received = connection->read_until_close(Deadline::in(CLOSE_TIMEOUT));
  if (!received) {
    tally_.problem(kind + ": " + received.error().text);
    return;
  }
  if (!received->empty()) {
    auto response = e2e::parse_http1_response(*received);
    if (!response || response->status < 400) {
      tally_.problem(kind + ": answered " + received->substr(0, 40));
      return;
    }
  }
  tally_.answered(kind);
}

void HostileClients::http2_flood() {
  const bool rapid_reset = turn_ % 12 < 6;
  const std::string kind =
      std::string("HTTP/2 ") + (rapid_reset ? "rapid reset" : "CONTINUATION") + " flood (closed)";
  tally_.sent(kind);
  auto conversation = h2::Conversation::open();
  if (!conversation) {
    tally_.problem(kind + ": " + conversation.error().text);
    return;
  }
  (void)(*conversation)
      ->send(h2::preface() +
                 (rapid_reset ? h2::rapid_reset_flood(5000) : h2::continuation_flood(10000)),
             Deadline::in(REPLY_TIMEOUT));
  if (!(*conversation)->read_until_closed(Deadline::in(CLOSE_TIMEOUT))) {
    tally_.problem(kind + ": the connection is still open");
    return;
  }
  tally_.answered(kind);
}

}  // namespace orvane::load::soak

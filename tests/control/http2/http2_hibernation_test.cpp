// An HTTP/2 session that hibernates whenever it is quiet answers exactly as
// one that never does. Each conversation runs twice over loopback TCP, between
// an nghttp2 client session and the real Http2Session: once with no
// hibernation delay (the session gives nghttp2's state up between steps and
// rebuilds it when the client sends again), once with a delay no test
// reaches. The replies (status, headers but the date, body, resets) and the
// connection's end must be the same.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bounds.h"
#include "control/http2/http2_session.h"
#include "routes/stand_in_routes.h"

namespace orvane::control {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr Clock::duration AT_ONCE = Clock::duration::zero();
constexpr Clock::duration NEVER = std::chrono::hours(24);
constexpr std::chrono::seconds SETTLE_LIMIT{10};
const std::string AUTHORITY = "127.0.0.1:" + std::to_string(CONTROL_API_PORT);

struct Request {
  std::string method = "GET";
  std::string path = "/ping";
  Fields fields;  // after the pseudo-headers
  std::string body;
  bool never_indexed = false;  // the fields as literals the client's table never takes
};

// What the client does, then lets both sides settle.
struct Step {
  std::vector<Request> batch;  // sent together
  std::string raw;             // whole frames after them, sent as they are
  std::optional<std::int32_t> next_stream_id;
  std::vector<nghttp2_settings_entry> settings;  // new SETTINGS of the client's, first
};

// Clients such as curl and h2load open the connection's window to a GiB at
// once, and give back what they took only once half of it is used.
constexpr std::int32_t CLIENT_WINDOW = (1 << 30) - 1;

struct ClientSetup {
  std::vector<nghttp2_settings_entry> settings;
  std::int32_t connection_window = CLIENT_WINDOW;  // raised to this when not 0
  bool keeps_window = false;                       // never gives the service's DATA back
  std::size_t encoder_table = 0;  // the client's own header table, when not the default
};

struct StreamReply {
  Fields fields;
  std::string body;
  std::uint32_t closed_with = 0;
  bool operator==(const StreamReply&) const = default;
};

struct Transcript {
  std::map<std::int32_t, StreamReply> streams;
  std::optional<std::uint32_t> goaway;
  bool closed = false;
  bool operator==(const Transcript&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Transcript& transcript) {
  for (const auto& [id, stream] : transcript.streams) {
    out << "\n  stream " << id << " closed with " << stream.closed_with << ":";
    for (const auto& [name, value] : stream.fields) {
      out << " " << name << "=" << value;
    }
    out << " body=" << stream.body;
  }
  out << "\n  goaway=" << (transcript.goaway ? std::to_string(*transcript.goaway) : "none")
      << " closed=" << transcript.closed;
  return out;
}

// A HEADERS frame with END_STREAM whose block refers to the static table
// only, so that neither side's header table changes.
std::string static_request_frame(std::int32_t stream_id) {
  std::string block = "\x82\x86\x84";  // GET, http, /
  block.push_back('\x01');             // :authority, a literal without indexing
  block.push_back(static_cast<char>(AUTHORITY.size()));
  block += AUTHORITY;
  std::string frame;
  frame.push_back(0);
  frame.push_back(0);
  frame.push_back(static_cast<char>(block.size()));
  frame.push_back(NGHTTP2_HEADERS);
  frame.push_back(NGHTTP2_FLAG_END_STREAM | NGHTTP2_FLAG_END_HEADERS);
  for (int shift = 24; shift >= 0; shift -= 8) {
    frame.push_back(static_cast<char>((stream_id >> shift) & 0xff));
  }
  return frame + block;
}

// One connection: the client session on the test's thread, the service's
// session on the same io_context, run by settle().
class Loopback {
 public:
  Loopback(Clock::duration hibernate_delay, const ClientSetup& setup)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
        client_socket_(io_),
        routes_(std::make_shared<const ControlRoutes>(make_stand_in_routes())) {
    ControlSocket server_socket(io_);
    client_socket_.connect(acceptor_.local_endpoint());
    acceptor_.accept(server_socket);
    client_socket_.non_blocking(true);

    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    nghttp2_option_set_no_auto_window_update(option, setup.keeps_window ? 1 : 0);
    if (setup.encoder_table != 0) {
      nghttp2_option_set_max_deflate_dynamic_table_size(option, setup.encoder_table);
    }
    nghttp2_session* raw = nullptr;
    nghttp2_session_client_new2(&raw, callbacks, this, option);
    client_.reset(raw);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(raw, NGHTTP2_FLAG_NONE, setup.settings.data(), setup.settings.size());
    if (setup.connection_window != 0) {
      nghttp2_session_set_local_window_size(raw, NGHTTP2_FLAG_NONE, 0, setup.connection_window);
    }
    // The preface and what follows it, as the connection's sniffer hands them on.
    session_ = std::make_shared<Http2Session>(std::move(server_socket), client_output(),
                                              SessionContext{routes_, &blocking_}, Clock::now(),
                                              hibernate_delay);
    session_->run();
  }

  ~Loopback() {
    boost::system::error_code ignored;
    client_socket_.close(ignored);
    std::weak_ptr<Http2Session> gone = session_;
    session_.reset();
    const auto limit = Clock::now() + SETTLE_LIMIT;
    while (!gone.expired() && Clock::now() < limit) {
      io_.run_one_for(std::chrono::milliseconds(100));
    }
  }

  void take(const Step& step) {
    if (!step.settings.empty()) {
      nghttp2_submit_settings(client_.get(), NGHTTP2_FLAG_NONE, step.settings.data(),
                              step.settings.size());
    }
    if (step.next_stream_id) {
      nghttp2_session_set_next_stream_id(client_.get(), *step.next_stream_id);
    }
    for (const Request& request : step.batch) {
      submit(request);
    }
    if (!step.raw.empty()) {
      write(client_output());
      write(step.raw);
    }
    settle();
  }

  const Transcript& transcript() const { return transcript_; }
  const Http2Session& session() const { return *session_; }

 private:
  struct SessionDeleter {
    void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
  };
  struct Body {
    std::string bytes;
    std::size_t sent = 0;
  };

  void submit(const Request& request) {
    Fields fields = {{":method", request.method},
                     {":scheme", "http"},
                     {":authority", AUTHORITY},
                     {":path", request.path}};
    fields.insert(fields.end(), request.fields.begin(), request.fields.end());
    std::vector<nghttp2_nv> nv;
    for (auto& [name, value] : fields) {
      nv.push_back({reinterpret_cast<std::uint8_t*>(name.data()),
                    reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                    static_cast<std::uint8_t>(request.never_indexed && name[0] != ':'
                                                  ? NGHTTP2_NV_FLAG_NO_INDEX
                                                  : NGHTTP2_NV_FLAG_NONE)});
    }
    nghttp2_data_provider provider{};
    auto body = std::make_unique<Body>(Body{request.body, 0});
    provider.source.ptr = body.get();
    provider.read_callback = read_body;
    const std::int32_t id =
        nghttp2_submit_request(client_.get(), nullptr, nv.data(), nv.size(),
                               request.body.empty() ? nullptr : &provider, nullptr);
    ASSERT_GT(id, 0);
    bodies_.push_back(std::move(body));
    ++open_streams_;
  }

  std::string client_output() {
    std::string out;
    const std::uint8_t* data = nullptr;
    ssize_t n = 0;
    while ((n = nghttp2_session_mem_send(client_.get(), &data)) > 0) {
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    return out;
  }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      boost::system::error_code ec;
      const std::size_t n = client_socket_.write_some(asio::buffer(bytes), ec);
      bytes.remove_prefix(n);
      if (ec == asio::error::would_block) {
        io_.run_one_for(std::chrono::milliseconds(100));  // the service takes some
      } else if (ec) {
        return;  // the service closed; what it sent is read below
      }
    }
  }

  // Runs both sides until nothing moves and no request waits for its reply.
  void settle() {
    const auto limit = Clock::now() + SETTLE_LIMIT;
    for (;;) {
      ASSERT_LT(Clock::now(), limit) << "the conversation did not settle";
      bool moved = false;
      const std::string out = client_output();
      if (!out.empty()) {
        write(out);
        moved = true;
      }
      moved = io_.poll() > 0 || moved;
      std::array<std::uint8_t, 16384> chunk;
      while (!transcript_.closed) {
        boost::system::error_code ec;
        const std::size_t n = client_socket_.read_some(asio::buffer(chunk), ec);
        if (n != 0) {
          nghttp2_session_mem_recv(client_.get(), chunk.data(), n);
          moved = true;
        }
        if (ec == asio::error::would_block) {
          break;
        }
        if (ec) {
          transcript_.closed = true;
        }
      }
      if (!moved) {
        if (open_streams_ == 0 || transcript_.closed) {
          return;
        }
        io_.run_one_for(std::chrono::milliseconds(100));  // a handler on the blocking pool
      }
    }
  }

  static Loopback& of(void* user_data) { return *static_cast<Loopback*>(user_data); }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t name_length, const std::uint8_t* value, std::size_t value_length,
                       std::uint8_t, void* user_data) {
    std::string field(reinterpret_cast<const char*>(name), name_length);
    if (field != "date") {  // the second it was sent in
      of(user_data).transcript_.streams[frame->hd.stream_id].fields.emplace_back(
          std::move(field), std::string(reinterpret_cast<const char*>(value), value_length));
    }
    return 0;
  }
  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                     std::size_t length, void* user_data) {
    of(user_data).transcript_.streams[id].body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error, void* user_data) {
    Loopback& loopback = of(user_data);
    loopback.transcript_.streams[id].closed_with = error;
    --loopback.open_streams_;
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      of(user_data).transcript_.goaway = frame->goaway.error_code;
    }
    return 0;
  }
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* body = static_cast<Body*>(source->ptr);
    const std::size_t n = std::min(length, body->bytes.size() - body->sent);
    std::memcpy(buffer, body->bytes.data() + body->sent, n);
    body->sent += n;
    if (body->sent == body->bytes.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(n);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  BlockingPool blocking_{1};
  tcp::acceptor acceptor_;
  tcp::socket client_socket_;
  std::shared_ptr<const ControlRoutes> routes_;
  std::unique_ptr<nghttp2_session, SessionDeleter> client_;
  std::shared_ptr<Http2Session> session_;
  std::vector<std::unique_ptr<Body>> bodies_;
  Transcript transcript_;
  int open_streams_ = 0;
};

struct Conversation {
  const char* name;
  ClientSetup client;
  std::vector<Step> steps;
  bool hibernates = true;  // between steps, while the connection is open
};

// Runs the conversation with and without hibernation; the transcripts match,
// and the hibernating session slept after every step it was expected to.
void expect_same_replies(const Conversation& c) {
  SCOPED_TRACE(c.name);
  Loopback sleepy(AT_ONCE, c.client);
  Loopback wakeful(NEVER, c.client);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("after step " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(sleepy.take(c.steps[i]));
    ASSERT_NO_FATAL_FAILURE(wakeful.take(c.steps[i]));
    if (!sleepy.transcript().closed) {
      EXPECT_EQ(sleepy.session().hibernating(), c.hibernates);
    }
    EXPECT_FALSE(wakeful.session().hibernating());
  }
  EXPECT_EQ(sleepy.transcript(), wakeful.transcript());
  EXPECT_FALSE(sleepy.transcript().streams.empty());
}

Request ping(Fields fields = {}) { return Request{"GET", "/ping", std::move(fields), {}, false}; }

std::vector<Step> one_at_a_time(std::vector<Request> requests) {
  std::vector<Step> steps;
  for (Request& request : requests) {
    steps.push_back(Step{{std::move(request)}, {}, {}, {}});
  }
  return steps;
}

const Fields BROWSER_FIELDS = {
    {"user-agent", "curl/7.88.1"}, {"accept", "*/*"}, {"x-trace", "a1b2c3d4e5f6"}};

TEST(Http2Hibernation, ConversationsGetTheSameRepliesAcrossHibernation) {
  // Fields of 600 bytes, a new one each request: the client's table of 4 KiB
  // holds six, and each request evicts the oldest.
  std::vector<Request> filling;
  for (int i = 0; i < 12; ++i) {
    filling.push_back(ping({{"user-agent", "curl/7.88.1"},
                            {"x-fill-" + std::to_string(i % 3), std::string(600, 'a' + i)}}));
  }
  std::vector<Request> many(20, ping(BROWSER_FIELDS));
  const std::string start_body = R"({"path":"/bin/true","arg":""})";
  const Request start{"POST", "/start", {{"content-type", "application/json"}}, start_body, false};
  const Request head{"HEAD", "/ping", BROWSER_FIELDS, {}, false};

  const std::vector<Conversation> conversations = {
      {"fields the client indexed, referred to after each wake",
       {},
       one_at_a_time({ping(BROWSER_FIELDS), ping(BROWSER_FIELDS), ping(BROWSER_FIELDS)})},
      {"a client table near full, evicting", {}, one_at_a_time(filling)},
      {"a client that asks nothing before the first sleep",
       {},
       {Step{}, Step{{ping(BROWSER_FIELDS)}, {}, {}, {}}, Step{}, Step{{head}, {}, {}, {}}}},
      {"fields never indexed",
       {},
       one_at_a_time({Request{"GET", "/ping", BROWSER_FIELDS, {}, true}, ping(BROWSER_FIELDS)})},
      {"a client window of 65,535, which our DATA takes below",
       {{}, 0, false, 0},
       one_at_a_time({ping(BROWSER_FIELDS), ping(BROWSER_FIELDS), head, ping()})},
      {"a client that never gives our DATA back, within 65,535",
       {{}, 0, true, 0},
       one_at_a_time({ping(BROWSER_FIELDS), ping(), ping(BROWSER_FIELDS)})},
      {"a client that never gives our DATA back, within a GiB",
       {{}, CLIENT_WINDOW, true, 0},
       one_at_a_time({ping(BROWSER_FIELDS), ping(), ping(BROWSER_FIELDS)})},
      {"a client with settings of its own",
       {{{NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 32768},
         {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 3},
         {NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, 0},
         {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
         {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 7}},
        CLIENT_WINDOW,
        false,
        0},
       one_at_a_time({ping(BROWSER_FIELDS), ping(BROWSER_FIELDS), head})},
      {"a client that lowers our header table late, with a window of 65,535: stays awake",
       {{}, 0, false, 0},
       {Step{{ping(BROWSER_FIELDS)}, {}, {}, {{NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, 100}}},
        Step{{ping(BROWSER_FIELDS)}, {}, {}, {}}},
       false},
      {"a client that lowers our header table late, with a large window",
       {},
       {Step{{ping(BROWSER_FIELDS)}, {}, {}, {}},
        Step{{ping(BROWSER_FIELDS)}, {}, {}, {{NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, 100}}},
        Step{{ping(BROWSER_FIELDS), head}, {}, {}, {}},
        Step{{ping(BROWSER_FIELDS)}, {}, {}, {{NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, 0}}},
        Step{{ping(BROWSER_FIELDS)}, {}, {}, {}}}},
      {"a client that shrank its own header table",
       {{}, CLIENT_WINDOW, false, 1024},
       one_at_a_time(filling)},
      {"a start with a body after each wake", {}, one_at_a_time({start, start, ping(), start})},
      {"HEAD after a wake", {}, one_at_a_time({head, head, ping(BROWSER_FIELDS)})},
      {"many wakes in a row", {}, one_at_a_time(many)},
      {"batches of requests",
       {},
       {Step{{ping(BROWSER_FIELDS), head, ping()}, {}, {}, {}},
        Step{{start, ping(BROWSER_FIELDS)}, {}, {}, {}}}},
      {"a used stream id after a wake is ignored, as before",
       {},
       {Step{{ping(BROWSER_FIELDS)}, {}, {}, {}}, Step{{ping(BROWSER_FIELDS)}, {}, {}, {}},
        Step{{}, static_request_frame(1), {}, {}}, Step{{ping(BROWSER_FIELDS)}, {}, {}, {}}}},
      {"a skipped stream id after a wake ends the connection, as before",
       {},
       {Step{{ping(BROWSER_FIELDS)}, {}, {}, {}}, Step{{ping(BROWSER_FIELDS)}, {}, 9, {}},
        Step{{}, static_request_frame(5), {}, {}}}},
  };
  for (const Conversation& c : conversations) {
    expect_same_replies(c);
  }
}

// Generated conversations: requests with fields drawn from a small set of
// names and values of every size, some never indexed, sent alone or in
// batches (so that the session hibernates at some points and not at others).
TEST(Http2Hibernation, GeneratedConversationsGetTheSameReplies) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    const auto pick = [&random](int bound) {
      return static_cast<int>(random() % static_cast<std::uint32_t>(bound));
    };
    Conversation c{"generated", {}, {}, true};
    if (pick(3) == 0) {
      c.client.encoder_table = 256u << pick(4);
    }
    const int steps = 3 + pick(8);
    for (int s = 0; s < steps; ++s) {
      Step step;
      const int batch = 1 + (pick(3) == 0 ? pick(3) : 0);
      for (int r = 0; r < batch; ++r) {
        Request request = pick(6) == 0 ? Request{"HEAD", "/ping", {}, {}, false} : ping();
        request.never_indexed = pick(5) == 0;
        const int fields = pick(5);
        for (int f = 0; f < fields; ++f) {
          const std::size_t size = pick(4) == 0 ? 200 + pick(1500) : 1 + pick(40);
          request.fields.emplace_back("x-field-" + std::to_string(pick(6)),
                                      std::string(size, static_cast<char>('a' + pick(20))));
        }
        step.batch.push_back(std::move(request));
      }
      c.steps.push_back(std::move(step));
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_same_replies(c);
  }
}

// Asleep, a session keeps a few hundred bytes, and not nghttp2's state.
TEST(Http2Hibernation, AHibernatingSessionHoldsLittle) {
  Loopback loopback(AT_ONCE, {});
  loopback.take(Step{{ping(BROWSER_FIELDS)}, {}, {}, {}});
  ASSERT_TRUE(loopback.session().hibernating());
  EXPECT_LT(loopback.session().held_bytes(), 512u);
}

}  // namespace
}  // namespace orvane::control

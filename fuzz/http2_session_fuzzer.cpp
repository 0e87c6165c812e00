// Fuzzes the HTTP/2 path through the real session code: the input is what a
// client sends after the connection preface (the first half arriving with the
// preface, as the connection's sniffer hands it on, the rest over the socket),
// served by Http2Session and its nghttp2 server session with the real route
// table and stand-in handlers (see stand_in_routes.h). Beyond not crashing or
// hanging, it checks that the server's bytes are whole frames, opened by its
// SETTINGS, and that every response header block decodes to one of the API's
// statuses without an Access-Control-* header; and after every event, that the
// session holds no more than HTTP2_HELD_BYTES (bounds.h) of what the client sent.
// The session hibernates whenever it is quiet, at once, and the input's later
// half is sent once it has done all it could with the first, so that it may
// wake it (a session that does not come back as it was recorded asserts).
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "control/http2/http2_session.h"
#include "loopback_exchange.h"

namespace {

constexpr std::string_view CLIENT_PREFACE{NGHTTP2_CLIENT_MAGIC, NGHTTP2_CLIENT_MAGIC_LEN};
constexpr std::array<std::string_view, 7> REPLY_STATUSES = {"200", "400", "403", "405",
                                                            "413", "415", "431"};
constexpr std::size_t FRAME_HEADER_SIZE = 9;

[[noreturn]] void fail(std::string_view what) {
  std::fprintf(stderr, "http2_session_fuzzer: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

struct InflaterDeleter {
  void operator()(nghttp2_hd_inflater* inflater) const { nghttp2_hd_inflate_del(inflater); }
};

// Decodes the server's header blocks in the order they were sent, as a client's
// one decoder would, and checks each header.
class HeaderChecker {
 public:
  HeaderChecker() {
    nghttp2_hd_inflater* raw = nullptr;
    if (nghttp2_hd_inflate_new(&raw) != 0) {
      fail("no header decoder");
    }
    inflater_.reset(raw);
  }

  void fragment(std::string_view block, bool last) {
    auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
    std::size_t left = block.size();
    for (;;) {
      nghttp2_nv nv;
      int flags = 0;
      const ssize_t used =
          nghttp2_hd_inflate_hd2(inflater_.get(), &nv, &flags, in, left, last ? 1 : 0);
      if (used < 0) {
        fail("a header block that does not decode");
      }
      in += used;
      left -= static_cast<std::size_t>(used);
      if (flags & NGHTTP2_HD_INFLATE_EMIT) {
        check(std::string_view(reinterpret_cast<const char*>(nv.name), nv.namelen),
              std::string_view(reinterpret_cast<const char*>(nv.value), nv.valuelen));
      }
      if (flags & NGHTTP2_HD_INFLATE_FINAL) {
        nghttp2_hd_inflate_end_headers(inflater_.get());
        break;
      }
      if (used == 0 && left == 0) {
        break;
      }
    }
  }

 private:
  static void check(std::string_view name, std::string_view value) {
    if (name == ":status" &&
        std::find(REPLY_STATUSES.begin(), REPLY_STATUSES.end(), value) == REPLY_STATUSES.end()) {
      fail("a status the API never sends");
    }
    if (name.starts_with("access-control-")) {
      fail("an Access-Control-* header");
    }
  }

  std::unique_ptr<nghttp2_hd_inflater, InflaterDeleter> inflater_;
};

// The header block fragment of a HEADERS frame, without padding and priority.
std::string_view headers_fragment(std::string_view payload, std::uint8_t flags) {
  std::size_t padding = 0;
  if (flags & NGHTTP2_FLAG_PADDED) {
    if (payload.empty()) {
      fail("a padded HEADERS frame without its pad length");
    }
    padding = static_cast<std::uint8_t>(payload.front());
    payload.remove_prefix(1);
  }
  if (flags & NGHTTP2_FLAG_PRIORITY) {
    if (payload.size() < 5) {
      fail("a HEADERS frame too short for its priority");
    }
    payload.remove_prefix(5);
  }
  if (padding > payload.size()) {
    fail("a HEADERS frame with more padding than payload");
  }
  return payload.substr(0, payload.size() - padding);
}

void check_frames(const orvane::fuzz::Exchange& exchange) {
  std::string_view rest = exchange.received;
  HeaderChecker headers;
  bool first = true;
  while (rest.size() >= FRAME_HEADER_SIZE) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
    const std::size_t length = (std::size_t{byte(0)} << 16) | (std::size_t{byte(1)} << 8) | byte(2);
    const std::uint8_t type = byte(3);
    const std::uint8_t flags = byte(4);
    if (first && (type != NGHTTP2_SETTINGS || (flags & NGHTTP2_FLAG_ACK))) {
      fail("the server did not open with its SETTINGS");
    }
    first = false;
    if (rest.size() < FRAME_HEADER_SIZE + length) {
      break;
    }
    const std::string_view payload = rest.substr(FRAME_HEADER_SIZE, length);
    if (type == NGHTTP2_HEADERS) {
      headers.fragment(headers_fragment(payload, flags), flags & NGHTTP2_FLAG_END_HEADERS);
    } else if (type == NGHTTP2_CONTINUATION) {
      headers.fragment(payload, flags & NGHTTP2_FLAG_END_HEADERS);
    }
    rest.remove_prefix(FRAME_HEADER_SIZE + length);
  }
  if (exchange.clean_end && !rest.empty()) {
    fail("the server ended in the middle of a frame");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static orvane::fuzz::LoopbackExchange loopback;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string sniffed = std::string(CLIENT_PREFACE) + std::string(input.substr(0, size / 2));
  const std::string_view later = input.substr(size / 2);

  std::weak_ptr<orvane::control::Http2Session> watched;
  const orvane::fuzz::Exchange exchange = loopback.run(
      later,
      [&sniffed, &watched](orvane::control::ControlSocket socket,
                           const orvane::control::SessionContext& context) -> std::weak_ptr<void> {
        auto session = std::make_shared<orvane::control::Http2Session>(
            std::move(socket), sniffed, context, std::chrono::steady_clock::now(),
            std::chrono::steady_clock::duration::zero());
        watched = session;
        session->run();
        return session;
      },
      [&watched] {
        if (auto session = watched.lock();
            session && session->held_bytes() > orvane::HTTP2_HELD_BYTES) {
          fail("the session holds more than its bound");
        }
      },
      true);
  check_frames(exchange);
  return 0;
}

// Clients that hold an HTTP/2 connection without asking anything: frames that
// are no request (PING, WINDOW_UPDATE) do not put off the 30 s a connection
// has to send a request head, and a start body trickled a byte at a time does
// not put off the 30 s it has to arrive whole, as neither does over HTTP/1.
// All three at once, so the test waits out the deadline once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "h2/h2_conversation.h"
#include "h2/h2_frames.h"
#include "harness/load_test.h"
#include "test_text.h"

namespace orvane::load {
namespace {

using IdleDeadlineTest = LoadTest;
using Clock = std::chrono::steady_clock;

constexpr auto IDLE_DEADLINE = std::chrono::seconds(30);
// How often each client sends its frame: far more often than the deadline.
constexpr Millis EVERY{1000};

enum class Holding { Pings, WindowUpdates, BodyByteByByte };

struct Holder {
  Holding holding;
  std::string_view name;
  std::unique_ptr<h2::Conversation> conversation;
  Clock::time_point began;
  std::optional<Clock::duration> closed_after;
};

std::string u32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

TEST_F(IdleDeadlineTest, Http2FramesThatAskNothingDoNotHoldTheConnection) {
  std::vector<Holder> holders;
  holders.push_back({Holding::Pings, "PINGs only", nullptr, {}, {}});
  holders.push_back({Holding::WindowUpdates, "WINDOW_UPDATEs only", nullptr, {}, {}});
  holders.push_back({Holding::BodyByteByByte, "a start body a byte at a time", nullptr, {}, {}});
  const std::string body = e2e::start_body("/bin/true", "");
  for (Holder& holder : holders) {
    SCOPED_TRACE(holder.name);
    auto conversation = h2::Conversation::open();
    ASSERT_TRUE(conversation.ok()) << conversation.error().text;
    holder.conversation = std::move(*conversation);
    h2::Conversation& h2c = *holder.conversation;
    std::string opening = h2::preface() + h2::settings_ack();
    if (holder.holding == Holding::BodyByteByByte) {
      opening += h2::headers(1,
                             h2c.encoder().encode(h2::request_fields(
                                 "POST", "/start", {{"content-type", "application/json"}})),
                             false);
    }
    holder.began = Clock::now();
    ASSERT_TRUE(h2c.send(opening, Deadline::in(Millis{5000})).ok());
    if (holder.holding == Holding::BodyByteByByte) {
      // The body's time runs from when the service lets it come.
      ASSERT_TRUE(
          h2c.read_until([&] { return h2c.send_window(1) > 0; }, Deadline::in(Millis{5000})));
      holder.began = Clock::now();
    }
  }

  std::size_t sent_bytes = 0;
  const auto give_up = Clock::now() + IDLE_DEADLINE + std::chrono::seconds(15);
  auto all_closed = [&] {
    for (const Holder& holder : holders) {
      if (!holder.closed_after) {
        return false;
      }
    }
    return true;
  };
  while (!all_closed() && Clock::now() < give_up) {
    for (Holder& holder : holders) {
      if (holder.closed_after) {
        continue;
      }
      h2::Conversation& h2c = *holder.conversation;
      switch (holder.holding) {
        case Holding::Pings:
          (void)h2c.send(h2::frame(h2::PING, h2::NONE, 0, std::string(8, 'p')),
                         Deadline::in(Millis{1000}));
          break;
        case Holding::WindowUpdates:
          (void)h2c.send(h2::frame(h2::WINDOW_UPDATE, h2::NONE, 0, u32(1)),
                         Deadline::in(Millis{1000}));
          break;
        case Holding::BodyByteByByte:
          if (sent_bytes < body.size() - 1) {  // never the last byte
            (void)h2c.send_data(1, body.substr(sent_bytes, 1), false, Deadline::in(Millis{1000}));
          }
          break;
      }
    }
    ++sent_bytes;
    // Reads what came back until the next round is due.
    const auto round_ends = Clock::now() + EVERY;
    for (Holder& holder : holders) {
      if (holder.closed_after) {
        continue;
      }
      h2::Conversation& h2c = *holder.conversation;
      const auto left = std::chrono::duration_cast<Millis>(round_ends - Clock::now()) /
                        static_cast<int>(holders.size());
      (void)h2c.read_until([] { return false; }, Deadline::in(std::max(left, Millis{1})));
      if (h2c.closed()) {
        holder.closed_after = Clock::now() - holder.began;
      }
    }
  }

  auto ms = [](Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.name);
    ASSERT_TRUE(holder.closed_after.has_value()) << "still open after the deadline";
    // Closed by the deadline, not by anything sooner.
    EXPECT_GE(*holder.closed_after, IDLE_DEADLINE - std::chrono::seconds(1));
    EXPECT_TRUE(holder.conversation->goaway().has_value()) << "closed without a GOAWAY";
    report_figure(std::string(holder.name) + ": closed after (ms)", ms(*holder.closed_after));
  }
  expect_serving();
}

}  // namespace
}  // namespace orvane::load

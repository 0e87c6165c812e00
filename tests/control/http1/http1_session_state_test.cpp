#include "control/http1/http1_session_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bounds.h"
#include "state_steps.h"

namespace orvane::control {
namespace {

using Clock = Http1SessionState::Clock;
using std::chrono::seconds;

using Step = control::Step<Http1Event>;

// Each case: by when the client must then have done what it owes (in seconds
// after the opening; none: nothing).
TEST(Http1SessionState, WhatTheClientOwesAndBy) {
  using E = Http1Event;
  const int head = static_cast<int>(HEAD_TIMEOUT.count());
  const int reply = static_cast<int>(REPLY_TIMEOUT.count());
  const int linger = static_cast<int>(LINGER_TIMEOUT.count());
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
    std::optional<int> due;
  };
  const Case cases[] = {
      {"just opened", {}, head},
      {"the first head read, the protocol told late", {{10, E::HeadAwaited}}, head},
      {"a head read again after a mend",
       {{5, E::HeadAwaited}, {20, E::HeadRead}, {20, E::SkippedEmptyLine}, {20, E::HeadAwaited}},
       head},
      {"the head is judged", {{10, E::HeadAwaited}, {12, E::HeadRead}}, std::nullopt},
      {"100 Continue goes out", {{12, E::HeadRead}, {12, E::ContinueSent}}, std::nullopt},
      {"a body read", {{12, E::HeadRead}, {13, E::BodyAwaited}}, 13 + head},
      {"a body whole, a handler runs", {{13, E::BodyAwaited}, {40, E::BodyRead}}, std::nullopt},
      {"a reply being written", {{12, E::HeadRead}, {14, E::ReplyBegun}}, 14 + reply},
      {"a reply taken", {{14, E::ReplyBegun}, {50, E::ReplyTaken}}, std::nullopt},
      {"a body drained after the reply",
       {{14, E::ReplyBegun}, {15, E::ReplyTaken}, {15, E::BodyAwaited}},
       15 + head},
      {"the next request's head",
       {{14, E::ReplyBegun}, {50, E::ReplyTaken}, {50, E::RequestEnded}},
       50 + head},
      {"the next head read, pipelined or after a wait",
       {{50, E::RequestEnded}, {70, E::HeadAwaited}},
       50 + head},
      {"the next head read again after a mend",
       {{50, E::RequestEnded}, {70, E::HeadRead}, {70, E::MendedVersion}, {70, E::HeadAwaited}},
       50 + head},
      {"closing", {{12, E::HeadRead}, {14, E::ReplyBegun}, {15, E::Closing}}, 15 + linger},
  };
  const Clock::time_point opened{seconds(1000)};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    expect_due(after_steps<Http1SessionState>(opened, c.steps).due(), opened, c.due);
  }
}

// What is known of the request in hand lasts until it ends, and no longer:
// a flag left over would close, or mend, the next request on the strength of
// the last one.
TEST(Http1SessionState, WhatIsKnownOfTheRequest) {
  using E = Http1Event;
  struct Known {
    bool skipped_empty_line = false;
    bool mended_version = false;
    bool body_over_limit = false;
    bool continue_sent = false;
    bool last_reply = false;
    bool closing = false;
  };
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
    Known known;
  };
  const Case cases[] = {
      {"a new connection", {}, {}},
      {"a plain request answered", {{1, E::HeadRead}, {2, E::ReplyBegun}, {3, E::ReplyTaken}}, {}},
      {"an empty line skipped", {{1, E::SkippedEmptyLine}}, {.skipped_empty_line = true}},
      {"a later minor version", {{1, E::MendedVersion}}, {.mended_version = true}},
      {"a body over the limit: the connection ends after the reply",
       {{1, E::BodyOverLimit}},
       {.body_over_limit = true, .last_reply = true}},
      {"a client that does not keep alive", {{1, E::LastReply}}, {.last_reply = true}},
      {"100 Continue sent", {{1, E::ContinueSent}}, {.continue_sent = true}},
      {"all of it, then the request ends",
       {{1, E::SkippedEmptyLine},
        {1, E::MendedVersion},
        {1, E::BodyOverLimit},
        {1, E::ContinueSent},
        {2, E::RequestEnded}},
       {}},
      {"closing", {{1, E::Closing}}, {.closing = true}},
  };
  const Clock::time_point opened{seconds(1000)};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const Http1SessionState state = after_steps<Http1SessionState>(opened, c.steps);
    EXPECT_EQ(state.skipped_empty_line, c.known.skipped_empty_line);
    EXPECT_EQ(state.mended_version, c.known.mended_version);
    EXPECT_EQ(state.body_over_limit, c.known.body_over_limit);
    EXPECT_EQ(state.continue_sent, c.known.continue_sent);
    EXPECT_EQ(state.last_reply, c.known.last_reply);
    EXPECT_EQ(state.closing, c.known.closing);
  }
}

}  // namespace
}  // namespace orvane::control

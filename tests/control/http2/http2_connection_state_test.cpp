#include "control/http2/http2_connection_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "bounds.h"
#include "state_steps.h"

namespace orvane::control {
namespace {

using Clock = Http2ConnectionState::Clock;
using std::chrono::seconds;
using Step = control::Step<Http2Event>;

// Each case: events at seconds after the opening, and by when the client must
// then have done what it owes (in seconds after the opening; none: nothing).

TEST(Http2ConnectionState, WhatTheClientOwesAndBy) {
  using E = Http2Event;
  const int head = static_cast<int>(HEAD_TIMEOUT.count());
  const int reply = static_cast<int>(REPLY_TIMEOUT.count());
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
    std::optional<int> due;
  };
  const Case cases[] = {
      {"just opened", {}, head},
      {"bytes that are no request", {{10, E::BytesRead}, {20, E::BytesRead}}, head},
      {"a control frame answered",
       {{10, E::BytesRead}, {10, E::WriteBegun}, {10, E::WriteEnded}},
       head},
      {"a request head", {{10, E::BytesRead}, {10, E::RequestHead}}, 10 + head},
      {"a handler runs", {{10, E::RequestHead}, {10, E::HandlerBegun}}, std::nullopt},
      {"its reply waits to be sent",
       {{10, E::RequestHead},
        {10, E::HandlerBegun},
        {12, E::HandlerEnded},
        {12, E::ReplySubmitted}},
       12 + reply},
      {"its reply is being written",
       {{10, E::RequestHead}, {12, E::ReplySubmitted}, {13, E::WriteBegun}, {13, E::ReplySent}},
       13 + reply},
      {"its reply was taken",
       {{10, E::RequestHead},
        {12, E::ReplySubmitted},
        {13, E::WriteBegun},
        {13, E::ReplySent},
        {20, E::WriteEnded}},
       20 + head},
      {"a reply to HEAD", {{10, E::RequestHead}, {11, E::ReplyQueued}}, 11 + head},
      {"a body whose window is open", {{10, E::RequestHead}, {11, E::BodyBegun}}, 11 + head},
      {"a body trickled", {{11, E::BodyBegun}, {20, E::BytesRead}, {39, E::BytesRead}}, 11 + head},
      {"a body, then a reply waiting", {{1, E::BodyBegun}, {5, E::ReplySubmitted}}, 1 + head},
      {"GOAWAY going out", {{31, E::GoingAway}, {31, E::WriteBegun}}, 31 + reply},
      {"closed", {{10, E::RequestHead}, {11, E::Closed}}, std::nullopt},
  };
  const Clock::time_point opened{seconds(1000)};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    expect_due(after_steps<Http2ConnectionState>(opened, c.steps).due(), opened, c.due);
  }
}

TEST(Http2ConnectionState, EachBodyHasItsOwnTime) {
  const Clock::time_point opened{seconds(1000)};
  Http2ConnectionState state(opened);
  state.apply(Http2Event::BodyBegun, opened + seconds(1));
  const Clock::time_point first = state.bodies_begun.back();
  state.apply(Http2Event::BodyBegun, opened + seconds(5));
  const Clock::time_point second = state.bodies_begun.back();
  EXPECT_EQ(state.due(), first + HEAD_TIMEOUT);
  state.apply(Http2Event::BodyEnded, opened + seconds(6), first);
  EXPECT_EQ(state.due(), second + HEAD_TIMEOUT);
  state.apply(Http2Event::BodyEnded, opened + seconds(7), second);
  EXPECT_EQ(state.due(), opened + HEAD_TIMEOUT) << "no request head came";
}

}  // namespace
}  // namespace orvane::control

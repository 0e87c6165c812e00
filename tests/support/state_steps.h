// For the tests of a session's state (HTTP/1 and HTTP/2 alike): events
// applied at whole seconds after the opening, and the deadline that follows
// read back in the same seconds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace orvane::control {

template <class Event>
struct Step {
  int at;  // seconds after the opening
  Event event;
};

template <class State, class Event>
State after_steps(std::chrono::steady_clock::time_point opened,
                  const std::vector<Step<Event>>& steps) {
  State state(opened);
  for (const Step<Event>& step : steps) {
    state.apply(step.event, opened + std::chrono::seconds(step.at));
  }
  return state;
}

// `expected`: seconds after the opening; none, nothing is owed.
inline void expect_due(std::optional<std::chrono::steady_clock::time_point> due,
                       std::chrono::steady_clock::time_point opened, std::optional<int> expected) {
  ASSERT_EQ(due.has_value(), expected.has_value());
  if (due) {
    EXPECT_EQ(*due - opened, std::chrono::seconds(*expected));
  }
}

}  // namespace orvane::control

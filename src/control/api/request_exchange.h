// One request's way through the route table, the same for HTTP/1 and HTTP/2
// and for the tests and fuzzers that stand in for a session: made from the
// request head, it says whether the route found reads a body and up to what
// size; given the body, matching goes on from the row that asked for it; then
// it yields the reply, which the session makes inline or on the blocking pool
// as `blocks()` says. One per request, used by one thread at a time.
#pragma once

#include <cstddef>

#include "bounds.h"
#include "control/api/control_request.h"
#include "control/api/control_routes.h"

namespace orvane::control {

class RequestExchange {
 public:
  // The most bytes a body may hold; a session that sees more hands over a body
  // in the state TooLarge instead, and may stop reading it.
  static constexpr std::size_t BODY_LIMIT = START_BODY_LIMIT;

  RequestExchange(const ControlRoutes& routes, const RequestHead& head);

  // True until take_body: the route found reads the request's body.
  bool needs_body() const { return match_.state == RouteMatch::State::NeedsBody; }

  // Only while needs_body(), with the head the exchange was made from.
  void take_body(const RequestHead& head, const RequestBody& body);

  // Making the reply waits on locks or processes (a blocking route's handler):
  // a session makes it off its own thread.
  bool blocks() const { return match_.state == RouteMatch::State::Accepted && match_.row->blocks; }

  // The route's reply, or the reply to the rejection. Once, after any body.
  Reply reply();

  const RouteMatch& match() const { return match_; }

 private:
  const ControlRoutes* routes_;
  RouteMatch match_;
};

}  // namespace orvane::control

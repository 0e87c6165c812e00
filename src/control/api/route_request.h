// One way to answer a request, the same for HTTP/1 and HTTP/2 and for the
// tests and fuzzers that stand in for a session, in ordered checks:
//   route_request, from the head: the host/origin screen (403), the row with
//   the request's method and first path segment (405 when none has both),
//   and for the row that reads the start body its content type (415);
//   take_body, only for that row, once the body is read: its size (413), its
//   read (400) and its decoding (400);
//   answer: the decided reply, or the row's handler with its input.
// A session decides from the head whether to read a body, and from the call
// whether to answer on the blocking pool. No state of its own; the handlers
// act, and route_request writes the screen's refusals to the record. A call
// is used by one thread at a time.
#pragma once

#include <string>

#include "control/api/control_request.h"
#include "control/api/control_routes.h"

namespace orvane::control {

// The body of a request as the session read it, for the route that reads one.
struct RequestBody {
  enum class State { Complete, TooLarge, ReadFailed };
  State state = State::Complete;
  std::string bytes;        // Complete: the whole body
  std::string description;  // ReadFailed: the transport's description
};

// A request on its way to its reply: the row that takes it with the handler's
// input, or, once a check has refused it, the reply.
struct RouteCall {
  const RouteRow* row = nullptr;  // none once the reply is decided
  RouteInput input;
  Reply reply;  // the refusal, when there is no row

  // The row reads the start body and has not been given it yet.
  bool wants_body() const { return row != nullptr && row->takes_start_params && !input.start; }
  // The handler waits on locks or processes: a session answers off its own thread.
  bool blocks() const { return row != nullptr && row->blocks; }
};

// The checks that need only the head. Refusals by the screen are recorded.
RouteCall route_request(const ControlRoutes& routes, const RequestHead& head);

// The checks of the start body, only while call.wants_body().
void take_body(RouteCall& call, const RequestBody& body);

// The reply: the refusal, or what the handler makes of the input. Once, after
// any body.
Reply answer(RouteCall&& call);

}  // namespace orvane::control

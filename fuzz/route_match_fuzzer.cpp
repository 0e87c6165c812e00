// Fuzzes routing with arbitrary request heads and bodies against the real
// route table (with stand-in handlers, see stand_in_routes.h), through the
// steps the sessions take. Beyond not crashing, it checks the routing's
// contract: a request that reaches a route has its method and segment, and
// its start body if the route takes one; the body never moves a request to
// another route; and every refusal is one of the API's replies.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "control/api/control_routes.h"
#include "control/api/request_screen.h"
#include "control/api/request_target.h"
#include "control/api/route_request.h"
#include "routes/stand_in_routes.h"

namespace {

using namespace orvane::control;

[[noreturn]] void fail(std::string_view what, const RequestHead& head) {
  std::fprintf(stderr, "route_match_fuzzer: %.*s (method \"%s\", target \"%s\")\n",
               static_cast<int>(what.size()), what.data(), head.method.c_str(),
               head.target.c_str());
  std::abort();
}

// Real spellings most of the time, so that the fuzzer reaches past the method
// check; anything at all otherwise.
constexpr std::array<std::string_view, 8> METHODS = {"GET", "POST",    "PUT",   "HEAD",
                                                     "get", "OPTIONS", "PATCH", "DELETE"};
constexpr std::array<std::string_view, 6> HOSTS = {"127.0.0.1", "localhost:47890", "[::1]",
                                                   "LOCALHOST", "example.com",     "127.0.0.1:80"};

std::optional<std::string> maybe_text(FuzzedDataProvider& input) {
  if (!input.ConsumeBool()) {
    return std::nullopt;
  }
  return input.ConsumeRandomLengthString(256);
}

RequestHead make_head(FuzzedDataProvider& input) {
  RequestHead head;
  head.method = input.ConsumeBool() ? std::string(input.PickValueInArray(METHODS))
                                    : input.ConsumeRandomLengthString(16);
  head.target = input.ConsumeRandomLengthString(512);
  head.content_type = maybe_text(input);
  if (input.ConsumeBool()) {
    head.host = input.ConsumeBool() ? std::string(input.PickValueInArray(HOSTS))
                                    : input.ConsumeRandomLengthString(64);
  }
  head.has_origin = input.ConsumeIntegralInRange<int>(0, 7) == 0;
  if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
    head.sec_fetch_site =
        input.ConsumeBool() ? std::string("none") : input.ConsumeRandomLengthString(16);
  }
  return head;
}

RequestBody make_body(FuzzedDataProvider& input) {
  RequestBody body;
  switch (input.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
      body.state = RequestBody::State::TooLarge;
      break;
    case 1:
      body.state = RequestBody::State::ReadFailed;
      body.description = input.ConsumeRandomLengthString(64);
      break;
    default:
      body.bytes = input.ConsumeRemainingBytesAsString();
      break;
  }
  return body;
}

// The segment the routing compares: the first one of the target's path.
std::string_view first_segment(std::string_view target) {
  std::string_view path = parse_target(target).path;
  if (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  return path.substr(0, path.find('/'));
}

// A call that reached its row: the row's method and segment are the request's,
// and the stand-in handler runs with the input it needs.
void check_accepted(RouteCall&& call, const RequestHead& head) {
  if (screen_request(head)) {
    fail("a screened request reached a route", head);
  }
  if (head.method != call.row->method || first_segment(head.target) != call.row->segment) {
    fail("reached a route whose method or segment differs", head);
  }
  if (call.row->takes_start_params != call.input.start.has_value()) {
    fail("the start body reached a route that takes none, or missed the one that does", head);
  }
  if (answer(std::move(call)).status != 200) {
    fail("a stand-in handler did not answer 200", head);
  }
}

void check_refused(RouteCall&& call, const RequestHead& head) {
  const Reply reply = answer(std::move(call));
  constexpr std::array<unsigned, 5> REJECTION_STATUSES = {400, 403, 405, 413, 415};
  bool known = false;
  for (unsigned status : REJECTION_STATUSES) {
    known = known || reply.status == status;
  }
  if (!known || reply.body.empty() || reply.content_type != TEXT_CONTENT_TYPE) {
    fail("a refusal became an unknown reply", head);
  }
  if (screen_request(head) && reply.status != 403) {
    fail("a screened request was not refused with 403", head);
  }
}

void check(RouteCall&& call, const RequestHead& head) {
  if (call.row != nullptr) {
    check_accepted(std::move(call), head);
  } else {
    check_refused(std::move(call), head);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ControlRoutes routes = make_stand_in_routes();
  FuzzedDataProvider input(data, size);
  const RequestHead head = make_head(input);
  const RequestBody body = make_body(input);

  RouteCall call = route_request(routes, head);
  if (!call.wants_body()) {
    check(std::move(call), head);
    return 0;
  }
  const RouteRow* asked = call.row;
  take_body(call, body);
  if (call.wants_body()) {
    fail("asked for the body it was given", head);
  }
  if (call.row != nullptr && call.row != asked) {
    fail("the body moved the request to another route", head);
  }
  check(std::move(call), head);
  return 0;
}

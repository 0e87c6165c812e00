// Fuzzes route matching with arbitrary request heads and bodies against the
// real route table (with stand-in handlers, see stand_in_routes.h), through
// the request exchange the sessions use. Beyond not crashing, it checks the
// matching's contract: an accepted request passed its route's method and
// segment, a request is only held for its body by a route that takes one,
// matching with the body goes on from that route, and every rejection becomes
// one of the API's replies.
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
#include "control/api/request_exchange.h"
#include "control/api/request_screen.h"
#include "control/api/route_rejection.h"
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

// The segment the matching compares: the first one of the target's path.
std::string_view first_segment(std::string_view target) {
  std::string_view path = request_path(target);
  if (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  return path.substr(0, path.find('/'));
}

void check_accepted(const RouteMatch& match, const RequestHead& head, const RequestBody* body) {
  if (match.row == nullptr) {
    fail("accepted without a route", head);
  }
  if (screen_request(head)) {
    fail("a screened request was accepted", head);
  }
  if (head.method != match.row->method || first_segment(head.target) != match.row->segment) {
    fail("accepted by a route whose method or segment differs", head);
  }
  if (match.row->takes_start_params && body == nullptr) {
    fail("accepted without the body its route takes", head);
  }
  const Reply reply = match.row->handler(StartParams(match.params), match.received_at);
  if (reply.status != 200) {
    fail("a stand-in handler did not answer 200", head);
  }
}

void check_rejected(const RouteMatch& match, const RequestHead& head) {
  if (!match.rejection) {
    fail("rejected without a rejection", head);
  }
  const Reply reply = rejection_reply(*match.rejection);
  constexpr std::array<unsigned, 5> REJECTION_STATUSES = {400, 403, 405, 413, 415};
  bool known = false;
  for (unsigned status : REJECTION_STATUSES) {
    known = known || reply.status == status;
  }
  if (!known || reply.body.empty() || reply.content_type != TEXT_CONTENT_TYPE) {
    fail("a rejection became an unknown reply", head);
  }
  if (screen_request(head) && reply.status != 403) {
    fail("a screened request was not refused with 403", head);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ControlRoutes routes = make_stand_in_routes();
  FuzzedDataProvider input(data, size);
  const RequestHead head = make_head(input);
  const RequestBody body = make_body(input);

  RequestExchange exchange(routes, head);
  switch (exchange.match().state) {
    case RouteMatch::State::Accepted:
      check_accepted(exchange.match(), head, nullptr);
      return 0;
    case RouteMatch::State::Rejected:
      check_rejected(exchange.match(), head);
      return 0;
    case RouteMatch::State::NeedsBody:
      break;
  }

  const RouteRow* asked = exchange.match().row;
  if (asked == nullptr || !asked->takes_start_params) {
    fail("held for a body by a route that takes none", head);
  }
  exchange.take_body(head, body);
  switch (exchange.match().state) {
    case RouteMatch::State::Accepted:
      check_accepted(exchange.match(), head, &body);
      // Matching goes on from the row that asked, never back before it.
      if (exchange.match().row < asked) {
        fail("accepted by a row before the one that asked for the body", head);
      }
      break;
    case RouteMatch::State::NeedsBody:
      fail("asked for the body it was given", head);
    case RouteMatch::State::Rejected:
      check_rejected(exchange.match(), head);
      break;
  }
  return 0;
}

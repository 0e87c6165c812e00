#include "control/api/request_exchange.h"

#include <cassert>
#include <utility>

namespace orvane::control {

RequestExchange::RequestExchange(const ControlRoutes& routes, const RequestHead& head)
    : routes_(&routes), match_(match_route(routes, head)) {}

void RequestExchange::take_body(const RequestHead& head, const RequestBody& body) {
  resume_with_body(*routes_, head, match_, body);
}

Reply RequestExchange::reply() {
  assert(match_.state != RouteMatch::State::NeedsBody);
  if (match_.state == RouteMatch::State::Rejected) {
    return rejection_reply(*match_.rejection);
  }
  return run_route(std::move(match_));
}

}  // namespace orvane::control

// What every connection shares: the route table and the pool where blocking
// handlers run, and the step that makes an exchange's reply there or inline.
#pragma once

#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <utility>

#include "bounds.h"
#include "common/heap_trim.h"
#include "control/api/control_routes.h"
#include "control/api/request_exchange.h"
#include "control/server/blocking_pool.h"

namespace orvane::control {

struct SessionContext {
  std::shared_ptr<const ControlRoutes> routes;
  BlockingPool* blocking;  // the runtime's, which outlives every session
};

// Makes the reply of a finished exchange and hands it to `done` on the
// session's executor: on the blocking pool when the exchange blocks, else at
// once on the calling thread.
template <class Executor, class Done>
void reply_to_exchange(const SessionContext& context, const Executor& session,
                       RequestExchange&& exchange, Done&& done) {
  note_heap_work();
  if (!exchange.blocks()) {
    done(exchange.reply());
    return;
  }
  context.blocking->post(
      [session, exchange = std::move(exchange), done = std::forward<Done>(done)]() mutable {
        Reply reply = exchange.reply();
        boost::asio::post(session, [reply = std::move(reply), done = std::move(done)]() mutable {
          done(std::move(reply));
        });
      });
}

}  // namespace orvane::control

// A connection's socket and timer, bound to the type of its worker's
// executor rather than to the type-erased any_io_executor: neither they nor
// each operation pending on them then carries an erased executor (56 bytes
// apiece, four times over for an idle connection), and completions call no
// function through a table to reach the worker.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <new>

namespace orvane::control {

using ControlExecutor = boost::asio::io_context::executor_type;
using ControlSocket = boost::asio::ip::tcp::socket::rebind_executor<ControlExecutor>::other;
using ControlTimer = boost::asio::steady_timer::rebind_executor<ControlExecutor>::other;

// For operations that stay pending while a connection is idle (the wait for
// its next bytes, its timer): each takes a block of its own size from the
// heap. Asio's per-thread cache would hand it whichever block the last
// operation left, often one sized for a whole request's read, and the idle
// connection would hold that for as long as it waits. Bind it with
// boost::asio::bind_allocator(ExactBlocks<void>(), handler).
template <class T>
struct ExactBlocks {
  using value_type = T;
  ExactBlocks() = default;
  template <class U>
  ExactBlocks(const ExactBlocks<U>&) {}
  T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }
  void deallocate(T* block, std::size_t) { ::operator delete(block); }
  template <class U>
  bool operator==(const ExactBlocks<U>&) const {
    return true;
  }
};

}  // namespace orvane::control

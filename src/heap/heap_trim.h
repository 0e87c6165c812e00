// Gives the heap's free memory back to the system at the end of each burst of
// work: a one-shot timer on one runtime worker, armed by the first piece of
// work after a trim and fired once the work has stopped for a spell. Nothing
// runs while the service is idle. note_heap_work() is for any thread; the
// timer's handler runs on the worker given to start_heap_trim, which is
// called once, before the work, and stop_heap_trim once its threads are gone.
//
// The policy sits above the platform's heap (platform/heap.h does the
// trimming) and below everything that works in bursts. Its users only note
// work, so the header names the runtime's worker without including Asio.
#pragma once

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace orvane {

void start_heap_trim(boost::asio::io_context& worker);
void stop_heap_trim();

// Called at the end of a piece of work that freed memory (a reply made, a
// connection closed, a core's stream ended). Cheap while the timer is armed:
// two relaxed loads, and one store a spell.
void note_heap_work();

}  // namespace orvane

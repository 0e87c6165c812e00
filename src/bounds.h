// The control API's endpoint and every bound it holds a client to, one home
// each, in the order of README's Bounds table; then the server's own limits
// and the sizes of its buffers, which no client meets directly. Constants only.
//
// The platform layer's own figures stay with their one user, since only one
// system's build sees them: the core's pipe (platform/posix/core_launch.cpp),
// the wait for a stopped core and its exit code (platform/win32/core_launch.cpp),
// the heap's arenas and idle trim (platform/posix/heap.cpp), the service
// thread's time slice (platform/posix/scheduling.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

inline constexpr std::size_t KIB = 1024;
inline constexpr std::size_t MIB = 1024 * KIB;

// The endpoint. Hosts and error texts that name the port derive it from here.
inline constexpr std::string_view CONTROL_API_ADDRESS = "127.0.0.1";
inline constexpr std::uint16_t CONTROL_API_PORT = 47890;
inline constexpr int CONTROL_API_BACKLOG = 128;

// HTTP/1: a longer request target gets 414, a longer head 431; both close.
inline constexpr std::size_t MAX_TARGET_BYTES = 8 * KIB;
inline constexpr std::size_t MAX_HEAD_BYTES = 16 * KIB;

// A longer `start` body gets 413.
inline constexpr std::size_t START_BODY_LIMIT = 64 * KIB;

// An HTTP/1 connection's read buffer holds at most this much. The parser needs
// some framing elements whole before it can move past them: the request head,
// a chunk's size line with its extensions, the trailer section; the buffer's
// own limit is their limit. A body passes through as it arrives and needs none
// of it. The head's limit is what the API needs, so it is the buffer's: a head
// that does not fit gets 431, a chunk line or trailer section 400, and the
// connection closes. Without it a chunk extension that never ends would grow
// the buffer for as long as the client kept sending.
inline constexpr std::size_t HTTP1_READ_BUFFER_BYTES = MAX_HEAD_BYTES;

// The most a client can make one HTTP/1 connection hold: the read buffer, the
// parts of the head the routes read (no more than the head, in strings that
// may round up to twice their size as they grow) and the body (the same). The
// reply is the server's own text; a render of the core log in it counts
// against CORE_LOG_RENDER_BUDGET. The session fuzzer checks it after every event.
inline constexpr std::size_t HTTP1_HELD_BYTES =
    HTTP1_READ_BUFFER_BYTES + 2 * MAX_HEAD_BYTES + 2 * START_BODY_LIMIT;

// How long a request head may take to arrive, counted from the connection's
// opening or the previous reply; an idle connection closes after it.
inline constexpr std::chrono::seconds HEAD_TIMEOUT{30};

// How long a client may take to take a reply (HTTP/2: any of our bytes while
// a reply waits): one that reads nothing cannot hold its replies for ever.
inline constexpr std::chrono::seconds REPLY_TIMEOUT{30};

// The bytes that renders of the core log still held by unsent replies may take
// together. Beyond it the connections holding the oldest renders are ended:
// a client that never reads its replies could otherwise pin a new copy of a
// full ring (up to 6.4 MB) per request.
inline constexpr std::size_t CORE_LOG_RENDER_BUDGET = 64 * MIB;

inline constexpr std::uint32_t HTTP2_MAX_CONCURRENT_STREAMS = 100;

// Names, values and 32 bytes per field, as HTTP/2 counts a header list.
inline constexpr std::size_t HTTP2_HEADER_LIST_BYTES = MAX_HEAD_BYTES;

// The header table of our HTTP/2 replies (names, values and 32 bytes per
// entry): room for a content type and the date of the second, which are what
// repeats in them. Each connection holds it for as long as it stays open,
// idle or not. The client's table, in our decoder, is the protocol's 4 KiB.
inline constexpr std::uint32_t HTTP2_HEADER_TABLE_BYTES = 256;

// What a connection may hold of start bodies is bounded by flow control, not
// by refusing streams: a stream's window opens (by one start body and a byte,
// enough to see a body over the limit) only while it holds one of a few body
// places, and the connection's window comes back only as the bodies received
// are used up. Streams beyond the places wait, with a window of 0, for one to
// free. Without it a connection could hold 100 streams of 64 KiB each.
inline constexpr std::size_t HTTP2_BODIES_AT_ONCE = 4;
inline constexpr std::int32_t HTTP2_BODY_WINDOW = START_BODY_LIMIT + 1;

// What an HTTP/2 connection's own memory may hold: nghttp2's state (streams,
// frames queued to send, header tables, the header field being decoded) and
// the session's write buffer (control/http2/http2_memory.h), up to this. An
// allocation beyond it fails and the connection ends: nghttp2 bounds most of
// its state itself, but not every queue of it by bytes.
inline constexpr std::size_t HTTP2_SESSION_MEMORY_BYTES = 2 * MIB;

// How long an HTTP/2 session stays quiet (no stream, nothing to send, nothing
// read or written) before it gives nghttp2's state up and keeps only a small
// record to rebuild it from (control/http2/http2_hibernation.h). Long enough
// that a client between two batches of requests never pays for the rebuild;
// short against HEAD_TIMEOUT, so that idle connections spend most of their
// life small.
inline constexpr std::chrono::milliseconds HTTP2_HIBERNATE_DELAY{1000};

// What an idle connection may cost the service in resident memory: one
// answered and waiting for its next request (HTTP/1.1 keep-alive), or an
// HTTP/2 session with no stream open. Any local process can open as many as
// the service has descriptors and leave them, so while one waits it holds no
// buffer (an HTTP/2 session keeps its write buffer for the next batch until
// it has been quiet for HTTP2_HIBERNATE_DELAY): only the session's own
// object, the socket's and timer's records and, over HTTP/2 once it has
// hibernated (after the same delay), the small record it rebuilds nghttp2's
// state from; nghttp2's blocks were in pages of the session's own, which went
// back whole (http2_memory.h). The pending operations (the wait for bytes,
// the timer's) each take a block of their own size (ExactBlocks,
// control_socket.h). The idle load test checks both (about 0.9 KiB and
// 1.7 KiB measured on Linux). Over HTTP/2 a client decides one
// part: the record keeps its header table as it would be sent again, which
// is never longer than the table's own size, so a client that fills the
// protocol's 4,096 bytes before it falls silent costs up to that much more.
inline constexpr std::size_t HTTP1_IDLE_CONNECTION_BYTES = 1280;
inline constexpr std::size_t HTTP2_IDLE_CONNECTION_BYTES = 3 * KIB;

// A line longer than this is stored as several entries of at most this many
// bytes, each ending at a UTF-8 character boundary, so that no core can make
// the service hold an unbounded line.
inline constexpr std::size_t CORE_LOG_LINE_LIMIT = 64 * KIB;

inline constexpr std::size_t CORE_LOG_CAPACITY = 100;

// What a closing HTTP/1 connection still reads and drops, so that its reply
// is not lost to a reset: at most this long, and at most this much.
inline constexpr std::chrono::seconds LINGER_TIMEOUT{2};
inline constexpr std::size_t LINGER_LIMIT = 1 * MIB;

// The threads that run the handlers which block (on the core's lock, process
// creation and the end of a core), apart from the connections' workers: at most
// this many at once, each started when work finds none free and ended after
// IDLE_THREAD_LIFETIME (control/session/blocking_pool.h) without work.
inline constexpr unsigned BLOCKING_THREADS = 8;

// How long the listener rests after an accept fails (out of descriptors, say)
// before it tries again.
inline constexpr std::chrono::seconds ACCEPT_PAUSE{1};

// Closed HTTP/2 streams a connection keeps for reuse.
inline constexpr std::size_t SPARE_STREAMS = 16;

// What one read from a socket asks for while a connection's protocol or
// request head is being read.
inline constexpr std::size_t SOCKET_READ_BYTES = 4 * KIB;
// One read from an HTTP/2 connection (through a buffer of the worker
// thread's, not the connection's), and the output it gathers before it
// stops asking nghttp2 for more and writes.
inline constexpr std::size_t HTTP2_READ_BYTES = 16 * KIB;
inline constexpr std::size_t HTTP2_WRITE_BATCH_BYTES = 64 * KIB;

// The most a client can make one HTTP/2 connection hold: the session's own
// memory; the request heads of the open and the spare streams (the header
// list, in strings that may round up to twice their size as they grow; a
// spare keeps what its texts grew to); and the start bodies flow control lets
// in, which the connection's window bounds: four bodies and the protocol's
// first window, less than a fifth (control/http2/http2_session.h checks it),
// the same twice. Replies are the server's own text; a render of the core log
// in one counts against CORE_LOG_RENDER_BUDGET. The session fuzzer checks it
// after every event.
inline constexpr std::size_t HTTP2_HELD_BYTES =
    HTTP2_SESSION_MEMORY_BYTES +
    (HTTP2_MAX_CONCURRENT_STREAMS + SPARE_STREAMS) * 2 * HTTP2_HEADER_LIST_BYTES +
    (HTTP2_BODIES_AT_ONCE + 1) * 2 * static_cast<std::size_t>(HTTP2_BODY_WINDOW);

}  // namespace orvane

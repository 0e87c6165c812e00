// The nghttp2 server session of one Http2Session, with the callbacks through
// which nghttp2 hands it the request frames and takes the reply bodies: each
// casts its user data to the session and takes one of the session's public
// steps. Used on the connection's worker thread only.
#pragma once

#include <nghttp2/nghttp2.h>

#include <span>

namespace orvane::control {

class Http2Session;
struct Http2Stream;

// A server session whose callbacks feed `owner`, allocating from `memory`, with
// connection windows that open only when the owner consumes what arrived.
// Null when nghttp2 cannot make one.
nghttp2_session* new_http2_server_session(Http2Session& owner, nghttp2_mem* memory);

// As new_http2_server_session, with our SETTINGS submitted and the
// connection's receive window set to HTTP2_CONNECTION_WINDOW.
nghttp2_session* start_http2_server_session(Http2Session& owner, nghttp2_mem* memory);

// The settings every session submits.
std::span<const nghttp2_settings_entry> http2_settings();

// What nghttp2 reads the body of `stream`'s held reply through.
nghttp2_data_provider http2_reply_body(Http2Stream& stream);

}  // namespace orvane::control

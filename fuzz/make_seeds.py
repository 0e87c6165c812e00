#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzzers into corpus/<target>/seed-*.

The seeds are small, typical requests from which the fuzzers start. The
regression-* files are inputs that once made a target fail, kept so that every
run tries them again; the other files are inputs the fuzzers found (named by
their SHA-1, as libFuzzer names them), kept so that every run starts from the
coverage earlier runs reached. Run it again after changing a seed; it only
writes seed-* files.
"""
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    (folder / f"seed-{name}").write_bytes(data)


# The start body.
for name, body in {
    "object": '{"path":"./core","arg":"--fast"}',
    "array": '["./core", "--fast"]',
    "escapes": '{"arg":"\\"\\\\\\/\\b\\f\\n\\r\\t","path":"\\u00e9\\ud83d\\ude00"}',
    "extra-members": '{"x":[1,{"y":null}],"n":-0.5e+10,"t":true,"path":"a","arg":"b"}',
    "lines": '{\n  "path": "a",\n  "arg": 1\n}',
    "duplicate": '{"path":"a","path":"b"}',
    "trailing": '["a","b"],',
    "raw-utf8": b'["\xc3\xa9\xe2\x82\xac","b"]',
}.items():
    write("start_params", name, body)

# The Content-Type header value.
for name, value in {
    "json": "application/json",
    "charset": "application/json; charset=utf-8",
    "suffix": "Application/Problem+JSON",
    "quoted": 'application/json;a="b\\"c";;d=e',
    "text": "text/plain",
    "space": "application/json ;x=y",
    "wildcard": "*/*",
}.items():
    write("content_type", name, value)

# HTTP/1 requests on a fresh connection.
START_BODY = '{"path":"./core","arg":"--fast"}'
for name, request in {
    "ping": "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n",
    "start": "POST /start HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
    f"Content-Length: {len(START_BODY)}\r\n\r\n{START_BODY}",
    "start-chunked": "POST /start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
    f"{len(START_BODY):x}\r\n{START_BODY}\r\n0\r\n\r\n",
    "start-continue": "POST /start HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n"
    '["a","b"]',
    "pipelined": "GET /logs HTTP/1.1\r\n\r\nPOST /stop HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"
    "GET /ping?x=1 HTTP/1.1\r\nConnection: close\r\n\r\n",
    "http10": "GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /ping HTTP/1.0\r\n\r\n",
    "web-page": "POST /start HTTP/1.1\r\nOrigin: null\r\nSec-Fetch-Site: cross-site\r\n"
    "Content-Length: 0\r\n\r\n",
    "other-host": "GET http://example.com/logs HTTP/1.1\r\nHost: example.com\r\n\r\n",
    "wrong-type": "POST /start HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n[]",
    "bad-method": "OPTIONS * HTTP/1.1\r\n\r\n",
    # Once aborted the session (Beast's keep_alive() asked before the head was
    # done): a declared length over the start body's limit.
    "over-limit": "POST /start HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 65537\r\n\r\n{",
    # Replies to HEAD carry the length of their body but not the body.
    "head-pipelined": "HEAD /ping HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
    "HEAD /logs HTTP/1.1\r\n\r\nGET /ping HTTP/1.1\r\n\r\n",
    "head-over-limit": "HEAD /ping HTTP/1.1\r\nContent-Length: 70000\r\n\r\n{",
    # Framing elements past the 16 KiB read buffer: a chunk extension, a trailer
    # field, and a chunk line of a body skipped after its reply.
    "chunk-extension-over-buffer": "POST /start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;"
    + "a" * 17000 + "\r\n{\r\n0\r\n\r\n",
    "trailer-over-buffer": "POST /start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n"
    "X-T: " + "a" * 17000 + "\r\n\r\n",
    "skipped-chunk-over-buffer": "GET /ping HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
    + "0" * 17000 + "1\r\na\r\n0\r\n\r\nGET /ping HTTP/1.1\r\n\r\n",
}.items():
    write("http1_session", name, request)


# HTTP/2 after the connection preface: frames with literal, unindexed header
# fields, so that the fuzzer can change names and values in place.
def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE, CONTINUATION = 0, 1, 3, 4, 6, 7, 8, 9
END_STREAM, ACK, END_HEADERS = 0x1, 0x1, 0x4


def hpack_string(text):
    data = text.encode()
    assert len(data) < 127
    return bytes([len(data)]) + data


def header_block(*fields):
    return b"".join(b"\x00" + hpack_string(name) + hpack_string(value) for name, value in fields)


def request(method, path, *extra):
    return header_block((":method", method), (":scheme", "http"), (":path", path),
                        (":authority", "127.0.0.1:47890"), *extra)


CLIENT_SETTINGS = frame(SETTINGS, 0, 0)
SETTINGS_ACK = frame(SETTINGS, ACK, 0)
body = START_BODY.encode()
start_headers = request("POST", "/start", ("content-type", "application/json"))
for name, frames in {
    "ping": [CLIENT_SETTINGS, frame(HEADERS, END_HEADERS | END_STREAM, 1, request("GET", "/ping"))],
    "start": [CLIENT_SETTINGS, SETTINGS_ACK, frame(HEADERS, END_HEADERS, 1, start_headers),
              frame(DATA, 0, 1, body[:10]), frame(DATA, END_STREAM, 1, body[10:])],
    "continuation": [CLIENT_SETTINGS, frame(HEADERS, 0, 1, start_headers[:20]),
                     frame(CONTINUATION, END_HEADERS, 1, start_headers[20:]),
                     frame(DATA, END_STREAM, 1, b'["a","b"]')],
    "streams": [CLIENT_SETTINGS,
                frame(HEADERS, END_HEADERS | END_STREAM, 1, request("GET", "/logs")),
                frame(HEADERS, END_HEADERS | END_STREAM, 3, request("POST", "/stop")),
                frame(HEADERS, END_HEADERS, 5, start_headers), frame(RST_STREAM, 0, 5, b"\0\0\0\x08"),
                frame(WINDOW_UPDATE, 0, 0, b"\0\0\x10\0")],
    "web-page": [CLIENT_SETTINGS, frame(HEADERS, END_HEADERS | END_STREAM, 1,
                                        request("GET", "/logs", ("origin", "null"),
                                                ("sec-fetch-site", "cross-site")))],
    "control": [CLIENT_SETTINGS, frame(PING, 0, 0, b"12345678"),
                frame(GOAWAY, 0, 0, b"\0\0\0\0\0\0\0\0")],
}.items():
    write("http2_session", name, b"".join(frames))


# The fuzzer sends the later half of its input once the session has done all
# it could with the first: a first half that leaves it quiet (our SETTINGS
# taken, the reply sent) lets it hibernate, and the later half wakes it. The
# first request indexes a field the second refers to (62, the newest entry);
# an extension frame nghttp2 ignores makes the halves equal.
def split_evenly(first, later):
    gap = len(later) - len(first) - 9
    assert gap >= 0
    return first + frame(0xFA, 0, 0, b"\0" * gap) + later


indexed_request = request("GET", "/ping") + b"\x40" + hpack_string("user-agent") + hpack_string("seed")
for name, (first, later) in {
    "wake": ([CLIENT_SETTINGS, SETTINGS_ACK, frame(HEADERS, END_HEADERS | END_STREAM, 1, indexed_request)],
             [frame(HEADERS, END_HEADERS | END_STREAM, 3, request("GET", "/ping") + b"\xbe")]
             * 4),
    "wake-large-window": ([CLIENT_SETTINGS, SETTINGS_ACK, frame(WINDOW_UPDATE, 0, 0, b"\0\x10\0\0"),
                           frame(HEADERS, END_HEADERS | END_STREAM, 1, indexed_request)],
                          [frame(HEADERS, END_HEADERS | END_STREAM, 3, request("HEAD", "/ping") + b"\xbe"),
                           frame(HEADERS, END_HEADERS, 5, start_headers + b"\xbe"),
                           frame(DATA, END_STREAM, 5, body), frame(PING, 0, 0, b"12345678")] * 2),
}.items():
    write("http2_session", name, split_evenly(b"".join(first), b"".join(later)))


"""Idle clients: many connections that each send one `ping`, read its reply and
stay open (keep-alive over HTTP/1.1, an open session over HTTP/2), and what
the server's resident memory grows by per connection held that way."""
import resource
import select
import socket
import struct
import time

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
READ_TIMEOUT_S = 10.0


def raise_descriptor_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))


def _frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def _literal(index, value):
    # A literal field without indexing whose name is in the static table;
    # values are shorter than 127 bytes, so their length fits the first byte.
    data = value.encode()
    return bytes([index]) + bytes([len(data)]) + data


def http2_ping_bytes(port, path):
    # :method GET, :scheme http (indexed); :authority and :path as literals.
    block = b"\x82\x86" + _literal(0x01, f"127.0.0.1:{port}") + _literal(0x04, path)
    return PREFACE + _frame(0x4, 0, 0) + _frame(0x1, 0x5, 1, block)


def http1_ping_bytes(port, path):
    return f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()


def _read_until(sock, done):
    received = b""
    deadline = time.monotonic() + READ_TIMEOUT_S
    while not done(received):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([sock], [], [], left)[0]:
            raise RuntimeError("no whole reply in time")
        chunk = sock.recv(65536)
        if not chunk:
            raise RuntimeError("the server closed the connection")
        received += chunk
    return received


def _http1_reply_whole(received):
    head, sep, body = received.partition(b"\r\n\r\n")
    if not sep:
        return False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return len(body) >= int(value)
    return False


def _http2_stream_ended(received):
    """Whether stream 1 has ended (END_STREAM on its HEADERS or DATA)."""
    at = 0
    while at + 9 <= len(received):
        length = int.from_bytes(received[at:at + 3], "big")
        kind, flags = received[at + 3], received[at + 4]
        stream = int.from_bytes(received[at + 5:at + 9], "big") & 0x7FFFFFFF
        if at + 9 + length > len(received):
            return False
        if stream == 1 and kind in (0x0, 0x1) and flags & 0x1:
            return True
        at += 9 + length
    return False


def open_idle(port, protocol, path="/ping"):
    sock = socket.create_connection(("127.0.0.1", port), timeout=READ_TIMEOUT_S)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if protocol == "h2":
        sock.sendall(http2_ping_bytes(port, path))
        _read_until(sock, _http2_stream_ended)
        sock.sendall(_frame(0x4, 0x1, 0))  # SETTINGS ACK: nothing is owed either way
    else:
        sock.sendall(http1_ping_bytes(port, path))
        _read_until(sock, _http1_reply_whole)
    return sock


def idle_growth(server, port, protocol, count, settle_s=4.0):
    """Opens `count` idle connections to `server` (one at a time, each answered
    before the next), and returns the growth of its RSS (KiB) while all are
    held, per connection (bytes), after `settle_s` seconds: past the time an
    idle HTTP/2 session of the service takes to hibernate (1 to 2 s) and the
    heap's trim a second after."""
    raise_descriptor_limit(count + 256)
    time.sleep(settle_s)
    before = server.memory()["idle_kib"]
    held = []
    try:
        for _ in range(count):
            held.append(open_idle(port, protocol))
        time.sleep(settle_s)
        during = server.memory()["idle_kib"]
    finally:
        for sock in held:
            sock.close()
    return {"before_kib": before, "during_kib": during,
            "per_connection_bytes": (during - before) * 1024 / count}

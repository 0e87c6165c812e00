"""One HTTP request to the service on a connection of its own, the way the
documentation tests send them: over HTTP/1.1, over HTTP/2 with prior knowledge,
or as raw HTTP/1 bytes; each gives a Reply."""
import http.client
import socket

import h2.config
import h2.connection
import h2.events

from service_harness import ADDRESS, Deadline


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # list of (lower-case name, value)
        self.body = body

    def values(self, name):
        return [v for n, v in self.headers if n == name]


def http1_request(method, target, headers, body):
    """One request on a connection of its own, with exactly the given headers
    (plus Host and, with a body, Content-Length)."""
    connection = http.client.HTTPConnection(*ADDRESS, timeout=10)
    try:
        connection.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        if not any(n.lower() == "host" for n in headers):
            connection.putheader("Host", "127.0.0.1:47890")
        for name, value in headers.items():
            connection.putheader(name, value)
        if body is not None:
            connection.putheader("Content-Length", str(len(body)))
        connection.endheaders(body)
        response = connection.getresponse()
        reply_body = response.read()
        headers_out = [(n.lower(), v) for n, v in response.getheaders()]
        return Reply(response.status, headers_out, reply_body)
    finally:
        connection.close()


def http2_request(method, target, headers, body):
    """One request on an HTTP/2 connection of its own (prior knowledge)."""
    deadline = Deadline(10)
    with socket.create_connection(ADDRESS, timeout=10) as s:
        connection = h2.connection.H2Connection(
            h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
        connection.initiate_connection()
        authority = "127.0.0.1:47890"
        rest = []
        for name, value in headers.items():
            if name.lower() == "host":
                authority = value
            else:
                rest.append((name.lower(), value))
        request_headers = [(":method", method), (":scheme", "http"),
                           (":authority", authority), (":path", target)] + rest
        connection.send_headers(1, request_headers, end_stream=not body)
        unsent = body
        status, headers_out, reply_body = None, [], b""
        while not deadline.passed():
            # The body goes out as flow control allows, until the reply ends it.
            while unsent:
                window = min(connection.local_flow_control_window(1),
                             connection.max_outbound_frame_size)
                if window <= 0:
                    break
                connection.send_data(1, unsent[:window], end_stream=len(unsent) <= window)
                unsent = unsent[window:]
            s.sendall(connection.data_to_send())
            s.settimeout(max(0.01, deadline.left()))
            data = s.recv(65536)
            if not data:
                raise RuntimeError("the connection closed before the reply ended")
            for event in connection.receive_data(data):
                if isinstance(event, h2.events.ResponseReceived):
                    for name, value in event.headers:
                        if name == ":status":
                            status = int(value)
                        else:
                            headers_out.append((name, value))
                elif isinstance(event, h2.events.DataReceived):
                    reply_body += event.data
                    connection.acknowledge_received_data(event.flow_controlled_length, 1)
                elif isinstance(event, h2.events.StreamReset):
                    raise RuntimeError(f"the stream was reset ({event.error_code!r})")
                elif isinstance(event, h2.events.StreamEnded):
                    return Reply(status, headers_out, reply_body)
        raise TimeoutError("timed out waiting for the HTTP/2 reply")


def send_raw(raw, keep_body=False, deadline_seconds=10):
    """Sends bytes as they are and reads the HTTP/1 reply until the server closes.
    The body is cut to its Content-Length unless keep_body."""
    deadline = Deadline(deadline_seconds)
    with socket.create_connection(ADDRESS, timeout=deadline.left()) as s:
        s.sendall(raw.encode("latin-1"))
        data = b""
        while not deadline.passed():
            s.settimeout(max(0.01, deadline.left()))
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name.strip().lower(), value.strip()))
    if not keep_body:
        body = body[:int(dict(headers).get("content-length", len(body)))]
    return Reply(int(lines[0].split()[1]), headers, body)

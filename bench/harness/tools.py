"""The benchmark's small helpers: running its tools and h2load, reading their
figures, plain HTTP/1.1 requests, and the log line."""
import os
import re
import socket
import statistics
import subprocess
import time


def log(text):
    print(text, flush=True)



UNIT_SECONDS = {"us": 1e-6, "ms": 1e-3, "s": 1.0}


def parse_h2load(text):
    """req/s, mean latency (s), failures and 2xx count of one h2load run."""
    rps = re.search(r"finished in [\d.]+\w+, ([\d.]+) req/s", text)
    requests = re.search(r"requests: (\d+) total, (\d+) started, (\d+) done, (\d+) succeeded, "
                         r"(\d+) failed, (\d+) errored, (\d+) timeout", text)
    codes = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", text)
    latency = re.search(r"time for request:\s+\S+\s+\S+\s+([\d.]+)(us|ms|s)\s", text)
    if not (rps and requests and codes and latency):
        raise RuntimeError("unexpected h2load output:\n" + text)
    # Every answer that is not 2xx, and every request that got none (h2load's
    # "failed" takes in the errored and the timed-out ones). The difference of
    # "done" and "2xx" is no measure: at the edges of a timed window the two
    # are counted at different moments.
    non_2xx = sum(int(codes.group(i)) for i in (2, 3, 4))
    return {
        "rps": float(rps.group(1)),
        "latency_s": float(latency.group(1)) * UNIT_SECONDS[latency.group(2)],
        "done": int(requests.group(3)),
        "ok": int(codes.group(1)),
        # What a load of refused requests must not meet: anything but a 4xx
        # (h2load counts a 4xx as failed too).
        "not_4xx": (int(codes.group(1)) + int(codes.group(2)) + int(codes.group(4))
                    + int(requests.group(6)) + int(requests.group(7))),
        "failures": int(requests.group(5)) + non_2xx,
    }


def run_h2load(case, server, args):
    command = ["h2load", "-t", "1", "-D", str(args.duration), "--warm-up-time",
               str(args.warmup)] + case.h2load_args + [server.url(case.protocol, case.path)]
    finished = subprocess.run(command, capture_output=True, text=True,
                              timeout=args.duration + args.warmup + 60)
    result = parse_h2load(finished.stdout)
    result["command"] = " ".join(command)
    return result


def run_tool(command, timeout):
    finished = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    if finished.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({finished.returncode}):\n"
                           f"{finished.stdout}{finished.stderr}")
    return dict(item.split("=", 1) for item in finished.stdout.split())


def read_core_time(path, timeout=30.0):
    """The seconds a flood core took to write, from the file it leaves (and
    removes it). Through the service the last line can reach /logs before the
    core has written the file, so it is waited for."""
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise RuntimeError(f"the core never wrote {path}")
        time.sleep(0.01)
    with open(path) as f:
        seconds = int(f.read()) / 1e9
    os.unlink(path)
    return seconds


def http_get(port, path, method="GET"):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                  f"Content-Length: 0\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), body


def http_post(port, path):
    return http_get(port, path, "POST")


def median(values):
    return statistics.median(values)

#!/usr/bin/env python3
"""Benchmarks the service beside nginx and h2o, and beside the bare system.

Run through bench/run, which installs the tools and builds what this needs.
Starts the service as a service manager would (NOTIFY_SOCKET, READY=1, then the
port), nginx and h2o on other loopback ports with private configurations in a
temporary directory, and runs h2load against each in turn, interleaved over
several rounds. Then the core cases (stderr capture, start/stop cycles) against
the bare system, and the memory of every server after each case. Writes
results.md, results.json, rounds.tsv and chart.png to the output directory.

Every load is bounded in time and goes to 127.0.0.1 only. The service needs
127.0.0.1:47890 free: run it alone, or in a network namespace of its own.
"""
import argparse
import json
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

SERVICE_PORT = 47890
NGINX_PORT = 47891
NGINX_H2_PORT = 47893  # nginx speaks either HTTP/1.x or cleartext HTTP/2 on one port
H2O_PORT = 47892
READY_TIMEOUT = 15.0
SETTLE_SECONDS = 2.0
SETTLE_SLACK_KIB = 1024  # "back to fresh": within 1 MiB of the RSS at the start
SETTLE_LIMIT_SECONDS = 5.0
RING_BYTES_WANTED = 100 * 100 + 99  # 100 entries of 100 bytes, an empty line between two


@dataclass
class LoadCase:
    name: str
    title: str
    path: str
    protocol: str  # "h1" or "h2"
    h2load_args: list
    target: str = ""


LOAD_CASES = [
    LoadCase("ping-h1-c64", "ping, HTTP/1.1, 64 connections", "/ping", "h1",
             ["--h1", "-c", "64", "-m", "1"]),
    LoadCase("ping-h2-c64x10", "ping, HTTP/2, 64 connections x 10 streams", "/ping", "h2",
             ["-c", "64", "-m", "10"]),
    LoadCase("ping-h1-c1", "ping, HTTP/1.1, one connection (latency)", "/ping", "h1",
             ["--h1", "-c", "1", "-m", "1"]),
    LoadCase("logs-h1-c64", "logs (full ring), HTTP/1.1, 64 connections", "/logs", "h1",
             ["--h1", "-c", "64", "-m", "1"]),
    LoadCase("logs-h2-c64x10", "logs (full ring), HTTP/2, 64 connections x 10 streams", "/logs",
             "h2", ["-c", "64", "-m", "10"]),
]


def log(text):
    print(text, flush=True)


def wait_for_port(port, deadline, process=None):
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"process ended with status {process.returncode} before port {port}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port}")


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def memory_kib(pid):
    """VmHWM and VmRSS of one process, in KiB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(rest.split()[0])
    return values.get("VmHWM", 0), values.get("VmRSS", 0)


class Server:
    name = ""
    label = ""

    def __init__(self, workdir):
        self.workdir = workdir
        self.process = None

    def url(self, protocol, path):
        raise NotImplementedError

    def pids(self):
        """The processes whose memory counts as the server's."""
        return [self.process.pid] + children_of(self.process.pid)

    def memory(self):
        peak = rss = 0
        for pid in self.pids():
            try:
                hwm, now = memory_kib(pid)
            except OSError:
                continue
            peak += hwm
            rss += now
        return {"peak_kib": peak, "idle_kib": rss, "processes": len(self.pids())}

    def stop(self):
        if self.process is None or self.process.poll() is not None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Service(Server):
    name = "service"
    label = "orvane-helper-service"

    def __init__(self, workdir, executable, core):
        super().__init__(workdir)
        self.dir = os.path.join(workdir, "svc")
        os.makedirs(os.path.join(self.dir, "cores"))
        self.executable = os.path.join(self.dir, "orvane-helper-service")
        shutil.copy2(executable, self.executable)
        self.core = os.path.join(self.dir, "cores", "bench_core")
        shutil.copy2(core, self.core)
        self.core_relative = "cores/bench_core"

    def url(self, protocol, path):
        return f"http://127.0.0.1:{SERVICE_PORT}{path}"

    def pids(self):
        return [self.process.pid]  # its children are cores, not the service

    def start(self, wrapper=(), ready_timeout=READY_TIMEOUT):
        """Starts the service, under `wrapper` (a profiler's command) if given."""
        notify_path = os.path.join(self.workdir, "notify")
        if os.path.exists(notify_path):
            os.unlink(notify_path)
        notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        notify.bind(notify_path)
        notify.settimeout(0.2)
        env = dict(os.environ, NOTIFY_SOCKET=notify_path)
        self.stdout = open(os.path.join(self.workdir, "service.out"), "wb")
        self.process = subprocess.Popen(list(wrapper) + [self.executable], cwd=self.dir, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.stdout,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + ready_timeout
        try:
            while True:
                if self.process.poll() is not None:
                    raise RuntimeError(f"the service ended with status {self.process.returncode}")
                if time.monotonic() > deadline:
                    raise RuntimeError("the service never reported READY=1")
                try:
                    message = notify.recv(4096).decode("utf-8", "replace")
                except socket.timeout:
                    continue
                if "READY=1" in message.splitlines():
                    break
        finally:
            notify.close()
        wait_for_port(SERVICE_PORT, deadline, self.process)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            try:
                http_post(SERVICE_PORT, "/stop")
            except OSError:
                pass
        super().stop()
        # A core still running outlives the service; this one's path is unique
        # to the run, so whatever runs it was started here.
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/exe") == self.core:
                    os.kill(int(entry), signal.SIGKILL)
            except OSError:
                pass


class Nginx(Server):
    name = "nginx"
    label = "nginx"

    def __init__(self, workdir, www):
        super().__init__(workdir)
        self.dir = os.path.join(workdir, "nginx")
        os.makedirs(self.dir)
        temp = os.path.join(self.dir, "temp")
        os.makedirs(temp)
        self.config = os.path.join(self.dir, "nginx.conf")
        locations = f"""
        location = /ping {{ default_type text/plain; return 200 "pong"; }}
        location = /logs {{ default_type text/plain; alias {www}/logs.txt; }}"""
        user = "user root;\n" if os.geteuid() == 0 else ""
        with open(self.config, "w") as f:
            f.write(f"""{user}worker_processes 2;
daemon off;
master_process on;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    keepalive_requests 100000000;
    keepalive_timeout 60s;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    server {{
        listen 127.0.0.1:{NGINX_PORT};{locations}
    }}
    server {{
        listen 127.0.0.1:{NGINX_H2_PORT} http2;{locations}
    }}
}}
""")

    def url(self, protocol, path):
        port = NGINX_H2_PORT if protocol == "h2" else NGINX_PORT
        return f"http://127.0.0.1:{port}{path}"

    def start(self):
        self.process = subprocess.Popen(
            ["nginx", "-p", self.dir, "-e", os.path.join(self.dir, "error.log"), "-c",
             self.config], stdin=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + READY_TIMEOUT
        wait_for_port(NGINX_PORT, deadline, self.process)
        wait_for_port(NGINX_H2_PORT, deadline, self.process)


class H2o(Server):
    name = "h2o"
    label = "h2o"

    def __init__(self, workdir, www):
        super().__init__(workdir)
        self.dir = os.path.join(workdir, "h2o")
        os.makedirs(self.dir)
        self.config = os.path.join(self.dir, "h2o.conf")
        user = "user: root\n" if os.geteuid() == 0 else ""
        with open(self.config, "w") as f:
            f.write(f"""{user}listen:
  host: 127.0.0.1
  port: {H2O_PORT}
num-threads: 2
error-log: {self.dir}/error.log
pid-file: {self.dir}/h2o.pid
hosts:
  default:
    paths:
      /ping:
        file.file: {www}/ping.txt
      /logs:
        file.file: {www}/logs.txt
""")

    def url(self, protocol, path):
        return f"http://127.0.0.1:{H2O_PORT}{path}"

    def start(self):
        self.process = subprocess.Popen(["h2o", "-c", self.config], stdin=subprocess.DEVNULL,
                                        start_new_session=True)
        wait_for_port(H2O_PORT, time.monotonic() + READY_TIMEOUT, self.process)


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


class Bench:
    def __init__(self, args):
        self.args = args
        self.workdir = tempfile.mkdtemp(prefix="orvane-bench-")
        os.chmod(self.workdir, 0o755)
        self.www = os.path.join(self.workdir, "www")
        os.makedirs(self.www)
        with open(os.path.join(self.www, "ping.txt"), "w") as f:
            f.write("pong")
        self.service = Service(self.workdir, args.service, os.path.join(args.tools, "bench_core"))
        self.servers = [self.service, Nginx(self.workdir, self.www), H2o(self.workdir, self.www)]
        self.results = {"load": {}, "core": {}, "memory": {}, "rounds": []}
        self.settles = {}  # case: seconds until the service's RSS was back near fresh

    def tool(self, name):
        return os.path.join(self.args.tools, name)

    def service_settle_seconds(self, ended):
        """Seconds from `ended` until the service's RSS is back within
        SETTLE_SLACK_KIB of its fresh figure, polled every 50 ms for up to
        SETTLE_LIMIT_SECONDS; None if it never is."""
        fresh = self.results["memory"]["fresh"]["service"]["idle_kib"]
        while True:
            waited = time.monotonic() - ended
            if self.service.memory()["idle_kib"] <= fresh + SETTLE_SLACK_KIB:
                return waited
            if waited > SETTLE_LIMIT_SECONDS:
                return None
            time.sleep(0.05)

    def settle_after_service_load(self, case):
        """Called as the service's last load of a case ends, before the other
        servers' last rounds: waits until its RSS is back near the fresh one."""
        self.settles[case] = self.service_settle_seconds(time.monotonic())

    def remember_memory(self, case):
        time.sleep(SETTLE_SECONDS)
        self.results["memory"][case] = {s.name: s.memory() for s in self.servers}
        settle = self.settles.get(case)
        self.results["memory"][case]["service"]["settle_s"] = settle
        line = "  memory after the case (peak / idle RSS):"
        for s in self.servers:
            m = self.results["memory"][case][s.name]
            line += f"  {s.name} {m['peak_kib'] / 1024:.1f} / {m['idle_kib'] / 1024:.1f} MiB"
        settled = "never" if settle is None else f"after {settle:.1f} s"
        log(line + f"; the service back within 1 MiB of fresh {settled}")

    def check_servers(self):
        for s in self.servers:
            for protocol in ("h1",):
                port = int(s.url(protocol, "/").split(":")[2].split("/")[0])
                status, body = http_get(port, "/ping")
                if status != 200 or body != b"pong":
                    raise RuntimeError(f"{s.name} answered /ping with {status} {body!r}")

    def fill_ring(self):
        logs_copy = os.path.join(self.www, "logs.txt")
        figures = run_tool([self.tool("api_probe"), "fill-ring", self.service.core_relative,
                            logs_copy], 30)
        if int(figures["bytes"]) != RING_BYTES_WANTED:
            raise RuntimeError(f"/logs holds {figures['bytes']} bytes, not {RING_BYTES_WANTED}")
        for s in self.servers[1:]:
            port = int(s.url("h1", "/").split(":")[2].split("/")[0])
            status, body = http_get(port, "/logs")
            with open(logs_copy, "rb") as f:
                if status != 200 or body != f.read():
                    raise RuntimeError(f"{s.name} does not serve the same /logs bytes")
        log(f"  the ring is full: /logs is {figures['bytes']} bytes, served alike by all three")

    def load_case(self, case):
        log(f"\n== {case.name}: {case.title}")
        runs = {s.name: [] for s in self.servers}
        for round_number in range(1, self.args.rounds + 1):
            for s in self.servers:
                r = run_h2load(case, s, self.args)
                runs[s.name].append(r)
                if s is self.service and round_number == self.args.rounds:
                    self.settle_after_service_load(case.name)
                self.results["rounds"].append({"case": case.name, "round": round_number,
                                               "server": s.name, **r})
                log(f"  round {round_number}  {s.name:8} {r['rps']:>11.0f} req/s  "
                    f"mean {r['latency_s'] * 1e6:>8.0f} us  failures {r['failures']}")
        summary = {}
        for name, rs in runs.items():
            summary[name] = {
                "rps": median([r["rps"] for r in rs]),
                "latency_us": median([r["latency_s"] * 1e6 for r in rs]),
                "failures": sum(r["failures"] for r in rs),
                "rounds_rps": [r["rps"] for r in rs],
            }
            log(f"  median   {name:8} {summary[name]['rps']:>11.0f} req/s  mean "
                f"{summary[name]['latency_us']:>8.0f} us  failures {summary[name]['failures']}")
        summary["command"] = runs["service"][0]["command"]
        self.results["load"][case.name] = summary
        self.remember_memory(case.name)

    def capture_case(self, block):
        name = "capture-block" if block else "capture-lines"
        how = "64 KiB writes" if block else "one write per line"
        log(f"\n== {name}: a core writes {self.args.lines} lines of 80 bytes to stderr ({how})")
        service_runs, bare_runs, read_runs = [], [], []
        for round_number in range(1, self.args.rounds + 1):
            tag = f"r{round_number}{'b' if block else 'l'}{os.getpid()}"
            times = os.path.join(self.workdir, f"core-{tag}")
            command = [self.tool("api_probe"), "capture", self.service.core_relative,
                       str(self.args.lines), tag, times] + (["block"] if block else [])
            figures = run_tool(command, 300)
            if figures["intact"] != "1":
                raise RuntimeError("the ring does not hold the last lines in order")
            core_seconds = read_core_time(times)
            if round_number == self.args.rounds:
                self.settle_after_service_load(name)
            service_runs.append({"seconds": float(figures["seconds"]),
                                 "core_seconds": core_seconds, "polls": int(figures["polls"])})
            arg = f"flood:{self.args.lines}:{tag}:{times}" + (":block" if block else "")
            bare = run_tool([self.tool("bare_os"), "drain", self.service.core, arg], 300)
            bare_core_seconds = read_core_time(times)
            bare_runs.append({"seconds": float(bare["seconds"]), "core_seconds": bare_core_seconds})
            # The floor the service's read size sets: the same stream read 8192
            # bytes at a time from a pipe as large as the service's, lines not cut.
            reads = run_tool([self.tool("bare_os"), "drain-reads", self.service.core, arg], 300)
            read_core_time(times)
            read_runs.append(float(reads["seconds"]))
            log(f"  round {round_number}  service {service_runs[-1]['seconds']:.3f} s "
                f"(core writing {core_seconds:.3f} s, last line in /logs, the ring intact)   "
                f"bare pipe {bare_runs[-1]['seconds']:.3f} s (core writing "
                f"{bare_core_seconds:.3f} s)   bare 8 KiB reads {read_runs[-1]:.3f} s")
        summary = {
            "service_s": median([r["seconds"] for r in service_runs]),
            "service_core_s": median([r["core_seconds"] for r in service_runs]),
            "bare_s": median([r["seconds"] for r in bare_runs]),
            "bare_core_s": median([r["core_seconds"] for r in bare_runs]),
            "service_runs": service_runs,
            "bare_runs": bare_runs,
            "bare_8k_reads_s": median(read_runs),
            "bare_8k_reads_runs": read_runs,
            "lines": self.args.lines,
            "intact": True,
        }
        log(f"  median   service {summary['service_s']:.3f} s   bare pipe {summary['bare_s']:.3f} s"
            f"   bare/service {summary['bare_s'] / summary['service_s']:.2f}x")
        self.results["core"][name] = summary
        self.remember_memory(name)

    def cycle_case(self):
        log(f"\n== cycle: start -> stop of a small core, {self.args.cycles} cycles a round")
        service_runs, bare_runs, read_runs = [], [], []
        for round_number in range(1, self.args.rounds + 1):
            s = run_tool([self.tool("api_probe"), "cycle", self.service.core_relative,
                          str(self.args.cycles)], 300)
            if round_number == self.args.rounds:
                self.settle_after_service_load("cycle")
            b = run_tool([self.tool("bare_os"), "cycle", self.service.core,
                          str(self.args.cycles)], 300)
            service_runs.append({k: float(v) for k, v in s.items()})
            bare_runs.append({k: float(v) for k, v in b.items()})
            log(f"  round {round_number}  service {s['median_us']} us (start "
                f"{s['start_median_us']} + stop {s['stop_median_us']}; mean {s['mean_us']})   "
                f"spawn/kill/reap {b['median_us']} us (spawn {b['start_median_us']} + kill and "
                f"reap {b['stop_median_us']}; mean {b['mean_us']})")
        summary = {"service_us": median([r["median_us"] for r in service_runs]),
                   "service_start_us": median([r["start_median_us"] for r in service_runs]),
                   "service_stop_us": median([r["stop_median_us"] for r in service_runs]),
                   "bare_us": median([r["median_us"] for r in bare_runs]),
                   "bare_spawn_us": median([r["start_median_us"] for r in bare_runs]),
                   "bare_end_us": median([r["stop_median_us"] for r in bare_runs]),
                   "service_rounds": service_runs, "bare_rounds": bare_runs,
                   "cycles": self.args.cycles}
        log(f"  median   service {summary['service_us']:.0f} us   spawn/kill/reap "
            f"{summary['bare_us']:.0f} us   ratio {summary['service_us'] / summary['bare_us']:.2f}x")
        self.results["core"]["cycle"] = summary
        self.remember_memory("cycle")

    def run(self):
        wanted = set(self.args.cases.split(",")) if self.args.cases else None
        try:
            for s in self.servers:
                s.start()
                log(f"started {s.label} (pid {s.process.pid})")
            self.check_servers()
            self.results["memory"]["fresh"] = {s.name: s.memory() for s in self.servers}
            for case in LOAD_CASES:
                if wanted and case.name not in wanted:
                    continue
                if case.path == "/logs" and not os.path.exists(os.path.join(self.www, "logs.txt")):
                    self.fill_ring()
                self.load_case(case)
            for block in (False, True):
                name = "capture-block" if block else "capture-lines"
                if not wanted or name in wanted:
                    self.capture_case(block)
            if not wanted or "cycle" in wanted:
                self.cycle_case()
        finally:
            for s in self.servers:
                s.stop()
            if not self.args.keep:
                shutil.rmtree(self.workdir, ignore_errors=True)
            else:
                log(f"kept {self.workdir}")


def command_version(command):
    try:
        finished = subprocess.run(command, capture_output=True, text=True, timeout=10)
    except OSError:
        return "not found"
    text = (finished.stdout + finished.stderr).strip().splitlines()
    return text[0].strip() if text else "unknown"


def machine_facts(service):
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return {
        "nproc": os.cpu_count(),
        "cpu": cpu,
        "kernel": platform.release(),
        "loadavg_before": open("/proc/loadavg").read().split()[:3],
        "nginx": command_version(["nginx", "-v"]),
        "h2o": command_version(["h2o", "--version"]),
        "h2load": command_version(["h2load", "--version"]),
        "compiler": command_version(["c++", "--version"]),
        "service": service,
    }


# ---------------------------------------------------------------------------- report

def ratio_row(name, value, goal, higher_is_better, text):
    met = value >= goal if higher_is_better else value <= goal
    sign = ">=" if higher_is_better else "<="
    return {"target": name, "ratio": value, "goal": f"{sign} {goal:g}", "met": met, "text": text}


def targets(results):
    rows = []
    load, core, memory = results["load"], results["core"], results["memory"]
    if "ping-h1-c64" in load:
        c = load["ping-h1-c64"]
        rows.append(ratio_row("ping, HTTP/1.1, 64 connections: service / nginx req/s",
                              c["service"]["rps"] / c["nginx"]["rps"], 1.0, True,
                              f"{c['service']['rps']:.0f} vs {c['nginx']['rps']:.0f} req/s"))
    if "ping-h2-c64x10" in load:
        c = load["ping-h2-c64x10"]
        rows.append(ratio_row("ping, HTTP/2, 64 x 10: service / h2o req/s",
                              c["service"]["rps"] / c["h2o"]["rps"], 1.3, True,
                              f"{c['service']['rps']:.0f} vs {c['h2o']['rps']:.0f} req/s"))
    if "ping-h1-c1" in load:
        c = load["ping-h1-c1"]
        rows.append(ratio_row("one client: service / nginx mean latency",
                              c["service"]["latency_us"] / c["nginx"]["latency_us"], 0.95, False,
                              f"{c['service']['latency_us']:.0f} vs "
                              f"{c['nginx']['latency_us']:.0f} us"))
    if "logs-h1-c64" in load:
        c = load["logs-h1-c64"]
        rows.append(ratio_row("logs, full ring: service / nginx static file req/s",
                              c["service"]["rps"] / c["nginx"]["rps"], 1.0, True,
                              f"{c['service']['rps']:.0f} vs {c['nginx']['rps']:.0f} req/s"))
    for name, how, goal in (("capture-lines", "one write per line", 1.10),
                            ("capture-block", "64 KiB writes", 1.25)):
        if name in core:
            c = core[name]
            rows.append(ratio_row(f"stderr capture, {how}: service / bare pipe time "
                                  "(no line lost)", c["service_s"] / c["bare_s"], goal, False,
                                  f"{c['service_s']:.3f} vs {c['bare_s']:.3f} s, ring intact"))
    if "cycle" in core:
        c = core["cycle"]
        rows.append(ratio_row("start -> stop: service / spawn-kill-reap time",
                              c["service_us"] / c["bare_us"], 1.2, False,
                              f"{c['service_us']:.0f} vs {c['bare_us']:.0f} us"))
    cases = [k for k in memory if k != "fresh"]
    if cases:
        last = memory[cases[-1]]
        rows.append(ratio_row("idle RSS: service / nginx (master + workers), end of run",
                              last["service"]["idle_kib"] / last["nginx"]["idle_kib"], 1.0, False,
                              f"{last['service']['idle_kib'] / 1024:.1f} vs "
                              f"{last['nginx']['idle_kib'] / 1024:.1f} MiB"))
        rows.append(ratio_row("idle RSS of the service, end of run, MiB (the value, not a ratio)",
                              last["service"]["idle_kib"] / 1024, 6, False,
                              f"{last['service']['idle_kib'] / 1024:.1f} MiB, fresh "
                              f"{memory['fresh']['service']['idle_kib'] / 1024:.1f} MiB"))
        settles = [memory[k]["service"].get("settle_s") for k in cases]
        worst = max((s for s in settles if s is not None), default=0.0)
        never = [k for k, s in zip(cases, settles) if s is None]
        rows.append(ratio_row("service back within 1 MiB of its fresh RSS after each case, "
                              "seconds (the value, not a ratio)",
                              99.0 if never else worst, 5, False,
                              f"never after {', '.join(never)}" if never else
                              f"at most {worst:.1f} s after a case's load"))
    return rows


def report_markdown(results):
    out = []
    facts = results["machine"]
    out.append(f"Machine: {facts['nproc']} CPUs, {facts['cpu']}, Linux {facts['kernel']}; "
               f"load average before the run {' '.join(facts['loadavg_before'])}, after "
               f"{' '.join(facts['loadavg_after'])}.")
    out.append(f"Versions: {facts['nginx']}; {facts['h2o']}; {facts['h2load']}; "
               f"{facts['compiler']}.")
    st = results["settings"]
    out.append(f"Settings: {st['rounds']} rounds; h2load -t 1 -D {st['duration_s']} "
               f"--warm-up-time {st['warmup_s']}; {st['lines']} lines for the capture; "
               f"{st['cycles']} start/stop cycles a round.")
    out.append("")
    out.append("| case | service req/s | nginx req/s | h2o req/s | service mean latency | "
               "nginx mean latency | h2o mean latency | failures (s/n/h) |")
    out.append("|---|---:|---:|---:|---:|---:|---:|---|")
    for name, c in results["load"].items():
        out.append(f"| {name} | {c['service']['rps']:.0f} | {c['nginx']['rps']:.0f} | "
                   f"{c['h2o']['rps']:.0f} | {c['service']['latency_us']:.0f} us | "
                   f"{c['nginx']['latency_us']:.0f} us | {c['h2o']['latency_us']:.0f} us | "
                   f"{c['service']['failures']}/{c['nginx']['failures']}/{c['h2o']['failures']} |")
    out.append("")
    out.append("req/s of every round, in the order run (service, nginx, h2o interleaved):")
    out.append("")
    for name, c in results["load"].items():
        cells = "; ".join(f"{server} " + ", ".join(f"{v:.0f}" for v in c[server]["rounds_rps"])
                          for server in ("service", "nginx", "h2o"))
        out.append(f"- {name}: {cells}")
    out.append("")
    if results["core"]:
        out.append("| core case | service | bare system | service / bare |")
        out.append("|---|---:|---:|---:|")
        for name in ("capture-lines", "capture-block"):
            if name in results["core"]:
                c = results["core"][name]
                out.append(f"| {name}: {c['lines']} lines of 80 bytes, until the last is in /logs "
                           f"(core's own writing time) | {c['service_s']:.3f} s "
                           f"({c['service_core_s']:.3f} s) | {c['bare_s']:.3f} s "
                           f"({c['bare_core_s']:.3f} s) | {c['service_s'] / c['bare_s']:.2f}x |")
                if "bare_8k_reads_s" in c:
                    out.append(f"| {name}, the bare system reading as the service's reader does "
                               f"(8192-byte reads, 1 MiB pipe, no line cutting) | "
                               f"{c['service_s']:.3f} s | {c['bare_8k_reads_s']:.3f} s | "
                               f"{c['service_s'] / c['bare_8k_reads_s']:.2f}x |")
        if "cycle" in results["core"]:
            c = results["core"]["cycle"]
            out.append(f"| cycle: start -> stop, median of {c['cycles']} a round (start + stop; "
                       f"spawn + kill and reap) | {c['service_us']:.0f} us "
                       f"({c['service_start_us']:.0f} + {c['service_stop_us']:.0f}) | "
                       f"{c['bare_us']:.0f} us ({c['bare_spawn_us']:.0f} + "
                       f"{c['bare_end_us']:.0f}) | {c['service_us'] / c['bare_us']:.2f}x |")
        out.append("")
    out.append("| memory after (peak / idle RSS, MiB) | service | nginx (master + workers) | h2o "
               "| service back within 1 MiB of fresh |")
    out.append("|---|---:|---:|---:|---:|")
    for name, m in results["memory"].items():
        cells = [f"{m[s]['peak_kib'] / 1024:.1f} / {m[s]['idle_kib'] / 1024:.1f}"
                 for s in ("service", "nginx", "h2o")]
        settle = m["service"].get("settle_s", 0.0)
        cells.append("-" if name == "fresh" else
                     "never" if settle is None else f"{settle:.1f} s")
        out.append(f"| {name} | " + " | ".join(cells) + " |")
    out.append("")
    out.append("| target | figures | ratio | goal | met |")
    out.append("|---|---|---:|---|---|")
    for t in results["targets"]:
        out.append(f"| {t['target']} | {t['text']} | {t['ratio']:.2f} | {t['goal']} | "
                   f"{'met' if t['met'] else 'MISSED'} |")
    return "\n".join(out) + "\n"


def draw_chart(results, out_dir):
    data = os.path.join(out_dir, "chart.dat")
    with open(data, "w") as f:
        f.write("# case service nginx h2o\n")
        for name, c in results["load"].items():
            f.write(f"{name} {c['service']['rps']:.0f} {c['nginx']['rps']:.0f} "
                    f"{c['h2o']['rps']:.0f}\n")
    script = os.path.join(out_dir, "chart.gp")
    png = os.path.join(out_dir, "chart.png")
    with open(script, "w") as f:
        f.write(f"""set terminal pngcairo size 1100,560 font ",10" noenhanced
set output '{png}'
set title "req/s, median of {results['settings']['rounds']} interleaved rounds (h2load, {results['machine']['nproc']} CPUs)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set key top right
set grid ytics
set yrange [0:*]
set ylabel "requests per second"
set format y "%.0f"
plot '{data}' using 2:xtic(1) title 'orvane-helper-service' lc rgb '#1f77b4', \\
     '' using 3 title 'nginx' lc rgb '#2ca02c', \\
     '' using 4 title 'h2o' lc rgb '#ff7f0e', \\
     '' using ($0-0.25):2:(sprintf("%.0f",$2)) with labels offset 0,0.7 font ",8" notitle, \\
     '' using ($0):3:(sprintf("%.0f",$3)) with labels offset 0,0.7 font ",8" notitle, \\
     '' using ($0+0.25):4:(sprintf("%.0f",$4)) with labels offset 0,0.7 font ",8" notitle
""")
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        log("gnuplot is missing: no chart")
        return
    subprocess.run([gnuplot, script], check=True, timeout=60)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--service", default=os.path.join(root, "build/release/orvane-helper-service"))
    parser.add_argument("--tools", default=os.path.join(root, "build/release/bench"))
    parser.add_argument("--out", default=os.path.join(root, "build/bench"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--duration", type=int, default=5, help="seconds of each h2load run")
    parser.add_argument("--warmup", type=int, default=1, help="seconds of warm-up before each")
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--cases", default="", help="comma-separated case names (default: all)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    if args.rounds < 3:
        parser.error("at least three rounds")

    os.makedirs(args.out, exist_ok=True)
    facts = machine_facts(args.service)
    log(f"{facts['nproc']} CPUs, {facts['cpu']}, Linux {facts['kernel']}, load {facts['loadavg_before']}")
    bench = Bench(args)
    bench.run()
    results = bench.results
    facts["loadavg_after"] = open("/proc/loadavg").read().split()[:3]
    results["machine"] = facts
    results["settings"] = {"rounds": args.rounds, "duration_s": args.duration,
                           "warmup_s": args.warmup, "lines": args.lines, "cycles": args.cycles,
                           "h2load_threads": 1}
    results["targets"] = targets(results)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    with open(os.path.join(args.out, "rounds.tsv"), "w") as f:
        f.write("case\tround\tserver\treq_per_s\tmean_latency_us\tfailures\n")
        for r in results["rounds"]:
            f.write(f"{r['case']}\t{r['round']}\t{r['server']}\t{r['rps']:.0f}\t"
                    f"{r['latency_s'] * 1e6:.0f}\t{r['failures']}\n")
    report = report_markdown(results)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(report)
    if results["load"]:
        draw_chart(results, args.out)
    log("\n" + report)
    log(f"results in {args.out}: results.md, results.json, rounds.tsv, chart.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())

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
import json
import os
import shutil
import sys
import tempfile
import time

from harness.arguments import bench_parser
from harness.cases import LOAD_CASES, fill_ring, flood_argument, service_capture, service_cycle
from harness.machine import machine_facts
from harness.chart import draw_chart
from harness.idle_clients import idle_growth
from harness.report import report_markdown, targets
from harness.servers import H2o, Nginx, Service
from harness.tools import http_get, log, median, read_core_time, run_h2load, run_tool

SETTLE_SECONDS = 2.0
SETTLE_SLACK_KIB = 1024  # "back to fresh": within 1 MiB of the RSS at the start
SETTLE_LIMIT_SECONDS = 5.0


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
        size = fill_ring(self.args.tools, self.service, logs_copy)
        for s in self.servers[1:]:
            port = int(s.url("h1", "/").split(":")[2].split("/")[0])
            status, body = http_get(port, "/logs")
            with open(logs_copy, "rb") as f:
                if status != 200 or body != f.read():
                    raise RuntimeError(f"{s.name} does not serve the same /logs bytes")
        log(f"  the ring is full: /logs is {size} bytes, served alike by all three")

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
        service_runs, bare_runs, read_runs, floor_runs = [], [], [], []
        for round_number in range(1, self.args.rounds + 1):
            tag = f"r{round_number}{'b' if block else 'l'}{os.getpid()}"
            times = os.path.join(self.workdir, f"core-{tag}")
            service_runs.append(service_capture(self.args.tools, self.service, self.workdir,
                                                self.args.lines, block, tag))
            core_seconds = service_runs[-1]["core_seconds"]
            if round_number == self.args.rounds:
                self.settle_after_service_load(name)
            arg = flood_argument(self.args.lines, tag, times, block)
            bare = run_tool([self.tool("bare_os"), "drain", self.service.core, arg], 300)
            bare_core_seconds = read_core_time(times)
            bare_runs.append({"seconds": float(bare["seconds"]), "core_seconds": bare_core_seconds})
            # The floor the service's read size sets: the same stream read 8192
            # bytes at a time from a pipe as large as the service's, lines not cut.
            reads = run_tool([self.tool("bare_os"), "drain-reads", self.service.core, arg], 300)
            read_core_time(times)
            read_runs.append(float(reads["seconds"]))
            # The capture's own floor: those reads, and the least work its
            # rules ask of each line (cut, checked as UTF-8, kept in a ring
            # of 100 under a lock).
            floor = run_tool([self.tool("bare_os"), "drain-lines", self.service.core, arg], 300)
            read_core_time(times)
            floor_runs.append(float(floor["seconds"]))
            log(f"  round {round_number}  service {service_runs[-1]['seconds']:.3f} s "
                f"(core writing {core_seconds:.3f} s, last line in /logs, the ring intact)   "
                f"bare pipe {bare_runs[-1]['seconds']:.3f} s (core writing "
                f"{bare_core_seconds:.3f} s)   bare 8 KiB reads {read_runs[-1]:.3f} s   "
                f"capture floor {floor_runs[-1]:.3f} s")
        summary = {
            "service_s": median([r["seconds"] for r in service_runs]),
            "service_core_s": median([r["core_seconds"] for r in service_runs]),
            "bare_s": median([r["seconds"] for r in bare_runs]),
            "bare_core_s": median([r["core_seconds"] for r in bare_runs]),
            "service_runs": service_runs,
            "bare_runs": bare_runs,
            "bare_8k_reads_s": median(read_runs),
            "bare_8k_reads_runs": read_runs,
            "floor_s": median(floor_runs),
            "floor_runs": floor_runs,
            "lines": self.args.lines,
            "intact": True,
        }
        log(f"  median   service {summary['service_s']:.3f} s   bare pipe {summary['bare_s']:.3f} s"
            f"   bare/service {summary['bare_s'] / summary['service_s']:.2f}x   service/floor "
            f"{summary['service_s'] / summary['floor_s']:.2f}x")
        self.results["core"][name] = summary
        self.remember_memory(name)

    def cycle_case(self):
        log(f"\n== cycle: start -> stop of a small core, {self.args.cycles} cycles a round")
        service_runs, bare_runs = [], []
        for round_number in range(1, self.args.rounds + 1):
            s = service_cycle(self.args.tools, self.service, self.args.cycles)
            if round_number == self.args.rounds:
                self.settle_after_service_load("cycle")
            b = run_tool([self.tool("bare_os"), "cycle", self.service.core,
                          str(self.args.cycles)], 300)
            service_runs.append(s)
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

    def idle_connections_case(self):
        """Memory per idle connection: the growth of each server's RSS while
        it holds `--idle-connections` connections that each sent one ping
        and stay open, over HTTP/1.1 and HTTP/2, interleaved over the rounds."""
        count = self.args.idle_connections
        log(f"\n== idle-connections: {count} connections, each answered once and held open")
        found = {p: {s.name: [] for s in self.servers} for p in ("h1", "h2")}
        for round_number in range(1, self.args.rounds + 1):
            for s in self.servers:
                for protocol in ("h1", "h2"):
                    # Each from a fresh process: a heap that earlier connections
                    # (or the loads before) grew serves the next ones from what
                    # they freed, and the growth would show as nothing.
                    s.stop()
                    s.start()
                    port = int(s.url(protocol, "/").split(":")[2].split("/")[0])
                    r = idle_growth(s, port, protocol, count)
                    found[protocol][s.name].append(r["per_connection_bytes"])
                    log(f"  round {round_number}  {s.name:8} {protocol}  "
                        f"{r['per_connection_bytes']:>8.0f} bytes per connection")
        self.results["idle_connections"] = {
            "connections": count,
            **{p: {name: {"bytes": median(v), "rounds_bytes": v} for name, v in by.items()}
               for p, by in found.items()}}

    def idle_case(self):
        """Context switches of every thread of each server over a spell of
        idleness after the loads, and the threads it keeps while idle."""
        log(f"\n== idle: {self.args.idle} s with no client and no core")
        time.sleep(SETTLE_SECONDS)  # the end of the last burst's own work
        before = {s.name: s.context_switches() for s in self.servers}
        time.sleep(self.args.idle)
        idle = {}
        for s in self.servers:
            after = s.context_switches()
            switches = sum(count - before[s.name].get(thread, 0) for thread, count in after.items())
            names = s.thread_names()
            idle[s.name] = {"context_switches": switches, "threads": len(after),
                            "processes": len(s.pids()), "seconds": self.args.idle,
                            "thread_names": names}
            named = ", ".join(f"{n} x{c}" if c > 1 else n for n, c in sorted(names.items()))
            log(f"  {s.name:8} {switches:>6} context switches, {len(after)} threads in "
                f"{len(s.pids())} processes ({named})")
        self.results["idle"] = idle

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
            if self.args.idle_connections > 0 and (not wanted or "idle-connections" in wanted):
                self.idle_connections_case()
            if self.args.idle > 0 and (not wanted or "idle" in wanted):
                self.idle_case()
        finally:
            for s in self.servers:
                s.stop()
            if not self.args.keep:
                shutil.rmtree(self.workdir, ignore_errors=True)
            else:
                log(f"kept {self.workdir}")


def main():
    parser = bench_parser(__doc__, "release", "bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--duration", type=int, default=5, help="seconds of each h2load run")
    parser.add_argument("--warmup", type=int, default=1, help="seconds of warm-up before each")
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--cases", default="", help="comma-separated case names (default: all)")
    parser.add_argument("--idle", type=int, default=60,
                        help="seconds of the idle case after the loads (0: none)")
    parser.add_argument("--idle-connections", type=int, default=1000,
                        help="connections held open in the idle-connections case (0: none)")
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
    if results["load"] or results.get("idle_connections"):
        draw_chart(results, args.out)
    log("\n" + report)
    log(f"results in {args.out}: results.md, results.json, rounds.tsv, chart.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Profiles the service under the benchmark's loads.

Run through bench/profile, which builds the release code with debug
information. For each load (a fixed number of requests from h2load, or
start/stop cycles) it starts a fresh service and measures only the load:

  callgrind  instructions per request, the functions that cost most (self and
             inclusive), and heap allocations (malloc calls) per request with
             the places that make them;
  syscalls   system calls per request, by name (strace -c);
  perf       where the CPU time goes, kernel included, sampled on the clock
             (where the CPUs count no instructions, as on virtual machines).

Summaries go to build/bench/profile/<tool>-<load>.txt. Loads go to
127.0.0.1 only; the service takes 127.0.0.1:47890, so run it alone or in a
network namespace of its own, as bench/run.
"""
import collections
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.arguments import bench_parser  # noqa: E402
from harness.servers import SERVICE_PORT, Service  # noqa: E402
from harness.tools import log, run_tool  # noqa: E402

LOADS = {
    "ping-h1": ("/ping", ["--h1", "-c", "64", "-m", "1"]),
    "ping-h2": ("/ping", ["-c", "64", "-m", "10"]),
    "logs-h1": ("/logs", ["--h1", "-c", "64", "-m", "1"]),
    "logs-h2": ("/logs", ["-c", "64", "-m", "10"]),
    "cycle": (None, None),
}
# Calls to these are counted as allocations, each on the function that makes
# it; operator new is one of them, so that the place that news shows rather
# than operator new itself (its own malloc call is then not counted again).
ALLOCATORS = {"malloc", "calloc", "realloc", "posix_memalign", "aligned_alloc",
              "operator new(unsigned long)", "operator new[](unsigned long)"}
TOP = 30


class Session:
    """One fresh service with its load, under one tool."""

    def __init__(self, args, load, out_dir):
        self.args = args
        self.load = load
        self.out_dir = out_dir
        self.workdir = tempfile.mkdtemp(prefix="orvane-profile-")
        os.chmod(self.workdir, 0o755)
        self.service = Service(self.workdir, args.service,
                               os.path.join(args.tools, "bench_core"))

    def tool(self, name):
        return os.path.join(self.args.tools, name)

    def prepare(self):
        if self.load.startswith("logs"):
            run_tool([self.tool("api_probe"), "fill-ring", self.service.core_relative,
                      os.path.join(self.workdir, "logs.txt")], 300)

    def drive(self, requests):
        """Runs the load; returns the number of requests (or cycles) done."""
        path, h2load_args = LOADS[self.load]
        if path is None:
            cycles = max(1, requests // 100)
            run_tool([self.tool("api_probe"), "cycle", self.service.core_relative,
                      str(cycles)], 1800)
            return cycles
        command = ["h2load", "-t", "1", "-n", str(requests)] + h2load_args + [
            f"http://127.0.0.1:{SERVICE_PORT}{path}"]
        finished = subprocess.run(command, capture_output=True, text=True, timeout=1800)
        codes = re.search(r"status codes: (\d+) 2xx", finished.stdout)
        if not codes or int(codes.group(1)) != requests:
            raise RuntimeError("the load did not complete:\n" + finished.stdout)
        return requests

    def close(self):
        self.service.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)


# ---------------------------------------------------------------------------- callgrind

def read_callgrind(path):
    """Total Ir, and the malloc-family calls by calling function."""
    names = {}
    calls_by_caller = collections.Counter()
    total = 0
    current_fn = None
    pending_callee = None

    def name_of(field):
        match = re.match(r"\((\d+)\)(?: (.*))?", field)
        if not match:
            return field
        if match.group(2) is not None:
            names[match.group(1)] = match.group(2)
        return names.get(match.group(1), "?")

    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("fn="):
                current_fn = name_of(line[3:].strip())
            elif line.startswith("cfn="):
                pending_callee = name_of(line[4:].strip())
            elif line.startswith("calls="):
                count = int(line[6:].split()[0])
                if pending_callee in ALLOCATORS and current_fn not in ALLOCATORS:
                    calls_by_caller[current_fn] += count
                pending_callee = None
            elif line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
    return total, calls_by_caller


def short_name(row):
    """A callgrind_annotate row's function, without its file and with the
    template arguments folded: Beast's and Asio's names run to kilobytes."""
    match = re.match(r"\s*([\d,]+) \(\s*([\d.]+)%\)\s+(.*)", row)
    ir, share, rest = match.groups()
    return int(ir.replace(",", "")), float(share), fold_name(rest)


def fold_name(rest):
    rest = re.sub(r"\s\[[^\]]*\]$", "", rest)
    if ":" in rest and not rest.startswith("PROGRAM"):
        head, _, tail = rest.partition(":")
        if "/" in head or head.endswith((".h", ".hpp", ".c", ".cpp", ".ipp", ".S")):
            rest = tail
    folded, depth = [], 0
    for char in rest:
        if char == "<":
            if depth == 0:
                folded.append("<…>")
            depth += 1
        elif char == ">" and depth > 0:
            depth -= 1
        elif depth == 0:
            folded.append(char)
    return "".join(folded)


def callgrind(args, load, out_dir):
    session = Session(args, load, out_dir)
    out_file = os.path.join(out_dir, f"callgrind-{load}.out")
    try:
        session.service.start(["valgrind", "--tool=callgrind", "--instr-atstart=no",
                               f"--callgrind-out-file={out_file}"], ready_timeout=120)
        session.prepare()
        session.drive(max(100, args.requests // 20))  # warm: connections, buffers, caches
        pid = str(session.service.process.pid)
        subprocess.run(["callgrind_control", "--instr=on", pid], check=True,
                       capture_output=True, timeout=120)
        done = session.drive(args.requests)
        subprocess.run(["callgrind_control", "--dump=load", pid], check=True,
                       capture_output=True, timeout=300)
        subprocess.run(["callgrind_control", "--instr=off", pid], check=True,
                       capture_output=True, timeout=120)
    finally:
        session.close()
    dumps = sorted(p for p in os.listdir(out_dir) if p.startswith(f"callgrind-{load}.out."))
    dump = os.path.join(out_dir, dumps[0]) if dumps else out_file
    total, allocations = read_callgrind(dump)
    unit = "cycle" if load == "cycle" else "request"
    lines = [f"# callgrind, {load}: {done} {unit}s, measured after a warm-up",
             f"instructions: {total} in all, {total / done:.0f} per {unit}",
             f"heap allocations (malloc family): {sum(allocations.values())} in all, "
             f"{sum(allocations.values()) / done:.2f} per {unit}", "",
             f"## allocations per {unit}, by the function that calls the allocator"]
    for caller, count in allocations.most_common(20):
        lines.append(f"{count / done:8.2f}  {fold_name(caller)[:200]}")
    for inclusive in ("no", "yes"):
        annotated = subprocess.run(
            ["callgrind_annotate", f"--inclusive={inclusive}", f"--threshold=99", dump],
            capture_output=True, text=True, timeout=300).stdout
        rows = [short_name(row) for row in annotated.splitlines()
                if re.match(r"\s*[\d,]+ \(", row)]
        lines += ["", f"## top functions, {'inclusive' if inclusive == 'yes' else 'self'}: "
                  f"instructions per {unit}, share"]
        for ir, share, name in rows[:TOP]:
            lines.append(f"{ir / done:9.0f} {share:6.2f}%  {name[:200]}")
        if inclusive == "yes":
            # The service's own steps, out of the sea of Asio and Beast frames.
            own, seen = [], set()
            for ir, share, name in rows:
                called = re.search(r"\(\d[\d,]*x\)$", name)  # a call-tree line
                if name.startswith(("orvane::", "void orvane::")) and not called \
                        and name not in seen:
                    seen.add(name)
                    own.append(f"{ir / done:9.0f} {share:6.2f}%  {name[:200]}")
            lines += ["", f"## the service's own functions, inclusive: instructions per {unit}, "
                      "share"] + own[:TOP]
    return lines


# ---------------------------------------------------------------------------- perf

def perf(args, load, out_dir):
    session = Session(args, load, out_dir)
    data = os.path.join(out_dir, f"perf-{load}.data")
    try:
        session.service.start()
        session.prepare()
        session.drive(max(100, args.requests // 20))
        recorder = subprocess.Popen(["perf", "record", "-e", "cpu-clock", "-F", "1999", "-p",
                                     str(session.service.process.pid), "-o", data],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        began = time.monotonic()
        done = session.drive(args.requests)
        took = time.monotonic() - began
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=120)
    finally:
        session.close()
    unit = "cycle" if load == "cycle" else "request"
    lines = [f"# perf (cpu-clock samples), {load}: {done} {unit}s in {took:.2f} s"]
    for title, sort in (("by binary", "dso"), ("by function", "dso,symbol")):
        report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children",
                                 "--sort", sort, "--percent-limit", "0.5"],
                                capture_output=True, text=True, timeout=300).stdout
        rows = [re.sub(r"\s+", " ", r).strip()[:200] for r in report.splitlines()
                if r.strip() and not r.startswith("#")]
        lines += ["", f"## {title} (share of the service's samples)"] + rows[:TOP]
    return lines


# ---------------------------------------------------------------------------- strace

def syscalls(args, load, out_dir):
    session = Session(args, load, out_dir)
    counts = os.path.join(out_dir, f"syscalls-{load}.strace")
    try:
        session.service.start()
        session.prepare()
        session.drive(max(100, args.requests // 20))
        tracer = subprocess.Popen(["strace", "-f", "-c", "-o", counts, "-p",
                                   str(session.service.process.pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)  # attached to every thread
        done = session.drive(args.requests)
        time.sleep(0.5)
        tracer.send_signal(signal.SIGINT)
        tracer.wait(timeout=120)
    finally:
        session.close()
    unit = "cycle" if load == "cycle" else "request"
    rows = []
    with open(counts) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                calls = int(fields[3])
                errors = int(fields[4]) if len(fields) == 6 else 0
                rows.append((calls, errors, fields[-1]))
    rows.sort(reverse=True)
    total = sum(r[0] for r in rows)
    lines = [f"# system calls (strace -f -c), {load}: {done} {unit}s",
             f"{total / done:.2f} system calls per {unit}", "",
             f"## per {unit}: calls (failed), name"]
    for calls, errors, name in rows[:TOP]:
        failed = f" ({errors / done:.2f} failed)" if errors else ""
        lines.append(f"{calls / done:8.3f}{failed}  {name}")
    return lines


def main():
    parser = bench_parser(__doc__, "profile", "bench/profile")
    parser.add_argument("--tool", choices=["callgrind", "perf", "syscalls", "all"], default="all")
    parser.add_argument("--loads", default="ping-h1,ping-h2,logs-h1,cycle")
    parser.add_argument("--requests", type=int, default=20000,
                        help="requests per load (cycles: a hundredth of it)")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    tools = ["callgrind", "syscalls", "perf"] if args.tool == "all" else [args.tool]
    run = {"callgrind": callgrind, "syscalls": syscalls, "perf": perf}
    for tool in tools:
        for load in args.loads.split(","):
            if load not in LOADS:
                parser.error(f"unknown load {load}; known: {', '.join(LOADS)}")
            log(f"== {tool}, {load}")
            for stale in os.listdir(args.out):
                if stale.startswith(f"{tool}-{load}."):
                    os.unlink(os.path.join(args.out, stale))
            lines = run[tool](args, load, args.out)
            summary = os.path.join(args.out, f"{tool}-{load}.txt")
            with open(summary, "w") as f:
                f.write("\n".join(lines) + "\n")
            log("\n".join(lines[:40]))
            log(f"(all of it in {summary})\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

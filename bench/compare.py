#!/usr/bin/env python3
"""A/B in one sitting: the service built from the work tree (new) beside the
service built at another commit (old), on chosen cases, interleaved.

Run through bench/compare, which builds both. Each round runs the case once
for each build, in the order A B B A A B ... (the old build first in odd
rounds, the new one first in even rounds), so that a drift of the machine's
load over the sitting weighs on both alike. Each run starts a fresh service
and stops it after. Prints each round's figures and its new/old ratio of time
(so below 1 is faster: for loads, old req/s over new req/s), then the median
ratio and the rounds' spread. Writes compare.json and compare.tsv to --out.

Loads go to 127.0.0.1 only; the service needs 127.0.0.1:47890, so run it in
a network namespace of its own, as bench/run.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

from harness.cases import (CORE_CASES, LOAD_CASES, SERVICE_ONLY_LOAD_CASES, fill_ring,
                           service_capture, service_cycle)
from harness.machine import machine_facts
from harness.servers import Service
from harness.tools import log, median, run_h2load

DEFAULT_CASES = "ping-h1-c64,ping-h2-c64x10,ping-h1-c1"


class Build:
    """One build of the service with a temporary directory of its own."""

    def __init__(self, label, executable, tools):
        self.label = label
        self.workdir = tempfile.mkdtemp(prefix=f"orvane-compare-{label}-")
        os.chmod(self.workdir, 0o755)
        self.service = Service(self.workdir, executable, os.path.join(tools, "bench_core"))

    def close(self):
        self.service.stop()
        shutil.rmtree(self.workdir, ignore_errors=True)


def measure(case_name, build, args, tag):
    """One run of a case on a fresh service: (seconds or us a unit of work,
    what to print). Lower is better for every figure returned."""
    service = build.service
    service.start()
    try:
        load = next((c for c in LOAD_CASES + SERVICE_ONLY_LOAD_CASES if c.name == case_name), None)
        if load is not None:
            if load.path == "/logs":
                fill_ring(args.tools, service, os.path.join(build.workdir, "logs.txt"))
            r = run_h2load(load, service, args)
            # A refused case wants a 4xx for every request.
            unexpected = r["not_4xx"] if load.refused else r["failures"]
            if unexpected:
                raise RuntimeError(f"{build.label}: {unexpected} unexpected answers in {case_name}")
            return 1.0 / r["rps"], f"{r['rps']:>10.0f} req/s"
        if case_name in ("capture-lines", "capture-block"):
            r = service_capture(args.tools, service, build.workdir, args.lines,
                                case_name == "capture-block", tag)
            return r["seconds"], f"{r['seconds']:.3f} s"
        r = service_cycle(args.tools, service, args.cycles)
        return r["median_us"], (f"{r['median_us']:.0f} us (start {r['start_median_us']:.0f} + "
                                f"stop {r['stop_median_us']:.0f})")
    finally:
        service.stop()


def compare_case(case_name, builds, args):
    log(f"\n== {case_name}: new/old, {args.rounds} rounds, ABBA")
    old, new = builds
    rounds = []
    for number in range(1, args.rounds + 1):
        order = (old, new) if number % 2 else (new, old)
        figures = {}
        for build in order:
            tag = f"{build.label}{number}{os.getpid()}"
            figures[build.label] = measure(case_name, build, args, tag)
        ratio = figures["new"][0] / figures["old"][0]
        rounds.append({"round": number, "first": order[0].label, "old": figures["old"][0],
                       "new": figures["new"][0], "ratio": ratio})
        log(f"  round {number} ({order[0].label} first)  old {figures['old'][1]}   "
            f"new {figures['new'][1]}   new/old {ratio:.3f}")
    ratios = sorted(r["ratio"] for r in rounds)
    summary = {"median_ratio": median(ratios), "min_ratio": ratios[0],
               "max_ratio": ratios[-1], "rounds": rounds}
    log(f"  median new/old {summary['median_ratio']:.3f}  (rounds from {ratios[0]:.3f} to "
        f"{ratios[-1]:.3f}; below 1: the new build takes less time)")
    return summary


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old", required=True, help="the service built at the other commit")
    parser.add_argument("--old-name", default="", help="what the old build is (a commit)")
    parser.add_argument("--new", default=os.path.join(root, "build/release/orvane-helper-service"))
    parser.add_argument("--tools", default=os.path.join(root, "build/release/bench"))
    parser.add_argument("--out", default=os.path.join(root, "build/bench"))
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--duration", type=int, default=5, help="seconds of each h2load run")
    parser.add_argument("--warmup", type=int, default=1, help="seconds of warm-up before each")
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--cases", default=DEFAULT_CASES,
                        help=f"comma-separated case names (default: {DEFAULT_CASES})")
    args = parser.parse_args()
    if args.rounds < 6:
        parser.error("at least six rounds")
    known = [c.name for c in LOAD_CASES + SERVICE_ONLY_LOAD_CASES] + CORE_CASES
    cases = [c for c in args.cases.split(",") if c]
    for case in cases:
        if case not in known:
            parser.error(f"no case {case}; the cases: {', '.join(known)}")

    os.makedirs(args.out, exist_ok=True)
    facts = machine_facts(args.new)
    log(f"{facts['nproc']} CPUs, Linux {facts['kernel']}, load {facts['loadavg_before']}; "
        f"old: {args.old_name or args.old}, new: {args.new}")
    builds = [Build("old", args.old, args.tools), Build("new", args.new, args.tools)]
    results = {"old": args.old_name or args.old, "new": args.new, "cases": {}}
    try:
        for case in cases:
            results["cases"][case] = compare_case(case, builds, args)
    finally:
        for build in builds:
            build.close()
    facts["loadavg_after"] = open("/proc/loadavg").read().split()[:3]
    results["machine"] = facts
    with open(os.path.join(args.out, "compare.json"), "w") as f:
        json.dump(results, f, indent=1)
    with open(os.path.join(args.out, "compare.tsv"), "w") as f:
        f.write("case\tround\tfirst\told\tnew\tnew_over_old\n")
        for case, summary in results["cases"].items():
            for r in summary["rounds"]:
                f.write(f"{case}\t{r['round']}\t{r['first']}\t{r['old']:.9g}\t{r['new']:.9g}\t"
                        f"{r['ratio']:.4f}\n")
    log("\n| case | median new/old | rounds' range |\n|---|---|---|")
    for case, summary in results["cases"].items():
        log(f"| {case} | {summary['median_ratio']:.3f} | {summary['min_ratio']:.3f} – "
            f"{summary['max_ratio']:.3f} |")
    log(f"results in {args.out}: compare.json, compare.tsv")
    return 0


if __name__ == "__main__":
    sys.exit(main())

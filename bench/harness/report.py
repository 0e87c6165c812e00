"""The results as targets met or missed, and as the Markdown report."""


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
            if "floor_s" in c:
                rows.append(ratio_row(f"stderr capture, {how}: service / the capture's floor "
                                      "(bare_os drain-lines)", c["service_s"] / c["floor_s"], 1.15,
                                      False, f"{c['service_s']:.3f} vs {c['floor_s']:.3f} s"))
    if "cycle" in core:
        c = core["cycle"]
        rows.append(ratio_row("start -> stop: service / spawn-kill-reap time",
                              c["service_us"] / c["bare_us"], 1.2, False,
                              f"{c['service_us']:.0f} vs {c['bare_us']:.0f} us"))
    idle = results.get("idle_connections")
    if idle:
        for protocol, peer, what in (("h1", "nginx", "HTTP/1.1 keep-alive"),
                                     ("h2", "h2o", "HTTP/2 session")):
            service, other = idle[protocol]["service"]["bytes"], idle[protocol][peer]["bytes"]
            rows.append(ratio_row(f"memory per idle connection, {what}: service / {peer}",
                                  service / max(other, 1.0), 1.0, False,
                                  f"{service:.0f} vs {other:.0f} bytes"))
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
                if "floor_s" in c:
                    out.append(f"| {name}, the capture's floor: those reads, lines cut, checked as "
                               f"UTF-8 and the last 100 kept in a ring under a lock | "
                               f"{c['service_s']:.3f} s | {c['floor_s']:.3f} s | "
                               f"{c['service_s'] / c['floor_s']:.2f}x |")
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
    if results.get("idle_connections"):
        held = results["idle_connections"]
        out.append("")
        out.append(f"| memory per idle connection ({held['connections']} held, each answered "
                   "once; RSS growth / connections, bytes: median (lowest-highest round)) "
                   "| service | nginx (master + workers) | h2o |")
        out.append("|---|---:|---:|---:|")
        for protocol, what in (("h1", "HTTP/1.1 keep-alive"), ("h2", "HTTP/2 session")):
            cells = [f"{held[protocol][s]['bytes']:.0f} "
                     f"({min(held[protocol][s]['rounds_bytes']):.0f}-"
                     f"{max(held[protocol][s]['rounds_bytes']):.0f})"
                     for s in ("service", "nginx", "h2o")]
            out.append(f"| {what} | " + " | ".join(cells) + " |")
    if results.get("idle"):
        idle = results["idle"]
        seconds = idle["service"]["seconds"]
        out.append("")
        out.append(f"| idle for {seconds} s after the loads | service | nginx (master + workers) "
                   "| h2o |")
        out.append("|---|---:|---:|---:|")
        out.append("| context switches, every thread | " + " | ".join(
            str(idle[s]["context_switches"]) for s in ("service", "nginx", "h2o")) + " |")
        out.append("| threads (processes) | " + " | ".join(
            f"{idle[s]['threads']} ({idle[s]['processes']})" for s in ("service", "nginx", "h2o"))
            + " |")
    out.append("")
    out.append("| target | figures | ratio | goal | met |")
    out.append("|---|---|---:|---|---|")
    for t in results["targets"]:
        out.append(f"| {t['target']} | {t['text']} | {t['ratio']:.2f} | {t['goal']} | "
                   f"{'met' if t['met'] else 'MISSED'} |")
    return "\n".join(out) + "\n"


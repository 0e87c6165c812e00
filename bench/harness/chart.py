"""The chart of a run, chart.png: five panels drawn by gnuplot from the figures
the run records. Requests per second and mean latency per load case and
server, and the core cases as service time over bare-system time (and the
captures over their floor), each a bar at the median of the rounds with a
whisker from the lowest round to the highest; each server's memory after
each case (one reading a case, so the whisker spans idle to peak RSS
instead); and memory per idle connection."""
import os
import shutil
import statistics
import subprocess

from harness.tools import log

SERVERS = (("service", "orvane-helper-service", "#1f77b4"), ("nginx", "nginx", "#2ca02c"),
           ("h2o", "h2o", "#ff7f0e"))


def spread(values):
    """Median, lowest and highest of one figure's rounds."""
    return statistics.median(values), min(values), max(values)


def load_rows(results, figure):
    """(case, [(median, low, high) per server]) for a figure of the h2load
    rounds: "rps", or "latency_us" from each round's mean latency."""
    rounds = {}
    for r in results["rounds"]:
        value = r["rps"] if figure == "rps" else r["latency_s"] * 1e6
        rounds.setdefault((r["case"], r["server"]), []).append(value)
    return [(case, [spread(rounds[(case, server)]) for server, _, _ in SERVERS])
            for case in results["load"]]


def core_rows(results):
    """(case, (median, low, high)) of service time / bare-system time, round by
    round: each round runs the two back to back."""
    core = results["core"]
    rows = []
    for name in ("capture-lines", "capture-block"):
        if name in core:
            c = core[name]
            rows.append((name, spread([s["seconds"] / b["seconds"]
                                       for s, b in zip(c["service_runs"], c["bare_runs"])])))
            if "floor_runs" in c:
                # One word: gnuplot splits a row's label at spaces.
                rows.append((f"{name}/floor", spread([s["seconds"] / f for s, f in
                                                         zip(c["service_runs"], c["floor_runs"])])))
    if "cycle" in core:
        c = core["cycle"]
        rows.append(("cycle", spread([s["median_us"] / b["median_us"]
                                      for s, b in zip(c["service_rounds"], c["bare_rounds"])])))
    return rows


def memory_rows(results):
    """(case, [(idle, idle, peak) MiB per server]) after each case."""
    return [(case, [(m[server]["idle_kib"] / 1024, m[server]["idle_kib"] / 1024,
                     m[server]["peak_kib"] / 1024) for server, _, _ in SERVERS])
            for case, m in results["memory"].items()]


def idle_connection_rows(results):
    """(protocol, [(median, low, high) KiB per server]) of memory per idle
    connection."""
    held = results.get("idle_connections")
    if not held:
        return []
    return [(protocol, [spread([v / 1024 for v in held[protocol][server]["rounds_bytes"]])
                        for server, _, _ in SERVERS]) for protocol in ("h1", "h2")]


def write_rows(path, rows):
    with open(path, "w") as f:
        for case, cells in rows:
            triples = cells if isinstance(cells, list) else [cells]
            f.write(case + " " + " ".join(f"{v:.6g}" for t in triples for v in t) + "\n")


def server_plot(data):
    """The plot command of a panel with one bar and whisker per server."""
    parts = []
    for i, (_, title, colour) in enumerate(SERVERS):
        columns = f"{2 + 3 * i}:{3 + 3 * i}:{4 + 3 * i}"
        source = f"'{data}'" if i == 0 else "''"
        tic = ":xtic(1)" if i == 0 else ""
        parts.append(f"{source} using {columns}{tic} title '{title}' lc rgb '{colour}'")
    return "plot " + ", \\\n     ".join(parts) + "\n"


def panel_plot(data, rows):
    """A panel's plot command, or an empty panel for a case not run."""
    if rows:
        return server_plot(data)
    return ("set label 1 'not run' at graph 0.5, graph 0.5 center\n"
            "plot [0:1] [1:10] 100 notitle\nunset label 1\n")


def draw_chart(results, out_dir):
    files = {name: os.path.join(out_dir, f"chart-{name}.dat")
             for name in ("rps", "latency", "core", "memory", "idle")}
    rps = load_rows(results, "rps")
    write_rows(files["rps"], rps)
    write_rows(files["latency"], load_rows(results, "latency_us"))
    core = core_rows(results)
    write_rows(files["core"], core)
    memory = memory_rows(results)
    write_rows(files["memory"], memory)
    idle = idle_connection_rows(results)
    write_rows(files["idle"], idle)

    rounds = results["settings"]["rounds"]
    script = os.path.join(out_dir, "chart.gp")
    png = os.path.join(out_dir, "chart.png")
    with open(script, "w") as f:
        f.write(f"""set terminal pngcairo size 1400,1440 font ",10" noenhanced
set output '{png}'
set multiplot layout 3,2 title "{rounds} interleaved rounds, h2load, {results['machine']['nproc']} CPUs: bar at the median round, whisker from the lowest to the highest"
set style data histograms
set style histogram errorbars gap 1 lw 1
set style fill solid 0.85 border -1
set boxwidth 0.9
set grid ytics
set yrange [0:*]
set xtics rotate by -20 scale 0
# Room above the bars for the key.
set offsets 0, 0, graph 0.12, 0
set key top center horizontal
set title "requests per second"
set format y "%.0f"
{panel_plot(files['rps'], rps)}
set title "mean latency of a request, us (log scale: one connection is far quicker)"
set logscale y
set yrange [10:*]
set offsets 0, 0, 0, 0
unset key
{panel_plot(files['latency'], rps)}
set title "memory after each case, MiB: bar idle RSS, whisker up to the peak so far (one reading)"
unset logscale y
set yrange [0:*]
set offsets 0, 0, graph 0.12, 0
set key top center horizontal
{panel_plot(files['memory'], memory)}
set title "core cases: service / bare system time, same round (1 = as fast; /floor: the capture's floor)"
set format y "%.2f"
set offsets 0, 0, 0, 0
unset key
set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead dt 2
""")
        if core:
            f.write(f"plot '{files['core']}' using 2:3:4:xtic(1) notitle lc rgb '{SERVERS[0][2]}'\n")
        if idle:
            f.write(f"""unset arrow 1
set title "memory per idle connection, KiB (RSS growth over {results['idle_connections']['connections']} held, h1 keep-alive / h2 session)"
set format y "%.1f"
set offsets 0, 0, graph 0.12, 0
set key top center horizontal
{server_plot(files['idle'])}""")
        f.write("unset multiplot\n")
    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        log("gnuplot is missing: no chart")
        return
    subprocess.run([gnuplot, script], check=True, timeout=60)

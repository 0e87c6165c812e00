"""The benchmark's cases as the service meets them: the h2load loads, and one
capture or start/stop run through the service's API. bench.py runs them beside
nginx, h2o and the bare system; compare.py runs them for two builds."""
import os
from dataclasses import dataclass

from harness.tools import read_core_time, run_tool

RING_BYTES_WANTED = 100 * 100 + 99  # 100 entries of 100 bytes, an empty line between two


@dataclass
class LoadCase:
    name: str
    title: str
    path: str
    protocol: str  # "h1" or "h2"
    h2load_args: list
    target: str = ""
    # Every answer is a 403 by design: the request is refused and recorded.
    refused: bool = False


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
# Loads only the service meets, for compare.py: requests it refuses as from a
# web page, each of which passes through the record (its rate limit drops
# nearly all of them and counts them). Other servers would answer them.
SERVICE_ONLY_LOAD_CASES = [
    LoadCase("refused-h1-c64", "ping from a web page (403, recorded), HTTP/1.1, 64 connections",
             "/ping", "h1", ["--h1", "-c", "64", "-m", "1", "-H", "Origin: https://page.example"],
             refused=True),
]
CORE_CASES = ["capture-lines", "capture-block", "cycle"]


def fill_ring(tools, service, logs_copy):
    """Starts the ring core through the service and waits until /logs holds
    its 100 entries; leaves a copy of /logs at `logs_copy`."""
    figures = run_tool([os.path.join(tools, "api_probe"), "fill-ring", service.core_relative,
                        logs_copy], 30)
    if int(figures["bytes"]) != RING_BYTES_WANTED:
        raise RuntimeError(f"/logs holds {figures['bytes']} bytes, not {RING_BYTES_WANTED}")
    return int(figures["bytes"])


def flood_argument(lines, tag, times, block):
    return f"flood:{lines}:{tag}:{times}" + (":block" if block else "")


def service_capture(tools, service, workdir, lines, block, tag):
    """One capture run through the service: seconds from `start` until /logs
    ends with the last line, the core's own writing time, and /logs polls."""
    times = os.path.join(workdir, f"core-{tag}")
    command = [os.path.join(tools, "api_probe"), "capture", service.core_relative, str(lines),
               tag, times] + (["block"] if block else [])
    figures = run_tool(command, 300)
    if figures["intact"] != "1":
        raise RuntimeError("the ring does not hold the last lines in order")
    return {"seconds": float(figures["seconds"]), "core_seconds": read_core_time(times),
            "polls": int(figures["polls"])}


def service_cycle(tools, service, cycles):
    """`cycles` start -> stop pairs through the service: medians and mean in us."""
    figures = run_tool([os.path.join(tools, "api_probe"), "cycle", service.core_relative,
                        str(cycles)], 300)
    return {k: float(v) for k, v in figures.items()}

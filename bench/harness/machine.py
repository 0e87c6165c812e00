"""The facts of the machine and of the programs a run compares."""
import os
import platform
import subprocess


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

"""The servers under load: the service, started as a service manager would,
and nginx and h2o with private configurations, each with the memory its
processes hold."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

from harness.tools import http_post

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts", "lib"))
from notify_socket import NotifySocket  # noqa: E402

SERVICE_PORT = 47890
NGINX_PORT = 47891
NGINX_H2_PORT = 47893  # nginx speaks either HTTP/1.x or cleartext HTTP/2 on one port
H2O_PORT = 47892
READY_TIMEOUT = 15.0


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

    def thread_files(self, name):
        """The text of /proc's file `name` of every thread of the server's
        processes, by (pid, tid); threads gone meanwhile are left out."""
        texts = {}
        for pid in self.pids():
            try:
                tids = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            for tid in tids:
                try:
                    with open(f"/proc/{pid}/task/{tid}/{name}") as f:
                        texts[(pid, tid)] = f.read()
                except OSError:
                    continue
        return texts

    def context_switches(self):
        """Voluntary and involuntary context switches so far of every thread
        of the server's processes, by (pid, tid)."""
        return {thread: sum(int(line.split()[1]) for line in text.splitlines()
                            if line.startswith(("voluntary_ctxt_switches",
                                                "nonvoluntary_ctxt_switches")))
                for thread, text in self.thread_files("status").items()}

    def thread_names(self):
        """The names of the threads of the server's processes, by count."""
        names = {}
        for text in self.thread_files("comm").values():
            names[text.strip()] = names.get(text.strip(), 0) + 1
        return names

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
        notify = NotifySocket(self.workdir)
        env = notify.environment()
        self.stdout = open(os.path.join(self.workdir, "service.out"), "wb")
        self.process = subprocess.Popen(list(wrapper) + [self.executable], cwd=self.dir, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.stdout,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + ready_timeout
        try:
            notify.wait_ready(self.process, ready_timeout)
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

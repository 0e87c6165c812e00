"""The service as a service manager runs it, for the tests of the documentation.

A Workspace is a temporary directory laid out like an installation:

    <root>/svc/     copy of the service executable, the example core my-core
                    and notes.txt (a file that is no program), as in
                    /usr/libexec/orvane-helper-service/
    <root>/alice/   a directory outside it with another my-core, as /home/alice/
    <root>/state/   the service's current directory, as /var/lib/orvane-helper-service

Documented paths are written for the installed layout; expand() turns them
into the workspace's. Service starts the executable with NOTIFY_SOCKET set,
waits for READY=1 and for the port, and on stop ends the service and every
core it left (they share its process group).
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts", "lib"))
from notify_socket import NotifySocket  # noqa: E402

ADDRESS = ("127.0.0.1", 47890)
INSTALLED_SERVICE_DIR = "/usr/libexec/orvane-helper-service"
INSTALLED_OUTSIDE_DIR = "/home/alice"

# The example core of the documentation, the one the README's quick start
# puts beside the service: two lines on standard error, the second its ready
# line, which repeats its argument (a client's nonce), then it stays up until
# it is stopped.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                       "docs", "examples", "my-core"), encoding="utf-8") as _f:
    MY_CORE = _f.read()
READY_LINE = "my-core: ready"


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self):
        return max(0.0, self.end - time.monotonic())

    def passed(self):
        return time.monotonic() >= self.end


def wait_until(predicate, seconds, what):
    """Polls predicate until it holds; raises TimeoutError naming what."""
    deadline = Deadline(seconds)
    while True:
        if predicate():
            return
        if deadline.passed():
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(0.02)


class Workspace:
    def __init__(self, executable):
        self.root = tempfile.mkdtemp(prefix="orvane-docs-")
        self.service_dir = os.path.join(self.root, "svc")
        self.outside_dir = os.path.join(self.root, "alice")
        self.state_dir = os.path.join(self.root, "state")
        for d in (self.service_dir, self.outside_dir, self.state_dir):
            os.makedirs(d)
        self.executable = os.path.join(self.service_dir, "orvane-helper-service")
        shutil.copy2(executable, self.executable)
        for d in (self.service_dir, self.outside_dir):
            write_file(os.path.join(d, "my-core"), MY_CORE, 0o755)
        write_file(os.path.join(self.service_dir, "notes.txt"), "not a program\n", 0o644)

    def expand(self, text):
        """A documented text with the installed paths replaced by the workspace's."""
        return text.replace(INSTALLED_SERVICE_DIR, self.service_dir).replace(
            INSTALLED_OUTSIDE_DIR, self.outside_dir)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def write_file(path, text, mode):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, mode)


def port_accepts():
    try:
        with socket.create_connection(ADDRESS, timeout=0.5):
            return True
    except OSError:
        return False


class Service:
    """One run of the service from a workspace."""

    def __init__(self, workspace):
        self.workspace = workspace
        self.notify = NotifySocket(workspace.root)
        env = self.notify.environment()
        self.log = open(os.path.join(workspace.root, "service.log"), "ab")
        # Its own process group, so that the cores it leaves are ended with it.
        self.process = subprocess.Popen(
            [workspace.executable], cwd=workspace.state_dir, env=env,
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
            start_new_session=True)
        try:
            self.notify.wait_ready(self.process, 10)
            wait_until(port_accepts, 5, "the service's port")
        except Exception:
            self.stop()
            raise

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.notify.close()
        self.log.close()
        wait_until(lambda: not port_accepts(), 5, "the port to be free")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

"""The notification socket of a notify-type service, as a service manager
gives it: a datagram socket named to the service by NOTIFY_SOCKET, on which
the service reports READY=1 once it runs. The one stand-in that
scripts/service-manager, the documentation tests and the benchmark share.
Used from one thread."""
import os
import socket
import time


class NotifySocket:
    def __init__(self, folder):
        """Binds the socket as FOLDER/notify (a stale one is replaced)."""
        self.path = os.path.join(folder, "notify")
        if os.path.exists(self.path):
            os.unlink(self.path)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)

    def environment(self):
        """The process environment with NOTIFY_SOCKET naming this socket."""
        return dict(os.environ, NOTIFY_SOCKET=self.path)

    def receive(self, timeout):
        """The fields of one notification (READY=1 gives {"READY": "1"}), or
        None if none came within `timeout` seconds."""
        self.socket.settimeout(timeout)
        try:
            message = self.socket.recv(4096).decode("utf-8", "replace")
        except (socket.timeout, InterruptedError):
            return None
        return dict(line.split("=", 1) for line in message.splitlines() if "=" in line)

    def wait_ready(self, process, seconds):
        """Waits for READY=1 from `process` (a subprocess.Popen); raises
        RuntimeError if the process ends first or nothing comes in time."""
        end = time.monotonic() + seconds
        while True:
            if process.poll() is not None:
                raise RuntimeError(f"the service ended with status {process.returncode} "
                                   "before it reported READY=1")
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError("the service never reported READY=1")
            fields = self.receive(min(0.2, left))
            if fields is not None and fields.get("READY") == "1":
                return

    def close(self):
        self.socket.close()

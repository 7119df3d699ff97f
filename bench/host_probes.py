"""What the host benchmarks share: a private Xvfb, and what they look at from outside (port 3000, a polled
condition, a process's peak RSS)."""

import os
import socket
import subprocess
import time


def port_open():
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", 3000)) == 0


def wait_for(condition, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.005)
    return False


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def start_xvfb():
    """A private Xvfb on a display it picks itself; gives the process and the display's name."""
    ready_read, ready_write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(ready_write), "-screen", "0", "1920x1080x24", "-nolisten",
                             "tcp"], pass_fds=[ready_write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(ready_write)
    with os.fdopen(ready_read) as ready:
        return xvfb, ":" + ready.readline().strip()

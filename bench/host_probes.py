"""What the host benchmarks look at from outside: port 3000, a polled condition, a process's peak RSS."""

import socket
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

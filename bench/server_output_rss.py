#!/usr/bin/env python3
"""Server-output benchmark: the host's peak RSS (VmHWM of arvelle once the page is served) with a stand-in
"node" that writes 1.6 GB to its standard output before it runs the real server, against one that only runs
the server. The difference is what the server's output costs the host (goal: within 16 MiB). Runs in
alternating pairs under one Xvfb.

It binds 127.0.0.1:3000, so run it in a network namespace of its own:
  unshare -n bash -c 'ip link set lo up && bench/server_output_rss.py build'
Usage: bench/server_output_rss.py [build-dir] [runs]
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from host_probes import peak_rss_mib, port_open, start_xvfb, wait_for

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
flood_bytes = 1_600_000_000


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as listed:
            found += [int(child) for child in listed.read().split()]
    return found


def make_bundle(scratch, name, before_server):
    bundle = os.path.join(scratch, name)
    os.makedirs(os.path.join(bundle, "desktop-server"))
    shutil.copy(os.path.join(build, "arvelle"), bundle)
    shutil.copy(os.path.join(build, "desktop-server", "server.js"), os.path.join(bundle, "desktop-server"))
    node = os.path.join(bundle, "node")
    with open(node, "w") as script:
        script.write(f"#!/bin/sh\n{before_server}exec '{os.path.realpath(os.path.join(build, 'node'))}' \"$@\"\n")
    os.chmod(node, 0o755)
    return os.path.join(bundle, "arvelle")


def measure(exe, env):
    host = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    servers = []
    try:
        if not wait_for(port_open, 120):
            raise RuntimeError(f"{exe}: the server never listened")
        servers = [pid for pid in children(host.pid)
                   if b"server.js" in open(f"/proc/{pid}/cmdline", "rb").read()]
        time.sleep(1.0)  # the page loads
        return peak_rss_mib(host.pid)
    finally:
        host.send_signal(signal.SIGKILL)
        host.wait()
        for pid in servers:
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: not port_open(), 10)


def main():
    if port_open():
        sys.exit("127.0.0.1:3000 is taken; run this in a network namespace of its own")
    scratch = tempfile.mkdtemp(prefix="arvelle-output-rss-")
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=os.path.join(scratch, "data"))
    env.pop("WAYLAND_DISPLAY", None)
    try:
        programs = {"flood": make_bundle(scratch, "flood", f"head -c {flood_bytes} /dev/zero\n"),
                    "quiet": make_bundle(scratch, "quiet", "")}
        results = {name: [] for name in programs}
        for _ in range(runs):
            for name, exe in programs.items():
                results[name].append(measure(exe, env))
        for name, samples in results.items():
            print(f"{name}: host peak RSS median {statistics.median(samples):.1f} MiB "
                  f"(min {min(samples):.1f}, max {max(samples):.1f})")
        difference = statistics.median(results["flood"]) - statistics.median(results["quiet"])
        print(f"peak RSS difference flood - quiet: {difference:+.1f} MiB (goal: within 16 MiB)")
    finally:
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

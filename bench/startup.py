#!/usr/bin/env python3
"""Start-up benchmark: process start to the page's load, and peak RSS of the UI process, for the host and for a
bare GTK + WebKit program on the same page, run in alternating pairs under one Xvfb.

Both load a page from a server that is already listening, so the figures compare what each program adds.
Usage: bench/startup.py [build-dir] [runs]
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
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
here = os.path.dirname(os.path.abspath(__file__))


def measure(argv, env, log):
    before = open(log).read().count("\n")
    start_ms = time.time() * 1000
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for(lambda: open(log).read().count("\n") > before, 60):
            raise RuntimeError(f"{argv[0]} never loaded the page")
        loaded_ms = int(open(log).read().split()[-1])
        time.sleep(1.0)  # let the UI process settle before reading its peak
        return loaded_ms - start_ms, peak_rss_mib(process.pid)
    finally:
        process.send_signal(signal.SIGKILL)
        process.wait()


def main():
    if port_open():
        sys.exit("127.0.0.1:3000 is taken; end that server first")
    scratch = tempfile.mkdtemp(prefix="arvelle-startup-")
    xvfb, display = start_xvfb()
    log = os.path.join(scratch, "loaded.log")
    open(log, "w").close()
    env = dict(os.environ, DISPLAY=display, LOADED_LOG=log, XDG_DATA_HOME=os.path.join(scratch, "data"))
    env.pop("WAYLAND_DISPLAY", None)
    server = subprocess.Popen(["node", os.path.join(here, "startup_server.js")], env=env)
    try:
        wait_for(port_open, 10)
        # The host's bundle: its own server would find the port taken and leave; the page comes from ours.
        bundle = os.path.join(scratch, "bundle")
        os.makedirs(os.path.join(bundle, "desktop-server"))
        shutil.copy(os.path.join(build, "arvelle"), bundle)
        shutil.copy(os.path.join(build, "desktop-server", "server.js"), os.path.join(bundle, "desktop-server"))
        os.symlink(shutil.which("node"), os.path.join(bundle, "node"))
        programs = {"host": [os.path.join(bundle, "arvelle")],
                    "bare": [os.path.join(build, "bench", "bare_webview"), "http://127.0.0.1:3000/"]}
        measure(programs["bare"], env, log)  # warm the caches once, unrecorded
        results = {name: [] for name in programs}
        for _ in range(runs):
            for name, argv in programs.items():
                results[name].append(measure(argv, env, log))
        ratios = [h[0] / b[0] for h, b in zip(results["host"], results["bare"])]
        for name, samples in results.items():
            times = [t for t, _ in samples]
            rss = [r for _, r in samples]
            print(f"{name}: start to load median {statistics.median(times):.0f} ms "
                  f"(min {min(times):.0f}, max {max(times):.0f}); peak RSS median {statistics.median(rss):.1f} MiB")
        host_rss = statistics.median(r for _, r in results["host"])
        bare_rss = statistics.median(r for _, r in results["bare"])
        print(f"time ratio host/bare, median of pairs: {statistics.median(ratios):.3f}")
        print(f"peak RSS difference host - bare: {host_rss - bare_rss:+.1f} MiB")
    finally:
        server.kill()
        xvfb.kill()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Command-bridge benchmark in a real window: the round trip of a plain call from the page, and what the page's
costliest messages cost the host (their round trip, and the host's peak RSS above a run without them).

The page is the server's, http://127.0.0.1:3000/, as in the app. Give one or more host binaries to compare
them (say, a build from before a change and one from after); each is run in alternating order.
Needs 127.0.0.1:3000 for itself: run it in a private network namespace, for instance
    unshare -n sh -c 'ip link set lo up && bench/bridge_round_trip.py build/arvelle'
Usage: bench/bridge_round_trip.py <arvelle binary>... [--runs N]
"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from host_probes import peak_rss_mib, port_open, start_xvfb, wait_for

PAGE = r"""<!doctype html><html><body><script>
const invoke = window.__bridge.invoke;
async function timed(command, args) {
    const start = performance.now();
    let answer;
    try { answer = { value: await invoke(command, args) }; } catch (error) { answer = { error: String(error) }; }
    return { ms: performance.now() - start, answer };
}
function deeplyNested() {
    // About 7 MB of arrays nested 30,000 deep.
    let value = [];
    for (let level = 0; level < 30000; level++) value = [value];
    const filler = [];
    while (filler.length < 3400000) filler.push(1);
    return { a: value, filler };
}
async function run(mode) {
    const results = {};
    if (mode === 'plain') {
        for (let i = 0; i < 200; i++) await timed('plugin:app|version');
        // The page's clock is coarse: time batches, not single calls.
        const batches = [];
        for (let batch = 0; batch < 20; batch++) {
            const start = performance.now();
            for (let i = 0; i < 200; i++) await invoke('plugin:app|version').catch(() => {});
            batches.push((performance.now() - start) / 200);
        }
        batches.sort((a, b) => a - b);
        results.plain_median_ms = batches[10];
    } else {
        let wide = [];
        for (let i = 0; i < 2700000; i++) wide.push([]);
        const costly = {
            deep: ['plugin:app|version', deeplyNested()],
            wide: ['plugin:app|version', { wide }],
            oversized: ['plugin:app|version', { text: 'x'.repeat((8 << 20) - 64) }],
        };
        for (const [name, [command, args]] of Object.entries(costly)) {
            results[name] = await timed(command, args);
            results[name].answer = JSON.stringify(results[name].answer).slice(0, 120);
        }
        wide = null;
        results.after = await timed('plugin:app|version');
    }
    await fetch('/report', { method: 'POST', body: JSON.stringify(results) });
}
run(new URLSearchParams(location.search).get('mode') || 'plain');
</script></body></html>"""

SERVER = r"""
const http = require('http');
const fs = require('fs');
const page = fs.readFileSync(process.env.BENCH_PAGE, 'utf8');
http.createServer((request, response) => {
    if (request.method === 'POST') {
        let body = '';
        request.on('data', (chunk) => { body += chunk; });
        request.on('end', () => { fs.writeFileSync(process.env.BENCH_REPORT, body); response.end('ok'); });
        return;
    }
    if (request.url === '/') {
        response.writeHead(302, { Location: '/?mode=' + process.env.BENCH_MODE });
        response.end();
        return;
    }
    response.setHeader('Content-Type', 'text/html');
    response.end(page);
}).listen(3000, '127.0.0.1');
"""


def measure(binary, mode, scratch, env):
    """Runs the host until its page has reported; gives the report and the host's peak RSS."""
    report = os.path.join(scratch, "report.json")
    if os.path.exists(report):
        os.remove(report)
    run_env = dict(env, BENCH_MODE=mode, BENCH_REPORT=report)
    server = subprocess.Popen(["node", os.path.join(scratch, "server.js")], env=run_env)
    host = None
    try:
        if not wait_for(port_open, 10):
            raise RuntimeError("the benchmark's server did not listen")
        bundle = os.path.join(scratch, "bundle")
        shutil.rmtree(bundle, ignore_errors=True)
        os.makedirs(os.path.join(bundle, "desktop-server"))
        shutil.copy(binary, os.path.join(bundle, "arvelle"))
        # The host's own server finds the port taken and ends; the page comes from the benchmark's server.
        with open(os.path.join(bundle, "desktop-server", "server.js"), "w") as script:
            script.write("process.exit(0);\n")
        os.symlink(shutil.which("node"), os.path.join(bundle, "node"))
        host = subprocess.Popen([os.path.join(bundle, "arvelle")], env=run_env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(report) and os.path.getsize(report) > 0, 120):
            raise RuntimeError(f"{binary}: the page never reported")
        time.sleep(0.2)
        return json.load(open(report)), peak_rss_mib(host.pid)
    finally:
        if host:
            host.send_signal(signal.SIGKILL)
            host.wait()
        server.kill()
        server.wait()


def main():
    args = sys.argv[1:]
    runs = 3
    if "--runs" in args:
        at = args.index("--runs")
        runs = int(args[at + 1])
        del args[at:at + 2]
    binaries = [os.path.abspath(binary) for binary in args]
    if not binaries:
        sys.exit(__doc__)
    if port_open():
        sys.exit("127.0.0.1:3000 is taken; run this in a private network namespace")
    scratch = tempfile.mkdtemp(prefix="arvelle-bridge-bench-")
    xvfb, display = start_xvfb()
    try:
        page = os.path.join(scratch, "page.html")
        open(page, "w").write(PAGE)
        open(os.path.join(scratch, "server.js"), "w").write(SERVER)
        env = dict(os.environ, DISPLAY=display, BENCH_PAGE=page, XDG_DATA_HOME=os.path.join(scratch, "data"))
        env.pop("WAYLAND_DISPLAY", None)
        results = {binary: {"plain": [], "costly": []} for binary in binaries}
        for _ in range(runs):
            for binary in binaries:
                results[binary]["plain"].append(measure(binary, "plain", scratch, env))
                results[binary]["costly"].append(measure(binary, "costly", scratch, env))
        for binary, runs_of in results.items():
            plain = [report["plain_median_ms"] for report, _ in runs_of["plain"]]
            plain_rss = statistics.median(rss for _, rss in runs_of["plain"])
            print(f"{binary}:")
            print(f"  plain call round trip: median of run medians (batches of 200) {statistics.median(plain) * 1000:.0f} us "
                  f"(runs: {', '.join(f'{ms * 1000:.0f}' for ms in plain)}); host peak RSS {plain_rss:.1f} MiB")
            for report, rss in runs_of["costly"]:
                kinds = ", ".join(f"{name} {report[name]['ms']:.0f} ms" for name in ("deep", "wide", "oversized"))
                print(f"  costly messages: {kinds}; next call {report['after']['ms']:.1f} ms; "
                      f"host peak RSS {rss:.1f} MiB ({rss - plain_rss:+.1f})")
            print(f"  answers: " + "; ".join(f"{name}: {runs_of['costly'][0][0][name]['answer']}"
                                             for name in ("deep", "wide", "oversized")))
    finally:
        xvfb.kill()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

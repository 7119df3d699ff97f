#!/usr/bin/env python3
"""Command-bridge benchmark in a real window: the round trip of a plain call from the page, and what the page's
costliest messages cost the host (their round trip, the host's peak RSS, and 60 of them sent at once).

The costly messages come in two groups. "unread": 8 MiB messages that the access check refuses before their
arguments are read (the server's page is remote content). "commands": 8 MiB messages whose command is not a
short string. The second group should cost the host no more than the first: its worst round trip within 1.5x,
the host's peak within +64 MiB, and 60 sent at once finished within 1.5x.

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

MODES = ("plain", "unread", "commands", "burst_unread", "burst_commands")
BURST = 60

PAGE = r"""<!doctype html><html><body><script>
const invoke = window.__bridge.invoke;
const eightMiB = 8 << 20;
async function timed(command, args) {
    const start = performance.now();
    let answer;
    try { answer = { value: await invoke(command, args) }; } catch (error) { answer = { error: String(error) }; }
    return { ms: performance.now() - start, answer: JSON.stringify(answer).slice(0, 120) };
}
function listOf(count, make) {
    const list = [];
    for (let i = 0; i < count; i++) list.push(make());
    return list;
}
function deeplyNested() {
    // About 7 MB of arrays nested 30,000 deep.
    let value = [];
    for (let level = 0; level < 30000; level++) value = [value];
    return { a: value, filler: listOf(3400000, () => 1) };
}
// Each gives [command, args], built only when it is sent.
const unread = {
    deep: () => ['plugin:app|version', deeplyNested()],
    wide: () => ['plugin:app|version', { wide: listOf(2700000, () => []) }],
    text: () => ['plugin:app|version', { text: 'x'.repeat(eightMiB - 256) }],
};
const commands = {
    arrays: () => [listOf(2700000, () => [])],
    objects: () => [listOf(2700000, () => ({}))],
    zeros: () => [listOf(4000000, () => 0)],
    string: () => ['x'.repeat(eightMiB - 256)],
};
async function one_by_one(kinds, results) {
    for (const [name, make] of Object.entries(kinds)) {
        const [command, args] = make();
        results[name] = await timed(command, args);
    }
}
async function at_once(make, results) {
    const [command, args] = make();
    const start = performance.now();
    const answers = await Promise.all(Array.from({ length: %(burst)d },
        () => invoke(command, args).then(() => 'answered', (error) => String(error).slice(0, 120))));
    results.burst = { ms: performance.now() - start, answer: answers[0] };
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
        if (mode === 'unread') await one_by_one(unread, results);
        if (mode === 'commands') await one_by_one(commands, results);
        if (mode === 'burst_unread') await at_once(unread.text, results);
        if (mode === 'burst_commands') await at_once(commands.string, results);
        results.after = await timed('plugin:app|version');
    }
    await fetch('/report', { method: 'POST', body: JSON.stringify(results) });
}
run(new URLSearchParams(location.search).get('mode') || 'plain');
</script></body></html>""" % {"burst": BURST}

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


def worst_ms(report):
    return max(entry["ms"] for name, entry in report.items() if name != "after")


def describe(report):
    return ", ".join(f"{name} {entry['ms']:.0f} ms" for name, entry in report.items())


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
        results = {binary: {mode: [] for mode in MODES} for binary in binaries}
        for _ in range(runs):
            for binary in binaries:
                for mode in MODES:
                    results[binary][mode].append(measure(binary, mode, scratch, env))
        for binary, by_mode in results.items():
            plain = [report["plain_median_ms"] for report, _ in by_mode["plain"]]
            print(f"{binary}:")
            print(f"  plain call round trip: median of run medians (batches of 200) {statistics.median(plain) * 1000:.0f} us "
                  f"(runs: {', '.join(f'{ms * 1000:.0f}' for ms in plain)})")
            peak = {mode: statistics.median(rss for _, rss in by_mode[mode]) for mode in MODES}
            print(f"  host peak RSS, median of runs: " + ", ".join(f"{mode} {peak[mode]:.0f} MiB" for mode in MODES))
            for mode in MODES[1:]:
                for report, rss in by_mode[mode]:
                    print(f"  {mode}: {describe(report)}; host peak {rss:.0f} MiB")
            for mode in MODES[1:]:
                print(f"  {mode} answers: " + "; ".join(f"{name}: {entry['answer']}"
                                                         for name, entry in by_mode[mode][0][0].items()))
            worst = {mode: statistics.median(worst_ms(report) for report, _ in by_mode[mode]) for mode in MODES[1:]}
            print(f"  goal: commands' worst round trip within 1.5x of unread's: "
                  f"{worst['commands']:.0f} / {worst['unread']:.0f} ms = {worst['commands'] / worst['unread']:.2f}x")
            print(f"  goal: commands' host peak within +64 MiB of unread's: "
                  f"{peak['commands'] - peak['unread']:+.0f} MiB one by one, "
                  f"{peak['burst_commands'] - peak['burst_unread']:+.0f} MiB at once")
            print(f"  goal: {BURST} commands at once finished within 1.5x of {BURST} unread: "
                  f"{worst['burst_commands']:.0f} / {worst['burst_unread']:.0f} ms = "
                  f"{worst['burst_commands'] / worst['burst_unread']:.2f}x")
    finally:
        xvfb.kill()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

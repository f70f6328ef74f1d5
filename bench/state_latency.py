#!/usr/bin/env python3
"""How fast the page's once-a-second poll is answered while the launcher downloads at full
speed: /api/state latency (p50, p99) over one kept-alive connection, first with the launcher
idle, then during an install of a 1 GiB client (one large chunked file plus small ones) from
nginx on loopback, or with --files N of a client of N small files (1 to 4 KiB, 100 to a
folder), where the plan and the per-file bookkeeping of the sync weigh most. Goal: p99 under
10 ms. See README.md.
"""

import argparse
import http.client
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench  # noqa: E402  (the nginx fixture and the generated data sets)

GiB = 1 << 30


def start_launcher(b, manifest_url, install_dir):
    env = b.launcher_env(manifest_url, install_dir)
    env["DISPLAY"] = ""
    env.pop("WAYLAND_DISPLAY", None)
    log = open(b.work / "state-latency.log", "wb")
    proc = subprocess.Popen([str(b.launcher), "-no-browser", "-port", "0"], env=env,
                            stdout=subprocess.DEVNULL, stderr=log)
    deadline = time.time() + 20
    while time.time() < deadline:
        m = re.search(rb"launcher UI at http://127\.0\.0\.1:(\d+)/", (b.work / "state-latency.log").read_bytes())
        if m:
            return proc, int(m.group(1))
        time.sleep(0.05)
    proc.kill()
    sys.exit("state_latency: the launcher did not start")


def token_of(port):
    c = http.client.HTTPConnection("127.0.0.1", port)
    c.request("GET", "/")
    page = c.getresponse().read().decode()
    return re.search(r'name="korval-token" content="([0-9a-f]{64})"', page).group(1)


phases = {}  # phase text -> latencies (ms) of the polls that saw it


def sample(conn, token, seconds, until=None):
    """Latencies in ms of back-to-back /api/state requests for `seconds` (or until `until`
    says the run is over), 10 ms apart so the poller does not itself load the machine."""
    out, progress = [], {}
    end = time.time() + seconds
    while time.time() < end:
        t = time.perf_counter()
        conn.request("GET", "/api/state", headers={"X-Korval-Token": token})
        body = conn.getresponse().read()
        out.append((time.perf_counter() - t) * 1000)
        progress = json.loads(body)["progress"]
        phases.setdefault(progress.get("phase", ""), []).append(out[-1])
        if until and until(progress):
            break
        time.sleep(0.01)
    return out, progress


def summary(name, ms):
    ms = sorted(ms)
    p = lambda q: ms[min(len(ms) - 1, int(q * len(ms)))]
    row = {"scenario": name, "requests": len(ms), "p50_ms": round(statistics.median(ms), 2),
           "p99_ms": round(p(0.99), 2), "max_ms": round(ms[-1], 2)}
    print(json.dumps(row))
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(bench.ROOT / "build"))
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "korval-bench"))
    parser.add_argument("--size", type=int, default=1024, help="MiB of the client (default 1024)")
    parser.add_argument("--files", type=int, default=0,
                        help="a client of this many small files instead (100000 for the large manifest)")
    args = parser.parse_args()
    b = bench.Bench(argparse.Namespace(build=args.build, work=args.work, pairs=1))
    if args.files:
        www, manifest = b.small_dataset(args.files)
    else:
        www, manifest = b.dataset(f"state-{args.size}", args.size * bench.MiB)
    install_dir = b.work / "state-client"
    shutil.rmtree(install_dir, ignore_errors=True)
    install_dir.mkdir(parents=True)
    with bench.Nginx(www, b.work) as nginx:
        proc, port = start_launcher(b, nginx.url("/downloads/manifest.json"), install_dir)
        try:
            token = token_of(port)
            conn = http.client.HTTPConnection("127.0.0.1", port)
            idle, idle_progress = sample(conn, token, 3)
            idle_phase = idle_progress.get("phase", "")
            phases.clear()
            post = http.client.HTTPConnection("127.0.0.1", port)
            post.request("POST", "/api/install", body="{}",
                         headers={"X-Korval-Token": token, "Content-Type": "application/json"})
            assert json.loads(post.getresponse().read())["ok"], "install refused"
            started = time.time()
            busy, last = sample(conn, token, 600, until=lambda p: not p.get("active"))
            took = time.time() - started
            rows = [summary("idle", idle), summary("syncing", busy)]
            for phase, ms in phases.items():
                if phase != idle_phase:
                    summary("  " + phase, ms)
            rate = last.get("bytes_total", 0) / took / bench.MiB if took > 0 else 0
            print(json.dumps({"sync_seconds": round(took, 1), "MiB_per_s": round(rate, 1),
                              "files": len(manifest["files"]), "phase": last.get("phase"),
                              "load": os.getloadavg()[0]}))
        finally:
            proc.terminate()
            proc.wait(timeout=30)
    return rows


if __name__ == "__main__":
    main()

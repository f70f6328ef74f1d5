#!/usr/bin/env python3
"""The download speed limit: `korval-launcher -sync -limit-rate L` against build/devrealm on
loopback with no cap of its own, one large file over 29 connections. After a warm-up, the
bytes the launcher has written are read from the download's resume record twice, `--seconds`
apart; their rate is the figure, and the goal is within 5 % of the limit. See README.md.

The server's own count would overstate the rate while the socket buffers of the 29
connections fill: what the kernel holds for the launcher is sent but not yet received.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

from realm import Realm

ROOT = Path(__file__).resolve().parent.parent
MiB = 1 << 20


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def running_ranges(realm, path):
    """How many ranged GETs of path are still running."""
    return sum(1 for r in realm.requests()
               if r.get("method") == "GET" and r.get("path") == path and r.get("status") == 206
               and r.get("sent", 0) < r.get("length", 0))


def written(record):
    """Bytes in place according to the resume record (rewritten every 50 ms while bytes
    arrive): the file's size less what its spans still lack."""
    for _ in range(20):  # it is replaced by a rename, but may be missing for a moment
        try:
            doc = json.loads(record.read_text())
            return doc["size"] - sum(end - start + 1 for start, end in doc["spans"])
        except (OSError, ValueError):
            time.sleep(0.01)
    sys.exit(f"limit_rate: cannot read {record}")


def measure(args, realm, launcher, path, work, limit):
    record = work / "install" / (path.removeprefix("/downloads/") + ".part.spans")
    install, state = work / "install", work / "state"
    for d in (install, state):
        shutil.rmtree(d, ignore_errors=True)
    install.mkdir(parents=True)
    (state / "Korval").mkdir(parents=True)
    (state / "Korval" / "launcher.json").write_text(json.dumps(
        {"manifest_url": realm.base + "/downloads/manifest.json", "install_dir": str(install),
         "realmlist": "127.0.0.1"}))
    realm.clear()
    env = dict(os.environ, LOCALAPPDATA=str(state))
    with open(work / "launcher.log", "wb") as out:
        proc = subprocess.Popen([str(launcher), "-sync", "-limit-rate", str(limit)], env=env,
                                stdout=out, stderr=out)
        try:
            time.sleep(args.warmup)
            s0, t0 = written(record), time.monotonic()
            most = 0
            while time.monotonic() - t0 < args.seconds:
                time.sleep(1)
                most = max(most, running_ranges(realm, path))
            s1, t1 = written(record), time.monotonic()
            if proc.poll() is not None:
                sys.exit("limit_rate: the sync ended inside the measurement: use a larger --size")
        finally:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
    rate = (s1 - s0) / (t1 - t0) / MiB
    return {"limit_mib_s": limit, "measured_mib_s": round(rate, 3),
            "deviation_pct": round((rate / limit - 1) * 100, 2), "connections": most,
            "seconds": round(t1 - t0, 1)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("limits", nargs="*", type=float, default=[2, 8], help="MB/s (default 2 8)")
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "korval-bench-limit"))
    parser.add_argument("--size", default="1G", help="the one file's size (default 1G)")
    parser.add_argument("--warmup", type=float, default=5, help="seconds before measuring (default 5)")
    parser.add_argument("--seconds", type=float, default=30, help="measured stretch (default 30)")
    args = parser.parse_args()

    build, work = Path(args.build).resolve(), Path(args.work).resolve()
    devrealm, launcher = build / "devrealm", build / "korval-launcher"
    client = work / "client"
    work.mkdir(parents=True, exist_ok=True)
    stamp = work / f".client-{args.size}"
    if not stamp.exists():  # generated once, reused by later runs
        shutil.rmtree(client, ignore_errors=True)
        subprocess.run([str(devrealm), "generate", "--out", str(client), "--size", args.size,
                        "--files", "1"], check=True)
        stamp.touch()
    with Realm(devrealm, client, work) as realm:
        with urllib.request.urlopen(realm.base + "/downloads/manifest.json") as r:
            manifest = json.load(r)
        path = "/downloads/" + manifest["files"][0]["path"]
        rows = []
        for limit in args.limits:
            row = measure(args, realm, launcher, path, work, limit)
            log(f"limit_rate: limit {limit} MB/s: {row['measured_mib_s']} MB/s over {row['seconds']} s "
                f"({row['deviation_pct']:+.2f} %), up to {row['connections']} connections")
            rows.append(row)
    print(json.dumps(rows))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Resume under random kills: `korval-launcher -sync` of a generated client served by
build/devrealm at a per-connection cap, killed with SIGKILL at random moments, restarted each
time, then left to finish. Reports the bytes the server sent for the client's files over the
bytes the client needs (1.00: nothing was fetched twice). See README.md.
"""

import argparse
import json
import os
import random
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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "korval-bench-kills"))
    parser.add_argument("--size", default="300M", help="generated client size (default 300M)")
    parser.add_argument("--rate", default="1M", help="per-connection cap (default 1M bytes/s)")
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--min-delay", type=float, default=0.3, help="shortest run before a kill (s)")
    parser.add_argument("--max-delay", type=float, default=1.2, help="longest run before a kill (s)")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    build, work = Path(args.build).resolve(), Path(args.work).resolve()
    devrealm, launcher = build / "devrealm", build / "korval-launcher"
    client, install, state = work / "client", work / "install", work / "state"
    work.mkdir(parents=True, exist_ok=True)
    stamp = work / f".client-{args.size}"
    if not stamp.exists():  # generated once, reused by later runs
        shutil.rmtree(client, ignore_errors=True)
        subprocess.run([str(devrealm), "generate", "--out", str(client), "--size", args.size], check=True)
        stamp.touch()
    shutil.rmtree(install, ignore_errors=True)
    install.mkdir(parents=True)
    shutil.rmtree(state, ignore_errors=True)
    (state / "Korval").mkdir(parents=True)

    rng = random.Random(args.seed)
    with Realm(devrealm, client, work, ["--fault", f"rate={args.rate}"]) as realm:
        manifest_url = realm.base + "/downloads/manifest.json"
        (state / "Korval" / "launcher.json").write_text(json.dumps(
            {"manifest_url": manifest_url, "install_dir": str(install), "realmlist": "127.0.0.1"}))
        env = dict(os.environ, LOCALAPPDATA=str(state))
        with urllib.request.urlopen(manifest_url) as r:
            manifest = json.load(r)
        needed = sum(f["size"] for f in manifest["files"])

        started = time.time()
        kills, finished = 0, False
        with open(work / "launcher.log", "wb") as out:
            while not finished:
                proc = subprocess.Popen([str(launcher), "-sync"], env=env, stdout=out, stderr=out)
                if kills < args.kills:
                    try:
                        proc.wait(timeout=rng.uniform(args.min_delay, args.max_delay))
                    except subprocess.TimeoutExpired:
                        proc.send_signal(signal.SIGKILL)
                        proc.wait()
                        kills += 1
                        continue
                status = proc.wait()
                if status != 0:
                    sys.exit(f"resume_kills: the sync failed with status {status}; see {work / 'launcher.log'}")
                finished = True
        elapsed = time.time() - started

        files = {"/downloads/" + f["path"] for f in manifest["files"]}
        fetched = sum(r.get("sent", 0) for r in realm.requests()
                      if r.get("method") == "GET" and r.get("path") in files)

    for f in manifest["files"]:
        if (install / f["path"]).stat().st_size != f["size"]:
            sys.exit(f"resume_kills: {f['path']} has the wrong size after the sync")
    ratio = fetched / needed
    log(f"resume_kills: {kills} kills, {elapsed:.1f} s, fetched {fetched / MiB:.1f} MiB "
        f"for {needed / MiB:.1f} MiB needed")
    print(json.dumps({"kills": kills, "seconds": round(elapsed, 1), "fetched": fetched,
                      "needed": needed, "ratio": round(ratio, 3)}))


if __name__ == "__main__":
    main()

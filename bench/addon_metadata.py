#!/usr/bin/env python3
"""Add-on metadata for a bundle of 200 add-ons, cold (nothing installed, a fresh source each
run), from the test realm on loopback with 50 ms added to every request. The peer fetches
the same TOC files one after another with one curl process (its connection reused). Pairs
alternate launcher and peer; the median ratio launcher/peer is the figure to quote.

    cmake --build build --target devrealm addon_metadata_bench
    python3 bench/addon_metadata.py [--build build] [--pairs 7] [--latency 50] [--count 200]
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import tempfile
import time
import urllib.request

from realm import Realm


def launcher_run(bench, url):
    out = subprocess.run([str(bench), url], check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1])


def peer_run(urls):
    start = time.monotonic()
    argv = ["curl", "-s", "-f"]
    for u in urls:
        argv += [u, "-o", "/dev/null"]
    subprocess.run(argv, check=True)
    return time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--pairs", type=int, default=7)
    ap.add_argument("--latency", type=int, default=50)
    ap.add_argument("--count", type=int, default=200)
    a = ap.parse_args()
    build = pathlib.Path(a.build).resolve()
    with tempfile.TemporaryDirectory(prefix="korval-addon-bench-") as tmp:
        work = pathlib.Path(tmp)
        client = work / "client"
        client.mkdir()
        (client / "Wow.exe").write_text("exe")
        # The sample holds 7 add-ons; fillers make up the rest of the count.
        extra = ["--addons", str(work / "bundle"), "--addons-count", str(a.count - 7),
                 "--latency", str(a.latency)]
        with Realm(build / "devrealm", client, work, extra) as realm:
            url = realm.base + "/addons/manifest.json"
            with urllib.request.urlopen(url) as r:
                files = json.load(r)["files"]
            tocs = [realm.base + "/addons/files/" + urllib.request.quote(f["path"])
                    for f in files if f["path"].endswith(".toc")]
            ratios, ours, theirs = [], [], []
            for _ in range(a.pairs):
                t, n = launcher_run(build / "addon_metadata_bench", url)
                p = peer_run(tocs)
                ours.append(t)
                theirs.append(p)
                ratios.append(t / p)
            print(f"add-ons {len(tocs)} with metadata {n}, latency {a.latency} ms, pairs {a.pairs}")
            print(f"launcher median {statistics.median(ours):.2f} s (range {min(ours):.2f}–{max(ours):.2f})")
            print(f"curl one by one median {statistics.median(theirs):.2f} s")
            print(f"median ratio launcher/peer {statistics.median(ratios):.3f} "
                  f"(range {min(ratios):.3f}–{max(ratios):.3f})")


if __name__ == "__main__":
    main()

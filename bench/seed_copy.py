#!/usr/bin/env python3
"""Seeding one install from the other, against `cp -r --reflink=auto`, on file systems that can
share data between files (btrfs, xfs) and one that cannot (ext4).

    cmake --build build --target seed_copy_bench
    sudo python3 bench/seed_copy.py                  # 2 GiB client, btrfs xfs ext4, 5 pairs
    sudo python3 bench/seed_copy.py --size 512 --fs btrfs --pairs 3

Each file system is a loop-mounted image under --work (needs root, mkfs.btrfs from btrfs-progs
and mkfs.xfs from xfsprogs). The client is a few large archives and many small files, as a real
3.3.5a client is. Pairs alternate launcher and cp into an emptied target; the figure is the
median of launcher time / cp time. seed_copy_bench also reports the time of the walk and the
copies alone (in-process: what seeding costs inside the running launcher, without the tool's
own process start); that ratio is printed beside the other.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MiB = 1 << 20


def run(argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw)


def make_client(root, size_mib):
    """Large archives holding most of the bytes, and 500 small files beside them."""
    (root / "Data" / "enUS").mkdir(parents=True, exist_ok=True)
    (root / "Interface" / "AddOns").mkdir(parents=True, exist_ok=True)
    big = max(size_mib - 50, 1)
    parts = 4
    for i in range(parts):
        with open(root / "Data" / f"common-{i}.MPQ", "wb") as f:
            chunk = os.urandom(MiB)
            for _ in range(big // parts):
                f.write(chunk)
    for i in range(500):
        (root / "Interface" / "AddOns" / f"file-{i:03}.lua").write_bytes(os.urandom(100 * 1024))
    (root / "Wow.exe").write_bytes(os.urandom(7 * MiB))


class Mounted:
    def __init__(self, kind, work, size_mib):
        self.kind, self.work = kind, work
        self.image = work / f"{kind}.img"
        self.mount = work / f"mnt-{kind}"
        self.size = size_mib

    def __enter__(self):
        self.mount.mkdir(parents=True, exist_ok=True)
        with open(self.image, "wb") as f:
            f.truncate((self.size * 3 + 1024) * MiB)
        mkfs = {"btrfs": ["mkfs.btrfs", "-q", "-f"], "xfs": ["mkfs.xfs", "-q", "-f"],
                "ext4": ["mkfs.ext4", "-q", "-F"]}[self.kind]
        run(mkfs + [str(self.image)])
        run(["mount", "-o", "loop", str(self.image), str(self.mount)])
        return self.mount

    def __exit__(self, *exc):
        subprocess.run(["umount", str(self.mount)])
        self.image.unlink(missing_ok=True)


def timed(argv):
    start = time.perf_counter()
    out = run(argv).stdout
    return time.perf_counter() - start, out


def own_seconds(out):
    """The time seed_copy_bench measured around the walk and the copies, without its process start."""
    return float(out.split(" bytes, ")[1].split(" s")[0])


def pairs_on(kind, args, work, tool):
    with Mounted(kind, work, args.size) as mnt:
        source = mnt / "live"
        make_client(source, args.size)
        os.sync()
        rows = []
        for i in range(args.pairs):
            for target in ("dev-a", "dev-b"):
                shutil.rmtree(mnt / target, ignore_errors=True)
            os.sync()
            a, out = timed([str(tool), str(source), str(mnt / "dev-a")])
            own = own_seconds(out)
            os.sync()
            b, _ = timed(["cp", "-r", "--reflink=auto", str(source), str(mnt / "dev-b")])
            rows.append((a, own, b))
            print(f"  {kind} pair {i + 1}: launcher {a:.3f}s (in-process {own:.3f}s)  cp {b:.3f}s  "
                  f"ratio {a / b:.3f} (in-process {own / b:.3f})", file=sys.stderr)
        return {"fs": kind, "pairs": len(rows),
                "median_ratio": statistics.median(a / b for a, _, b in rows),
                "median_own_ratio": statistics.median(own / b for _, own, b in rows),
                "launcher": statistics.median(a for a, _, _ in rows),
                "own": statistics.median(own for _, own, _ in rows),
                "cp": statistics.median(b for _, _, b in rows)}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "korval-bench-seed"))
    parser.add_argument("--size", type=int, default=2048, help="MiB of the client (default 2048)")
    parser.add_argument("--fs", nargs="*", default=["btrfs", "xfs", "ext4"])
    parser.add_argument("--pairs", type=int, default=5)
    args = parser.parse_args()
    tool = Path(args.build) / "bench" / "seed_copy_bench"
    if not tool.exists():
        sys.exit(f"{tool} is missing: cmake --build build --target seed_copy_bench")
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    results = [pairs_on(kind, args, work, tool) for kind in args.fs]
    print("| file system | client | pairs | median ratio launcher/cp | in-process ratio | launcher median "
          "| in-process median | cp median |")
    print("|---|---|---|---|---|---|---|---|")
    for r in results:
        print(f"| {r['fs']} | {args.size} MiB | {r['pairs']} | {r['median_ratio']:.3f} | {r['median_own_ratio']:.3f} "
              f"| {r['launcher']:.3f} s | {r['own']:.3f} s | {r['cp']:.3f} s |")


if __name__ == "__main__":
    main()

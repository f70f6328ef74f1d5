#!/usr/bin/env python3
"""Launcher benchmarks: each scenario times the launcher against a well-known peer in the
same run, alternating launcher and peer (A B A B ...), and reports the median of the
per-pair ratios launcher time / peer time (below 1: the launcher is faster).

Everything runs on loopback against nginx, with data made by build/devrealm. See README.md.
"""

import argparse
import getpass
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MiB = 1 << 20
GiB = 1 << 30


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(argv, **kw):
    subprocess.run(argv, check=True, **kw)


class Nginx:
    """nginx serving `root` on a free loopback port, optionally with a per-connection cap."""

    def __init__(self, root, work, limit_rate=None):
        self.root, self.dir = Path(root), Path(work) / "nginx"
        self.limit_rate = limit_rate
        self.proc = None
        self.port = 0

    def __enter__(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir.mkdir(parents=True)
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        for _ in range(5):  # the chosen port may be taken before nginx binds it
            self.port = free_port()
            conf = self.dir / "nginx.conf"
            conf.write_text(self.config())
            self.proc = subprocess.Popen(
                [binary, "-p", f"{self.dir}/", "-c", str(conf), "-e", str(self.dir / "error.log")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 10
            while time.time() < deadline and self.proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                    return self
                except OSError:
                    time.sleep(0.02)
            self.stop()
        raise RuntimeError("nginx did not start: " + (self.dir / "error.log").read_text(errors="replace"))

    def config(self):
        d = self.dir
        limit = f"    limit_rate {self.limit_rate};\n" if self.limit_rate else ""
        user = "user root;\n" if os.geteuid() == 0 else ""
        return (f"daemon off;\n{user}worker_processes 2;\npid {d}/nginx.pid;\n"
                f"error_log {d}/error.log warn;\nevents {{ worker_connections 4096; }}\n"
                "http {\n  access_log off;\n"
                f"  client_body_temp_path {d}/body;\n  proxy_temp_path {d}/proxy;\n"
                f"  fastcgi_temp_path {d}/fastcgi;\n  uwsgi_temp_path {d}/uwsgi;\n"
                f"  scgi_temp_path {d}/scgi;\n"
                "  types { application/json json; }\n  default_type application/octet-stream;\n"
                "  sendfile on;\n  keepalive_requests 100000;\n"
                f"  server {{\n    listen 127.0.0.1:{self.port};\n    root {self.root};\n"
                f"    max_ranges 1;\n{limit}    location / {{ }}\n  }}\n}}\n")

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __exit__(self, *exc):
        self.stop()


class Wine:
    """The Windows build's launcher under Wine, in a prefix of the benchmark's own, with a
    wineserver kept running for the scenario so no run pays for starting it. Wine gives its
    programs the prefix's own %LOCALAPPDATA% whatever the Unix environment says, so the
    launcher's settings are written there."""

    def __init__(self, build, work):
        self.launcher = build / "korval-launcher.exe"
        if not self.launcher.exists():
            sys.exit(f"bench: {self.launcher} is missing: build it first (make windows)")
        if not shutil.which("wine"):
            sys.exit("bench: wine is not installed (scripts/windows-deps.sh installs it)")
        self.prefix = work / "wine"
        self.local_app_data = self.prefix / "drive_c" / "users" / getpass.getuser() / "AppData" / "Local"
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")

    def argv(self):
        # A full path: peak_rss starts its program without searching PATH.
        return [shutil.which("wine"), str(self.launcher)]

    @staticmethod
    def path(p):
        """A folder as Wine's Z: drive shows the Unix root."""
        return "Z:" + str(p).replace("/", "\\")

    def __enter__(self):
        if not (self.prefix / "system.reg").exists():
            run(["wineboot", "--init"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env)
        return self

    def __exit__(self, *exc):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        self.server.wait()


class Timed:
    """One measured run: wall time, exit status, the child's peak resident set (KiB) and,
    for launcher downloads, the engine time (see placed_by)."""

    def __init__(self, seconds, status, max_rss_kib, engine=None):
        self.seconds, self.status, self.max_rss_kib = seconds, status, max_rss_kib
        self.engine = engine


def placed_by(started_epoch, install_dir, paths):
    """Seconds from the start until the last file was verified and renamed into place: the
    newest inode change time among the synced files (a rename sets it). Unlike the wall time
    it leaves out what the launcher does after the transfer (realm list, Config.wtf, exit)."""
    newest = max(os.stat(install_dir / p).st_ctime_ns for p in paths)
    return newest / 1e9 - started_epoch


def timed(argv, env=None, out=None, peak_rss=None):
    """Runs argv to its end. With peak_rss (the build's peak_rss helper) the peak resident set is
    the program's own: started straight from here it would be at least this interpreter's."""
    started = time.perf_counter()
    with tempfile.NamedTemporaryFile("r") as peak, open(out or os.devnull, "ab") as sink:
        run = [str(peak_rss), peak.name] + argv if peak_rss else argv
        proc = subprocess.Popen(run, env=env, stdout=sink, stderr=sink)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        max_rss = int(peak.read() or 0) if peak_rss else usage.ru_maxrss
    seconds = time.perf_counter() - started
    if proc.returncode != 0:
        tail = Path(out).read_text(errors="replace")[-2000:] if out else ""
        raise RuntimeError(f"{argv[0]} ended with status {proc.returncode}\n{tail}")
    return Timed(seconds, proc.returncode, max_rss)


class Bench:
    def __init__(self, args):
        self.build = Path(args.build).resolve()
        self.work = Path(args.work).resolve()
        self.pairs = args.pairs
        self.devrealm = self.build / "devrealm"
        self.launcher = self.build / "korval-launcher"
        self.peak_rss = self.build / "peak_rss"
        self.wine = Wine(Path(args.windows).resolve(), self.work) if args.windows else None
        for tool in (self.devrealm, self.launcher, self.peak_rss):
            if not tool.exists():
                sys.exit(f"bench: {tool} is missing: build it first (cmake --build {self.build})")
        for tool in ("nginx", "aria2c", "curl", "openssl"):
            if not (shutil.which(tool) or Path("/usr/sbin", tool).exists()):
                sys.exit(f"bench: {tool} is not installed (scripts/deps.sh installs it)")
        self.work.mkdir(parents=True, exist_ok=True)

    # ---- data --------------------------------------------------------------------------

    def dataset(self, name, size, files=0):
        """www/<name>/downloads/{manifest.json, files}: generated once, reused by later runs."""
        www = self.work / "www" / name
        downloads = www / "downloads"
        stamp = www / ".complete"
        if not stamp.exists():
            log(f"bench: generating {name} ({size // MiB} MiB)")
            shutil.rmtree(www, ignore_errors=True)
            argv = [str(self.devrealm), "generate", "--out", str(downloads), "--size", str(size)]
            if files:
                argv += ["--files", str(files)]
            run(argv)
            run([str(self.devrealm), "publish", "--dir", str(downloads),
                 "--out", str(downloads / "manifest.json")])
            stamp.touch()
        manifest = json.loads((downloads / "manifest.json").read_text())
        return www, manifest

    def small_dataset(self, count):
        """www/small-<count>/downloads: `count` files of 1 to 4 KiB (seeded), 100 to a folder,
        published by devrealm; made once and reused."""
        import random
        www = self.work / "www" / f"small-{count}"
        downloads = www / "downloads"
        stamp = www / ".complete"
        if not stamp.exists():
            log(f"bench: generating {count} small files")
            shutil.rmtree(www, ignore_errors=True)
            rng = random.Random(1)
            for i in range(count):
                path = downloads / "Data" / "enUS" / f"d{i // 100:04d}" / f"f{i:05d}.bin"
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(rng.randbytes(rng.randint(1024, 4096)))
            run([str(self.devrealm), "publish", "--dir", str(downloads),
                 "--out", str(downloads / "manifest.json")])
            stamp.touch()
        return www, json.loads((downloads / "manifest.json").read_text())

    # ---- the launcher -------------------------------------------------------------------

    def launcher_env(self, manifest_url, install_dir, connections=None, keep_state=False, windows=False):
        """A fresh LOCALAPPDATA whose Korval/launcher.json points at the local server; with
        keep_state the one of the previous run, with its record of delivered files. For the
        Windows build the folders are named as Wine shows them to it."""
        state = self.wine.local_app_data if windows else self.work / "state"
        host_path = self.wine.path if windows else str
        env = dict(self.wine.env if windows else os.environ, LOCALAPPDATA=host_path(state))
        env.pop("http_proxy", None)
        env.pop("https_proxy", None)
        if keep_state:
            return env
        shutil.rmtree(state / "Korval", ignore_errors=True)
        (state / "Korval").mkdir(parents=True)
        config = {"manifest_url": manifest_url, "install_dir": host_path(install_dir),
                  "realmlist": "127.0.0.1"}
        if connections:
            config["connections"] = connections
        (state / "Korval" / "launcher.json").write_text(json.dumps(config, indent=2))
        return env

    def launcher_sync(self, manifest_url, install_dir, manifest, repair=False, fresh=True, keep_state=False,
                      windows=False):
        if fresh:
            shutil.rmtree(install_dir, ignore_errors=True)
            # The locale folder, where -sync writes the realm list once the files are in place.
            (install_dir / "Data" / "enUS").mkdir(parents=True)
        env = self.launcher_env(manifest_url, install_dir, keep_state=keep_state, windows=windows)
        program = self.wine.argv() if windows else [str(self.launcher)]
        argv = program + ["-sync"] + (["-repair"] if repair else [])
        started = time.time()
        result = timed(argv, env=env, out=self.work / "launcher.log", peak_rss=self.peak_rss)
        if fresh:
            result.engine = placed_by(started, install_dir, [f["path"] for f in manifest["files"]])
        return result

    # ---- pairs ---------------------------------------------------------------------------

    def pairs_of(self, name, launcher_run, peer_run, pairs=None):
        rows = []
        loads = [os.getloadavg()[0]]
        for i in range(pairs or self.pairs):
            os.sync()
            a = launcher_run()
            os.sync()
            b = peer_run()
            rows.append((a, b))
            engine = f" (engine {a.engine:.2f}s)" if a.engine is not None else ""
            log(f"  {name} pair {i + 1}: launcher {a.seconds:.2f}s{engine}  peer {b.seconds:.2f}s  "
                f"ratio {a.seconds / b.seconds:.3f}")
        loads.append(os.getloadavg()[0])
        ratios = [a.seconds / b.seconds for a, b in rows]
        engine = [a.engine / b.seconds for a, b in rows if a.engine is not None]
        return {
            "scenario": name,
            "pairs": len(rows),
            "median_ratio": statistics.median(ratios),
            "min_ratio": min(ratios),
            "max_ratio": max(ratios),
            "launcher_median_s": statistics.median(a.seconds for a, _ in rows),
            "peer_median_s": statistics.median(b.seconds for _, b in rows),
            "engine_median_ratio": statistics.median(engine) if engine else None,
            "launcher_peak_rss_mib": max(a.max_rss_kib for a, _ in rows) / 1024,
            "load": loads,  # 1-minute load average before and after
        }

    def fresh_dir(self, name):
        d = self.work / "out" / name
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir(parents=True)
        return d

    # ---- scenarios -----------------------------------------------------------------------

    def cdn_cap(self, size):
        """(a)+(e): one large file behind a 4 MiB/s per-connection cap; the launcher at its
        default budget (29 connections for one file) vs aria2c -x16 -s16 -k8M."""
        www, manifest = self.dataset(f"single-{size // MiB}M", size, files=1)
        path = manifest["files"][0]["path"]
        with Nginx(www, self.work, limit_rate="4m") as server:
            url = server.url("/downloads/manifest.json")
            install = self.work / "out" / "launcher"

            def peer():
                out = self.fresh_dir("aria2c")
                return timed(["aria2c", "-q", "-x16", "-s16", "-k8M", "--allow-overwrite=true",
                              "-d", str(out), "-o", path, server.url("/downloads/" + path)])

            return self.against_peer_or_linux("cdn-cap", url, install, manifest, peer)

    def no_cap(self, size):
        """(b): 1 GiB over loopback, no cap: launcher download + verify vs curl -o, then
        openssl dgst -sha256."""
        www, manifest = self.dataset(f"single-{size // MiB}M", size, files=1)
        path = manifest["files"][0]["path"]
        with Nginx(www, self.work) as server:
            url = server.url("/downloads/manifest.json")
            install = self.work / "out" / "launcher"

            def peer():
                out = self.fresh_dir("curl") / "file.bin"
                started = time.perf_counter()
                run(["curl", "-sS", "--fail", "-o", str(out), server.url("/downloads/" + path)])
                run(["openssl", "dgst", "-sha256", str(out)], stdout=subprocess.DEVNULL)
                return Timed(time.perf_counter() - started, 0, 0)

            return self.against_peer_or_linux("no-cap", url, install, manifest, peer)

    def against_peer_or_linux(self, name, url, install, manifest, peer):
        """The launcher against the scenario's peer, or with --windows the Windows build under
        Wine against the Linux build."""
        if not self.wine:
            return self.pairs_of(name, lambda: self.launcher_sync(url, install, manifest), peer)
        with self.wine:
            return self.pairs_of(name + " windows/linux",
                                 lambda: self.launcher_sync(url, install, manifest, windows=True),
                                 lambda: self.launcher_sync(url, install, manifest))

    def many_files(self, count):
        """(c): a full sync of `count` files of 1 MiB vs aria2c -j16."""
        www, manifest = self.dataset(f"flat-{count}", count * MiB, files=count)
        return self.files_against_aria2c("many-files", www, manifest)

    def small_files(self, count):
        """A full sync of `count` files of 1 to 4 KiB in folders of 100 vs aria2c -j16."""
        www, manifest = self.small_dataset(count)
        return self.files_against_aria2c("small-files", www, manifest)

    def small_files_again(self, count):
        """A second -sync over `count` small files already in place, the record of delivered
        files from the install beside them (the install itself is not measured), vs
        `find -type f -exec sha256sum {} +`: the same files read and hashed (on one core),
        without the manifest and the record the launcher also reads."""
        www, manifest = self.small_dataset(count)
        with Nginx(www, self.work) as server:
            url = server.url("/downloads/manifest.json")
            install = self.work / "out" / "again"
            log(f"bench: installing {count} files for small-files-again")
            self.launcher_sync(url, install, manifest)
            launcher = lambda: self.launcher_sync(url, install, manifest, fresh=False, keep_state=True)
            peer = lambda: timed(["find", str(install), "-type", "f", "-exec", "sha256sum", "{}", "+"])
            return self.pairs_of("small-files-again", launcher, peer)

    def files_against_aria2c(self, name, www, manifest):
        with Nginx(www, self.work) as server:
            url = server.url("/downloads/manifest.json")
            install = self.work / "out" / "launcher"
            listing = self.work / "aria2c-input.txt"
            listing.write_text("".join(f"{server.url('/downloads/' + f['path'])}\n  out={f['path']}\n"
                                       for f in manifest["files"]))

            def peer():
                out = self.fresh_dir("aria2c")
                return timed(["aria2c", "-q", "-j16", "--allow-overwrite=true", "-d", str(out),
                              "-i", str(listing)])

            return self.pairs_of(name, lambda: self.launcher_sync(url, install, manifest), peer)

    def version(self):
        """The peak resident set of `korval-launcher -version`: what every run costs before it
        does anything (the libraries mapped and relocated at start)."""
        loads = [os.getloadavg()[0]]
        runs = [timed([str(self.launcher), "-version"], peak_rss=self.peak_rss) for _ in range(self.pairs)]
        loads.append(os.getloadavg()[0])
        rss = [r.max_rss_kib / 1024 for r in runs]
        log(f"  version: peak RSS {min(rss):.1f}–{max(rss):.1f} MiB over {len(runs)} runs")
        return {"scenario": "version", "pairs": len(runs), "median_ratio": None, "min_ratio": None,
                "max_ratio": None, "launcher_median_s": statistics.median(r.seconds for r in runs),
                "peer_median_s": None, "engine_median_ratio": None, "launcher_peak_rss_mib": max(rss),
                "load": loads}

    def repair(self, size, files=0, name="repair"):
        """(d), (f): -sync -repair over a complete client (every file hashed, nothing fetched)
        vs one openssl dgst -sha256 over the same files."""
        label = f"client-{size // MiB}M" + (f"-{files}" if files else "")
        www, manifest = self.dataset(label, size, files=files)
        downloads = www / "downloads"
        install = self.work / "out" / f"repair-{label}"
        if not (install / ".complete").exists():
            shutil.rmtree(install, ignore_errors=True)
            shutil.copytree(downloads, install, ignore=shutil.ignore_patterns("manifest.json"))
            # A flat set of files has no locale folder, where -sync writes the realm list.
            (install / "Data" / "enUS").mkdir(parents=True, exist_ok=True)
            (install / ".complete").touch()
        files = [str(install / f["path"]) for f in manifest["files"]]
        with Nginx(www, self.work) as server:
            url = server.url("/downloads/manifest.json")
            launcher = lambda: self.launcher_sync(url, install, manifest, repair=True, fresh=False)
            peer = lambda: timed(["openssl", "dgst", "-sha256"] + files)
            return self.pairs_of(name, launcher, peer)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", nargs="*", default=["all"],
                        help="cdn-cap, no-cap, many-files, repair, repair-cores, small-files, small-files-again, "
                             "version or all (default)")
    parser.add_argument("--build", default=str(ROOT / "build"), help="build directory (default: build)")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "korval-bench"),
                        help="data and scratch folder, kept between runs (default: /tmp/korval-bench)")
    parser.add_argument("--pairs", type=int, default=11, help="launcher/peer pairs per scenario (default 11)")
    parser.add_argument("--cap-size", default="512", help="MiB of the capped download (256 to 1024; default 512)")
    parser.add_argument("--json", help="also write the results to this file")
    parser.add_argument("--windows", metavar="BUILD",
                        help="cdn-cap and no-cap: the Windows build in BUILD (build-windows) under Wine "
                             "against this build, instead of the peer programs")
    args = parser.parse_args()

    bench = Bench(args)
    cap_size = int(args.cap_size) * MiB
    scenarios = {
        "cdn-cap": lambda: bench.cdn_cap(cap_size),
        "no-cap": lambda: bench.no_cap(GiB),
        "many-files": lambda: bench.many_files(200),
        "repair": lambda: bench.repair(2 * GiB),
        "repair-cores": lambda: bench.repair(GiB, files=8, name="repair-cores"),
        "small-files": lambda: bench.small_files(20000),
        "small-files-again": lambda: bench.small_files_again(20000),
        "version": bench.version,
    }
    chosen = list(scenarios) if "all" in args.scenario else args.scenario
    results = []
    for name in chosen:
        if name not in scenarios:
            sys.exit(f"bench: unknown scenario {name!r} (known: {', '.join(scenarios)}, all)")
        log(f"bench: {name}")
        results.append(scenarios[name]())

    print("| scenario | pairs | median ratio launcher/peer (wall) | range | engine ratio | launcher median | peer median | launcher peak RSS | load average |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in results:
        num = lambda v, f="{:.3f}": f.format(v) if v is not None else "–"
        ratio_range = f"{r['min_ratio']:.3f}–{r['max_ratio']:.3f}" if r["min_ratio"] is not None else "–"
        print(f"| {r['scenario']} | {r['pairs']} | {num(r['median_ratio'])} | {ratio_range} "
              f"| {num(r['engine_median_ratio'])} | {r['launcher_median_s']:.2f} s | {num(r['peer_median_s'], '{:.2f} s')} "
              f"| {r['launcher_peak_rss_mib']:.1f} MiB | {r['load'][0]:.1f}–{r['load'][1]:.1f} |")
    if args.json:
        Path(args.json).write_text(json.dumps(results, indent=2) + "\n")


if __name__ == "__main__":
    main()

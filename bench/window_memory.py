#!/usr/bin/env python3
"""Memory of the app window: the launcher with its WebKit processes, against Debian's Chromium
showing the same page, each idle for a while on its own virtual X display.

    python3 bench/window_memory.py [--build build] [--idle 10]

With build/webview_floor_bench (--target webview_floor_bench) it also measures WebKitGTK on
its own: the smallest program with the window's settings, showing the same page and one line.

Sums the resident set (RSS) and the proportional set (PSS, /proc/PID/smaps_rollup) of the
process and every descendant. Prints one table; see bench/README.md for the method.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def memory_kib(pid):
    """(rss, pss) in KiB of one process, from smaps_rollup."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            text = f.read()
    except OSError:
        return 0, 0
    field = lambda name: int(re.search(rf"^{name}:\s+(\d+) kB", text, re.M).group(1))
    return field("Rss"), field("Pss")


def names(pids):
    out = []
    for p in pids:
        try:
            with open(f"/proc/{p}/comm") as f:
                out.append(f.read().strip())
        except OSError:
            pass
    return out


def free_display():
    for n in range(120, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    sys.exit("no free display number")


def wait_for(pred, limit, what):
    end = time.time() + limit
    while time.time() < end:
        value = pred()
        if value:
            return value
        time.sleep(0.1)
    sys.exit(f"timed out waiting for {what}")


def settle_and_sum(proc, idle):
    """Sums the process tree after idle seconds, then stops it."""
    time.sleep(idle)
    pids = descendants(proc.pid)
    rss = pss = 0
    for p in pids:
        r, s = memory_kib(p)
        rss += r
        pss += s
        if os.environ.get("KORVAL_BENCH_DETAIL"):
            print(f"  {names([p])} rss {r / 1024:.1f} MiB pss {s / 1024:.1f} MiB", file=sys.stderr)
    found = names(pids)
    stop(proc)
    return rss / 1024, pss / 1024, found


def start(env, argv):
    return subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_launcher(build, env, work, name, extra, idle=None):
    """Starts the launcher and returns it with its page's address; with idle, measures it once
    its page process is up instead, and returns the measurement."""
    log_path = os.path.join(work, f"{name}.log")
    with open(log_path, "w") as log:
        launcher = subprocess.Popen([os.path.join(build, "korval-launcher"), "-port", "0", *extra], env=env,
                                    stdout=subprocess.DEVNULL, stderr=log)
    read_log = lambda: open(log_path).read()
    url = wait_for(lambda: re.search(r"launcher UI at (http://\S+)", read_log()), 20, "the launcher's address").group(1)
    if idle is None:
        return launcher, url
    # comm is cut at 15 characters: "WebKitWebProces".
    wait_for(lambda: any(c.startswith("WebKitWebProces") for c in names(descendants(launcher.pid))), 20,
             "the web view")
    return settle_and_sum(launcher, idle), url


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--idle", type=float, default=10)
    args = ap.parse_args()

    n = free_display()
    display = f":{n}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="korval-window-bench-")
    try:
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), 10, "Xvfb")
        env = dict(os.environ, DISPLAY=display, LOCALAPPDATA=os.path.join(work, "state"), HOME=work,
                   XDG_DATA_HOME=os.path.join(work, "data"))
        env.pop("WAYLAND_DISPLAY", None)
        os.makedirs(os.path.join(work, "state", "Korval"))

        window, _ = run_launcher(args.build, env, work, "window", [], args.idle)
        # The rest show the page of a launcher that runs without a window of its own.
        server, url = run_launcher(args.build, env, work, "server", ["-no-browser"])
        rows = [("launcher + WebKitGTK", window)]
        floor = os.path.join(args.build, "webview_floor_bench")
        if os.path.exists(floor):
            rows.append(("WebKitGTK alone, its page", settle_and_sum(start(env, [floor, url]), args.idle)))
            rows.append(("WebKitGTK alone, one line", settle_and_sum(start(env, [floor]), args.idle)))
        else:
            print(f"(no {floor}: build it with --target webview_floor_bench for the WebKitGTK rows)", file=sys.stderr)
        # The same page in Chromium, fresh profile, as an app window of its own.
        rows.append(("Chromium (same page)", settle_and_sum(start(env, [
            "chromium", f"--user-data-dir={os.path.join(work, 'chromium')}", "--no-first-run",
            "--no-default-browser-check", "--disable-extensions", "--no-sandbox", f"--app={url}"]), args.idle)))
        stop(server)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"{'':28} {'RSS MiB':>9} {'PSS MiB':>9}  processes")
    for name, (rss, pss, procs) in rows:
        print(f"{name:28} {rss:9.1f} {pss:9.1f}  {len(procs)}: {' '.join(sorted(set(procs)))}")
    window = rows[0][1]
    goal = 150
    print(f"goal: launcher with its window at most {goal} MiB summed (PSS): "
          f"{'met' if window[1] <= goal else 'NOT met'}")


if __name__ == "__main__":
    main()

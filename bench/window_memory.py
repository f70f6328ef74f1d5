#!/usr/bin/env python3
"""Memory of the app window: the launcher with its WebKit processes, against Debian's Chromium
showing the same page, each idle for a while on its own virtual X display.

    python3 bench/window_memory.py [--build build] [--idle 10]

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
    time.sleep(idle)
    pids = descendants(proc.pid)
    rss = pss = 0
    for p in pids:
        r, s = memory_kib(p)
        rss += r
        pss += s
        if os.environ.get("KORVAL_BENCH_DETAIL"):
            print(f"  {names([p])} rss {r / 1024:.1f} MiB pss {s / 1024:.1f} MiB", file=sys.stderr)
    return rss / 1024, pss / 1024, names(pids)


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

        log_path = os.path.join(work, "launcher.log")
        with open(log_path, "w") as log:
            launcher = subprocess.Popen([os.path.join(args.build, "korval-launcher"), "-port", "0"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=log)
        read_log = lambda: open(log_path).read()
        url = wait_for(lambda: re.search(r"launcher UI at (http://\S+)", read_log()), 20, "the launcher's address")
        url = url.group(1)
        # comm is cut at 15 characters: "WebKitWebProces".
        wait_for(lambda: any(c.startswith("WebKitWebProces") for c in names(descendants(launcher.pid))), 20,
                 "the web view")
        window = settle_and_sum(launcher, args.idle)

        # The same page in Chromium, fresh profile, as an app window of its own.
        chromium = subprocess.Popen(
            ["chromium", f"--user-data-dir={os.path.join(work, 'chromium')}", "--no-first-run",
             "--no-default-browser-check", "--disable-extensions", "--no-sandbox", f"--app={url}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        browser = settle_and_sum(chromium, args.idle)
        stop(chromium)
        stop(launcher)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"{'':28} {'RSS MiB':>9} {'PSS MiB':>9}  processes")
    print(f"{'launcher + WebKitGTK':28} {window[0]:9.1f} {window[1]:9.1f}  {len(window[2])}: {' '.join(sorted(set(window[2])))}")
    print(f"{'Chromium (same page)':28} {browser[0]:9.1f} {browser[1]:9.1f}  {len(browser[2])}: {' '.join(sorted(set(browser[2])))}")
    goal = 150
    print(f"goal: launcher with its window at most {goal} MiB summed (PSS): "
          f"{'met' if window[1] <= goal else 'NOT met'}")


if __name__ == "__main__":
    main()

"""build/devrealm serving a folder on a free loopback port, for the benchmark drivers."""

import json
import signal
import subprocess
import time
import urllib.request


class Realm:
    """devrealm serving `client`; `extra` are more `serve` options (a fault, a cap)."""

    def __init__(self, devrealm, client, work, extra=()):
        self.port_file = work / "port"
        self.argv = [str(devrealm), "serve", "--dir", str(client), "--listen", "127.0.0.1:0",
                     "--port-file", str(self.port_file), *extra]
        self.proc = None

    def __enter__(self):
        self.port_file.unlink(missing_ok=True)
        self.proc = subprocess.Popen(self.argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 300  # it hashes the client before it listens
        while not self.port_file.exists():
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError("devrealm did not start")
            time.sleep(0.05)
        self.base = f"http://127.0.0.1:{self.port_file.read_text().strip()}"
        return self

    def requests(self):
        with urllib.request.urlopen(self.base + "/_requests") as r:
            return json.load(r)

    def clear(self):
        urllib.request.urlopen(urllib.request.Request(self.base + "/_requests", method="DELETE")).close()

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)

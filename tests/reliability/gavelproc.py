"""Shared pieces of the reliability suite: start and kill the real program,
and talk HTTP to it the way a browser does (one session cookie per client)."""
import http.client
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.environ.get("GAVEL_BINARY", os.path.join(ROOT, "build", "gavel"))


class Gavel:
    """The built program serving a data folder on a free port."""

    def __init__(self, data_dir=None):
        self.own_dir = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="gavel-rel-")
        self.proc = None
        self.port = None

    def start(self):
        env = dict(os.environ, GAVEL_NO_BROWSER="1", GAVEL_OPENER="true", GAVEL_SECRET_KEY="reliability")
        self.proc = subprocess.Popen([BINARY, "--data-dir", self.data_dir, "--port", "0"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        deadline = time.time() + 15
        line = b""
        while time.time() < deadline:
            line = self.proc.stderr.readline()
            found = re.search(rb"running on http://127\.0\.0\.1:(\d+)", line)
            if found:
                self.port = int(found.group(1))
                break
            if self.proc.poll() is not None:
                raise RuntimeError("gavel exited at start: %r" % line)
        else:
            raise RuntimeError("gavel did not start")
        # Keep draining the request log so the server never blocks on a full pipe.
        import threading
        threading.Thread(target=self._drain, daemon=True).start()
        return self

    def _drain(self):
        proc = self.proc
        for _ in iter(proc.stderr.readline, b""):
            pass

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.kill()

    def alive(self):
        return self.proc.poll() is None

    def cleanup(self):
        self.stop()
        if self.own_dir:
            shutil.rmtree(self.data_dir, ignore_errors=True)

    @property
    def db_path(self):
        return os.path.join(self.data_dir, "auction.db")

    def db(self):
        conn = sqlite3.connect(self.db_path, timeout=10)
        return conn


class Client:
    """One browser: keeps the session cookie, never follows redirects by itself."""

    def __init__(self, gavel, timeout=15):
        self.gavel = gavel
        self.cookie = None
        self.timeout = timeout

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.gavel.port, timeout=self.timeout)
        all_headers = {"Host": "127.0.0.1:%d" % self.gavel.port}
        if self.cookie:
            all_headers["Cookie"] = "session=" + self.cookie
        if body is not None:
            all_headers["Content-Type"] = "application/x-www-form-urlencoded"
        all_headers.update(headers or {})
        try:
            conn.request(method, path, body=body, headers=all_headers)
            response = conn.getresponse()
            data = response.read()
            for name, value in response.getheaders():
                if name.lower() == "set-cookie" and value.startswith("session="):
                    self.cookie = None if "Max-Age=0" in value else value[8:value.index(";")]
            return response.status, dict((k.lower(), v) for k, v in response.getheaders()), data
        finally:
            conn.close()

    def get(self, path):
        return self.request("GET", path)

    def post(self, path, fields):
        return self.request("POST", path, urllib.parse.urlencode(fields))

    def post_and_read(self, path, fields):
        """POSTs, follows the redirect, returns (post status, flashes on the next page)."""
        status, headers, _ = self.post(path, fields)
        if status != 302:
            return status, []
        _, _, page = self.get(headers["location"])
        return status, flashes(page.decode("utf-8", "replace"))


def flashes(page):
    return [(m.group(1), m.group(2).strip()) for m in
            re.finditer(r'<div class="alert alert-([a-z]+)[^"]*" role="alert">\s*([\s\S]*?)\s*<button', page)]


def integrity(path):
    conn = sqlite3.connect(path, timeout=10)
    try:
        return conn.execute("PRAGMA integrity_check").fetchone()[0]
    finally:
        conn.close()


def finish(failures):
    """Prints the failures and the plain closing line; returns the exit status."""
    for failure in failures:
        print("FAIL:", failure)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0

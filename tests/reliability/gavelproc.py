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
    """One browser: keeps the session cookie, never follows redirects by itself.
    A browser on a desk (`address` other than 127.0.0.1) also keeps the desk's
    cookie and names its own origin on every POST, as a browser does."""

    def __init__(self, gavel, timeout=15, address="127.0.0.1"):
        self.gavel = gavel
        self.address = address
        self.cookie = None
        self.desk_cookie = None
        self.timeout = timeout

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection(self.address, self.gavel.port, timeout=self.timeout)
        origin = "%s:%d" % (self.address, self.gavel.port)
        all_headers = {"Host": origin}
        cookies = []
        if self.cookie:
            cookies.append("session=" + self.cookie)
        if self.desk_cookie:
            cookies.append("gavel_desk=" + self.desk_cookie)
        if cookies:
            all_headers["Cookie"] = "; ".join(cookies)
        if body is not None:
            all_headers["Content-Type"] = "application/x-www-form-urlencoded"
            if self.address != "127.0.0.1":
                all_headers["Origin"] = "http://" + origin
        all_headers.update(headers or {})
        try:
            conn.request(method, path, body=body, headers=all_headers)
            response = conn.getresponse()
            data = response.read()
            for name, value in response.getheaders():
                if name.lower() != "set-cookie":
                    continue
                cookie_name, _, rest = value.partition("=")
                kept = None if "Max-Age=0" in value else rest[:rest.index(";")] if ";" in rest else rest
                if cookie_name == "session":
                    self.cookie = kept
                elif cookie_name == "gavel_desk":
                    self.desk_cookie = kept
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


VENUE = "127.0.0.2"  # a second loopback address: desks on the same computer


def open_desks(gavel):
    """The head desk opens to desks on VENUE (the listener never reopens by
    itself after a restart) and returns the pairing code."""
    head = Client(gavel)
    status, _, _ = head.post("/desks/open", {"address": VENUE})
    if status != 302:
        raise AssertionError("opening to desks answered %d" % status)
    import json
    _, _, body = head.get("/api/desks")
    pairing = json.loads(body)["pairing"]
    return pairing["code"] if pairing else None


def paired_desk(gavel, code, name, role):
    """A desk on VENUE that paired with `code` and was approved as `role`."""
    desk = Client(gavel, address=VENUE)
    status, _, body = desk.post("/pair", {"desk_name": name, "code": code})
    if status != 302 or not desk.desk_cookie:
        raise AssertionError("pairing %s answered %d: %r" % (name, status, body[:200]))
    conn = gavel.db()
    try:
        desk_id = conn.execute("SELECT id FROM desks WHERE name = ? ORDER BY id DESC", (name,)).fetchone()[0]
    finally:
        conn.close()
    status, _, _ = Client(gavel).post("/desks/%d/approve" % desk_id, {"role": role})
    if status != 302:
        raise AssertionError("approving %s answered %d" % (name, status))
    return desk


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

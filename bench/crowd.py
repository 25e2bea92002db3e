"""Many devices at once: a desk's payment POST on the loopback listener, timed
with no other client and again while 500 idle keep-alive connections stay open
and 200 clients poll /api/totals every second, on a seeded event in a
temporary data folder. The target: the loaded p99 at most 2x the quiet p99.

    python3 bench/crowd.py [--quick]        both phases, printed
    python3 bench/crowd.py --crowd PORT     the crowd alone (run by the above)

The payments alone are timed before the crowd and again after it, and the
quiet p99 is taken over both. The crowd runs in a process of its own, so that its event loop never delays
the desk's timing. An idle connection sends one request and then sits; when the
server closes it, the crowd opens it again at once, so that 500 are open at
every moment (the worst case for a frame that gives each connection a thread).
A poller keeps its connection and opens another when the server closed it."""
import asyncio
import http.client
import json
import os
import resource
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
IDLE, POLLERS = 500, 200
CROWD_PORT = 5063
TARGET = 2.0
UNANSWERED_S = 10  # a POST not answered in this long counts as this long


def raise_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))


# --- the crowd ---------------------------------------------------------------

async def exchange(reader, writer, request):
    """Sends one request and reads its answer; False when the server had closed."""
    writer.write(request)
    await writer.drain()
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    await reader.readexactly(length)
    return b"connection: close" not in head.lower()


class Crowd:
    def __init__(self, port):
        self.port = port
        self.request = ("GET /api/totals HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port).encode()
        self.opened = 0          # connections opened, first ones included
        self.closed_by_server = 0
        self.failed = 0          # connects or requests that failed
        self.polls = []          # each poll's time in ms
        self.open_now = 0
        self.running = True

    async def connect(self):
        while self.running:
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
                self.opened += 1
                return reader, writer
            except OSError:
                self.failed += 1
                await asyncio.sleep(0.05)
        return None, None

    async def idle(self):
        while self.running:
            reader, writer = await self.connect()
            if reader is None:
                return
            self.open_now += 1
            try:
                if await exchange(reader, writer, self.request):
                    await reader.read()  # sits until the server closes it
                self.closed_by_server += 1
            except (OSError, asyncio.IncompleteReadError, ValueError):
                self.failed += 1
            finally:
                self.open_now -= 1
                writer.close()

    async def poll(self, offset):
        await asyncio.sleep(offset)
        reader = writer = None
        next_at = time.monotonic()
        while self.running:
            if reader is None:
                reader, writer = await self.connect()
                if reader is None:
                    return
            start = time.perf_counter()
            try:
                kept = await exchange(reader, writer, self.request)
                self.polls.append((time.perf_counter() - start) * 1000)
            except (OSError, asyncio.IncompleteReadError, ValueError):
                # The server closed the kept connection between two polls.
                self.closed_by_server += 1
                kept = False
            if not kept:
                writer.close()
                reader = writer = None
                continue
            next_at += 1.0
            await asyncio.sleep(max(0.0, next_at - time.monotonic()))

    async def run(self):
        tasks = [asyncio.create_task(self.idle()) for _ in range(IDLE)]
        tasks += [asyncio.create_task(self.poll(i / POLLERS)) for i in range(POLLERS)]
        while self.open_now < IDLE or len(self.polls) < POLLERS:
            await asyncio.sleep(0.05)
        print("ready", flush=True)
        stop = asyncio.Event()
        asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
        await stop.wait()
        self.running = False
        for task in tasks:
            task.cancel()
        polls = sorted(self.polls)
        print(json.dumps({
            "opened": self.opened, "closed_by_server": self.closed_by_server, "failed": self.failed,
            "polls": len(polls), "poll_p50": statistics.median(polls) if polls else 0,
            "poll_p99": polls[int(len(polls) * 0.99)] if polls else 0,
        }), flush=True)


def crowd_main(port):
    raise_file_limit()
    asyncio.run(Crowd(port).run())


# --- the desk ----------------------------------------------------------------

def start_server(data, port):
    env = dict(os.environ, GAVEL_NO_BROWSER="1", GAVEL_OPENER="true", GAVEL_BACKUP_MINUTES="0")
    gavel = os.path.join(BUILD, "gavel")
    subprocess.run([gavel, "--data-dir", data, "seed"], check=True, capture_output=True, env=env)
    proc = subprocess.Popen([gavel, "--data-dir", data, "--port", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    for _ in range(100):
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            conn.request("GET", "/api/totals")
            conn.getresponse().read()
            conn.close()
            return proc
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the program did not start")


def desk_posts(port, bidder_id, count):
    """The times in ms of `count` payments, each on a fresh connection (a
    browser with no connection left open), one every 20 ms."""
    body = urllib.parse.urlencode({"amount": "1.00", "method": "cash", "reference": ""})
    headers = {"Content-Type": "application/x-www-form-urlencoded",
               "Origin": "http://127.0.0.1:%d" % port, "Host": "127.0.0.1:%d" % port}
    times = []
    for _ in range(count):
        start = time.perf_counter()
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=UNANSWERED_S)
        try:
            conn.request("POST", "/checkout/%d/payments" % bidder_id, body=body, headers=headers)
            response = conn.getresponse()
            response.read()
            assert response.status == 302, response.status
        except TimeoutError:
            # Not answered: counted as the bound, and the run goes on no
            # longer than a few of them.
            times.append(UNANSWERED_S * 1000)
            if times.count(UNANSWERED_S * 1000) >= 3:
                return times
            continue
        finally:
            conn.close()
        times.append((time.perf_counter() - start) * 1000)
        time.sleep(0.02)
    return times


def p99(times):
    ordered = sorted(times)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


def status_of(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def measure(quick=False):
    """Runs both phases; returns a dict of the figures."""
    raise_file_limit()
    count = 300 if quick else 1000
    data = tempfile.mkdtemp(prefix="gavel-crowd-")
    proc = start_server(data, CROWD_PORT)
    try:
        db = sqlite3.connect(os.path.join(data, "auction.db"))
        bidder_id = db.execute("SELECT id FROM bidders ORDER BY paddle_number LIMIT 1").fetchone()[0]
        db.close()
        desk_posts(CROWD_PORT, bidder_id, 20)  # warm-up
        quiet = desk_posts(CROWD_PORT, bidder_id, count)
        quiet_rss = status_of(proc.pid, "VmRSS") / 1024
        crowd = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--crowd", str(CROWD_PORT)],
                                 stdout=subprocess.PIPE, text=True)
        try:
            started = time.monotonic()
            line = crowd.stdout.readline().strip()
            assert line == "ready", line
            ready_s = time.monotonic() - started
            time.sleep(3)  # past the first keep-alive time-outs
            loaded = desk_posts(CROWD_PORT, bidder_id, count)
            rss = status_of(proc.pid, "VmRSS") / 1024
            threads = status_of(proc.pid, "Threads")
        finally:
            crowd.send_signal(signal.SIGTERM)
            stats = json.loads(crowd.stdout.readline())
            crowd.wait()
        # Quiet again once the crowd has gone (its connections end within the
        # keep-alive time): the quiet figure covers both sides of the crowd, so
        # that neither the disk's nor the machine's drift favours one phase.
        time.sleep(3)
        quiet_after = desk_posts(CROWD_PORT, bidder_id, count)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait()
        shutil.rmtree(data, ignore_errors=True)
    result = {
        "quiet_p50": statistics.median(quiet + quiet_after), "quiet_p99": p99(quiet + quiet_after),
        "quiet_before_p99": p99(quiet), "quiet_after_p99": p99(quiet_after),
        "loaded_p50": statistics.median(loaded), "loaded_p99": p99(loaded), "loaded_max": max(loaded),
        "quiet_rss_mb": quiet_rss, "rss_mb": rss, "threads": threads, "ready_s": ready_s,
        "samples": count, **stats,
    }
    result["ratio"] = result["loaded_p99"] / result["quiet_p99"]
    result["met"] = result["ratio"] <= TARGET
    return result


def describe(r):
    """The figures as the results table's columns: program, reference, ratio, target, met."""
    program = ("p99 %.2f ms (p50 %.2f, max %.1f) under the crowd; %.1f MB resident, %d threads"
               % (r["loaded_p99"], r["loaded_p50"], r["loaded_max"], r["rss_mb"], r["threads"]))
    reference = ("the same POST alone, before and after: p99 %.2f ms (p50 %.2f; before %.2f, after %.2f), "
                 "%.1f MB; pollers' p99 %.2f ms over %d polls, %d connections closed by the server"
                 % (r["quiet_p99"], r["quiet_p50"], r["quiet_before_p99"], r["quiet_after_p99"],
                    r["quiet_rss_mb"], r["poll_p99"], r["polls"], r["closed_by_server"]))
    return program, reference, "%.2f" % r["ratio"], "<= %.1f" % TARGET, r["met"]


NAME = "desk payment p99, %d idle + %d polling" % (IDLE, POLLERS)

if __name__ == "__main__":
    if "--crowd" in sys.argv:
        crowd_main(int(sys.argv[sys.argv.index("--crowd") + 1]))
    else:
        figures = measure("--quick" in sys.argv)
        print(json.dumps(figures, indent=1))
        print("%s: %s | %s | %s %s %s" % ((NAME,) + describe(figures)))

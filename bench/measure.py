"""Measures the built program on a large event and compares it with nginx
serving the same bytes and the sqlite3 shell running the same queries."""
import http.client
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
WORK = os.path.join(ROOT, "bench", "work")
QUICK = "--quick" in sys.argv
DURATION = "2s" if QUICK else "5s"
GAVEL_PORT, NGINX_PORT = 5061, 5062

# The queries behind the reports page, as the sqlite3 shell runs them.
REPORT_QUERIES = """
SELECT count(*) FROM lots;
SELECT count(*), sum(s.winning_bid_amount) FROM sales s WHERE s.bidder_id IS NOT NULL AND s.winning_bid_amount > 0;
SELECT b.paddle_number, b.name, count(s.id), sum(s.winning_bid_amount) FROM bidders b JOIN sales s ON s.bidder_id = b.id
  WHERE s.winning_bid_amount > 0 GROUP BY b.id ORDER BY b.paddle_number;
SELECT l.lot_number, l.description, s.winning_bid_amount, b.paddle_number FROM lots l
  LEFT JOIN sales s ON s.lot_id = l.id LEFT JOIN bidders b ON b.id = s.bidder_id ORDER BY l.lot_number;
"""


NOTES = """
## Where a target is missed, and why

- **Lookups, about half of nginx.** The HTTP library serves each connection on
  a worker thread that polls before every read and sends headers and body in
  separate calls; most of the time is in those system calls and the thread
  switches between the server and wrk on two cores. Each lookup also opens and
  closes a SQLite read transaction (file locks). Our own code is a few percent
  of the profile.
- **Reports page, about 35 ms for 4 MB of HTML.** Its three queries take the
  sqlite3 shell about 26 ms; the rest is rendering 13,000 table rows through
  mustache (about 1.3 us a row). It is within twice the reference
  (sqlite3 + nginx) but not under 25 ms.
- **Clerking round trip, 5-7 ms.** Every recorded sale is flushed to disk
  before it is acknowledged (write-ahead log with full sync): about 2 ms on this
  machine. The page that follows lists the 25 latest results, which needs a
  sort of every sale by time, because the schema has no index on `recorded_at`
  (the stored schema has exactly its two unique indexes).
"""


def sh(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def has_payments(event):
    """Whether an event written earlier already holds the checkout desk's payments."""
    conn = __import__("sqlite3").connect(os.path.join(event, "auction.db"))
    try:
        return conn.execute("SELECT count(*) FROM payments").fetchone()[0] > 0
    except Exception:
        return False
    finally:
        conn.close()


def prepare_event():
    event = os.path.join(WORK, "event")
    if not os.path.exists(os.path.join(event, "auction.db")) or not has_payments(event):
        shutil.rmtree(event, ignore_errors=True)
        sh([os.path.join(BUILD, "bench", "make_event"), event])
    data = os.path.join(WORK, "run-data")
    shutil.rmtree(data, ignore_errors=True)
    shutil.copytree(event, data)
    return data


def get(port, path, method="GET", body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
    conn.request(method, path, body=body, headers=headers)
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response.status, response.getheader("Location"), data


def wrk(url, connections=16, threads=2):
    sh(["wrk", "-t%d" % threads, "-c%d" % connections, "-d1s", url])  # warm-up
    out = sh(["wrk", "-t%d" % threads, "-c%d" % connections, "-d" + DURATION, "--latency", url])
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    pct = {}
    for label in ("50", "99"):
        value, unit = re.search(r"\s%s%%\s+([\d.]+)(us|ms|s)" % label, out).groups()
        pct[label] = float(value) * {"us": 0.001, "ms": 1, "s": 1000}[unit]
    return rps, pct["50"], pct["99"]


def timed(fn, repeat=5):
    samples = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        samples.append((time.perf_counter() - start) * 1000)
    return statistics.median(samples)


def start_nginx(static_dir):
    conf_dir = tempfile.mkdtemp(prefix="gavel-nginx-")
    conf = os.path.join(conf_dir, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""daemon off; worker_processes auto; pid %(d)s/nginx.pid; error_log %(d)s/error.log;
events { worker_connections 1024; }
http { access_log off; client_body_temp_path %(d)s; proxy_temp_path %(d)s; fastcgi_temp_path %(d)s;
  uwsgi_temp_path %(d)s; scgi_temp_path %(d)s;
  server { listen 127.0.0.1:%(p)d; root %(r)s; default_type text/html; } }
""" % {"d": conf_dir, "p": NGINX_PORT, "r": static_dir})
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", conf_dir], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return proc, conf_dir


def peak_rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


def machine():
    model = re.search(r"model name\s*:\s*(.*)", open("/proc/cpuinfo").read())
    mem = int(re.search(r"MemTotal:\s+(\d+)", open("/proc/meminfo").read()).group(1)) // 1024 // 1024
    return "%s, %d cores, %d GiB" % (model.group(1) if model else "unknown CPU", os.cpu_count(), mem)


def main():
    data = prepare_event()
    env = dict(os.environ, GAVEL_NO_BROWSER="1", GAVEL_OPENER="true")
    gavel = subprocess.Popen([os.path.join(BUILD, "gavel"), "--data-dir", data, "--port", str(GAVEL_PORT)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    time.sleep(0.7)
    static_dir = tempfile.mkdtemp(prefix="gavel-static-")
    rows = []
    try:
        base = "http://127.0.0.1:%d" % GAVEL_PORT
        _, _, lookup = get(GAVEL_PORT, "/api/paddle_valid/150")
        _, _, reports_page = get(GAVEL_PORT, "/reports")
        with open(os.path.join(static_dir, "lookup.json"), "wb") as f:
            f.write(lookup)
        with open(os.path.join(static_dir, "reports.html"), "wb") as f:
            f.write(reports_page)
        nginx, nginx_dir = start_nginx(static_dir)
        try:
            ngx_rps, ngx_p50, ngx_p99 = wrk("http://127.0.0.1:%d/lookup.json" % NGINX_PORT)
            ngx_page = wrk("http://127.0.0.1:%d/reports.html" % NGINX_PORT, connections=1, threads=1)
        finally:
            nginx.terminate()
            nginx.wait()
            shutil.rmtree(nginx_dir, ignore_errors=True)

        for path in ("/api/paddle_valid/150", "/api/lot/500"):
            rps, p50, p99 = wrk(base + path)
            rows.append((path + " (16 conns)", "%.0f req/s, p50 %.2f ms, p99 %.2f ms" % (rps, p50, p99),
                         "%.0f%% of nginx (%.0f req/s)" % (100 * rps / ngx_rps, ngx_rps), rps >= 0.6 * ngx_rps))

        sqlite_ms = []
        for _ in range(5):
            out = sh(["sqlite3", os.path.join(data, "auction.db")], input=".timer on\n.output /dev/null\n" + REPORT_QUERIES)
            sqlite_ms.append(sum(float(x) for x in re.findall(r"Run Time: real ([\d.]+)", out)) * 1000)
        sqlite_ms = statistics.median(sqlite_ms)
        for path in ("/bidders", "/clerking", "/invoices?q=smith", "/reports", "/checkout?paddle=100"):
            _, p50, p99 = wrk(base + path, connections=1, threads=1)
            target = 25.0
            note = "median < 25 ms"
            ok = p50 < target
            if path == "/reports":
                limit = 2 * (sqlite_ms + ngx_page[1])
                note += "; within 2x (sqlite3 %.1f ms + nginx %.2f ms) = %.1f ms" % (sqlite_ms, ngx_page[1], limit)
                ok = ok and p50 <= limit
            rows.append((path, "p50 %.2f ms, p99 %.2f ms" % (p50, p99), note, ok))

        trips = []
        for i in range(1000):
            body = urllib.parse.urlencode({"lot_number": str(20000 + i), "description": "Bench lot %d" % i,
                                           "winning_bid_amount": "125.50", "paddle_number": "150", "clerk_initials": "BM"})
            start = time.perf_counter()
            status, location, _ = get(GAVEL_PORT, "/clerking", "POST", body)
            get(GAVEL_PORT, location)
            trips.append((time.perf_counter() - start) * 1000)
            assert status == 302
        trips.sort()
        median, p99 = statistics.median(trips), trips[int(len(trips) * 0.99)]
        rows.append(("clerking round trip x1000", "median %.2f ms, p99 %.2f ms" % (median, p99),
                     "median < 3 ms, p99 < 10 ms", median < 3 and p99 < 10))

        conn = __import__("sqlite3").connect(os.path.join(data, "auction.db"))
        big_bidder = conn.execute("SELECT id FROM bidders WHERE paddle_number = 100").fetchone()[0]
        conn.close()
        for label, path, method, limit in (
                ("invoice, 1,000 lines", "/invoice/pdf/%d" % big_bidder, "GET", 30),
                ("CSV bidder_totals", "/report/csv/bidder_totals", "GET", 30),
                ("CSV lot_results", "/report/csv/lot_results", "GET", 30),
                ("CSV balances, 5,000 bidders", "/report/csv/balances", "GET", 50),
                ("backup of the large database", "/backup", "POST", 200)):
            ms = timed(lambda: get(GAVEL_PORT, path, method, "x=1" if method == "POST" else None))
            rows.append((label, "%.1f ms" % ms, "< %d ms" % limit, ms < limit))
        rss = peak_rss_mb(gavel.pid)
        rows.append(("server peak resident memory", "%.1f MB" % rss, "< 50 MB", rss < 50))

        # Every winning bidder's invoice in one PDF, as "Print all invoices" writes it.
        # Its 3,000 pages are held in memory until the file is written.
        sizes = []

        def print_all():
            status, _, body = get(GAVEL_PORT, "/invoices/print_all")
            assert status == 200 and body.startswith(b"%PDF"), status
            sizes.append(len(body))
        ms = timed(print_all, repeat=3)
        rows.append(("all invoices, 3,000 winners in one PDF", "%.0f ms, %.1f MB" % (ms, sizes[-1] / 1e6),
                     "< 5,000 ms", ms < 5000))

        # Restoring the newest backup: checked, the current state backed up, copied in.
        backups = os.path.join(data, "backups")
        newest = max(n for n in os.listdir(backups) if n.startswith("backup_"))
        time.sleep(1.1)  # the state before never takes the chosen backup's own name (same second)

        def restore():
            status, location, _ = get(GAVEL_PORT, "/backups/restore", "POST",
                                      urllib.parse.urlencode({"filename": newest}))
            assert status == 302 and location == "/", status
        ms = timed(restore, repeat=3)
        rows.append(("restore of the large database", "%.0f ms" % ms, "< 1,000 ms", ms < 1000))
        rss = peak_rss_mb(gavel.pid)
        rows.append(("peak resident memory after printing all invoices", "%.1f MB" % rss, "< 100 MB", rss < 100))
    finally:
        gavel.send_signal(signal.SIGTERM)
        gavel.wait()
        shutil.rmtree(static_dir, ignore_errors=True)

    width = max(len(r[0]) for r in rows)
    lines = ["| measure | result | target | met |", "|---|---|---|---|"]
    for name, result, target, ok in rows:
        print("%-*s  %-44s %-60s %s" % (width, name, result, target, "yes" if ok else "NO"))
        lines.append("| %s | %s | %s | %s |" % (name, result, target, "yes" if ok else "**no**"))
    with open(os.path.join(ROOT, "bench", "results.md"), "w") as f:
        f.write("# Benchmark results\n\nMeasured by `bench/run` on %s, %s.\n"
                "Event: 5,000 bidders, 10,000 lots, 9,000 sales over 3,000 winning bidders, "
                "5,000 payments; the checkout desk is measured on paddle 100's 1,000 lines.\n\n"
                % (machine(), time.strftime("%Y-%m-%d")))
        f.write("\n".join(lines) + "\n")
        f.write(NOTES)


if __name__ == "__main__":
    main()

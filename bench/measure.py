"""Measures the built program on a large event against references measured in
the same run, and prints each ratio next to its target:

- each JSON lookup against nginx serving a file of the same body (16 connections);
- each page against the sqlite3 shell running that page's own queries plus nginx
  serving a file of the page's size (one client);
- the clerking round trip against the sqlite3 shell committing one insert with
  the program's journal and sync settings on the same disk, plus the program's
  own GET of the clerking page;
- the invoice writer against libharu writing as many text runs with no layout;
- each CSV report against the sqlite3 shell writing the same rows in csv mode;
- backup and restore against the sqlite3 shell's .backup and .restore;
- the peak memory of a fresh server taking the largest CSV files it accepts,
  each uploaded, previewed (once, then twice at once) and confirmed, against
  the same server's peak before the upload;
- a desk's payment with 500 idle keep-alive connections and 200 clients polling
  /api/totals every second, against the same payment with no other client
  (bench/crowd.py; `bench/run --crowd` measures only this and updates its row).

A page's queries are not copied out of the code: a first run of the program
with bench/sql_trace loaded writes every statement it runs, with its bound
values, and the shell then runs exactly those. Program and reference get the
same warm-up and the same number of samples; every figure is a median."""
import http.client
import os
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid
import zlib

import crowd

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
WORK = os.path.join(ROOT, "bench", "work")
QUICK = "--quick" in sys.argv
DURATION = "2s" if QUICK else "5s"
SAMPLES = 5 if QUICK else 11        # timed samples for one-shot measures, after one warm-up
BIG_SAMPLES = 2 if QUICK else 3     # for the document of every invoice, and restores
TRIPS = 200 if QUICK else 1000      # clerking round trips
GAVEL_PORT, NGINX_PORT = 5061, 5062
FONTS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf,/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

LOOKUPS = ["/api/paddle_valid/150", "/api/lot/500", "/api/lot_details/500", "/api/totals"]
# The guest search: letters many guests share (the answer stops at the 20th), and
# a name nobody has (every guest read and searched).
PAGES = ["/", "/bidders", "/lots", "/clerking", "/donations", "/invoices?q=smith",
         "/checkout?paddle=100", "/reports", "/display", "/settings", "/api/guests?q=cote",
         "/api/guests?q=ximena"]
CSV_REPORTS = ["bidder_totals", "lot_results", "payments", "balances", "catalogue", "donors", "donations"]

# For each measure whose target a run misses, what the profile of the program
# shows it spends the difference on (perf record -g --call-graph dwarf on the
# server under the same requests; massif for memory). Written under the table
# for every miss.
FRAME = ("perf under wrk (16 connections, /api/lot/500): the HTTP library's response writing "
         "(headers and body in separate send calls) takes 36 % of the server's CPU and its poll before "
         "every read 24 %; system calls are 55 % in all. The request's own work is 25 %, of which "
         "SQLite 17 % (taking the read transaction's locks alone 9 %). Weighed, not done: an "
         "event-driven frame (Boost.Beast on Asio, or libh2o) could at best bring the frame's cost "
         "down to nginx's whole cost per request (the CPU per request is beside each figure); the "
         "request's own work, 15-20 us a lookup, would stay on top, which puts the best case near "
         "0.6 x nginx, still under 0.8. It would also replace the multipart parsing, keep-alive and "
         "time-outs that the frame and security tests pin down.")
PAGE = ("perf (/bidders): writing the 5,000 rows 33 % (escaping values 16 %, copying the shapes' "
        "literal text 14 %), filling each row's values 15 %, SQLite 22 % (the statements the "
        "reference runs too), sending the 5 MB 10 %. The reference writes no HTML: what is above it "
        "is building 5 MB of escaped HTML from 5,000 rows.")
CROWD = ("Each connection is served by a thread of its own from accept to close; between "
         "requests the thread sleeps in poll() until the next request's first byte, so 700 open "
         "connections cost threads (about 40 kB resident each) but no CPU. A desk's POST then waits "
         "only for the CPU the pollers' requests take. Run to run, the quiet p99 itself moves "
         "between 8 and 18 ms with the disk's flush times.")
CAUSES = {
    "crowd": CROWD,
    "lookup": FRAME,
    "/api/lot_details/500": ("Beyond the other lookups' cost, it looks for the lot's result in "
                             "sales, which has no index on lot_id (the stored schema has exactly "
                             "its two unique indexes), so each answer scans every sale: its "
                             "statements take the shell several times those of /api/lot. " + FRAME),
    "/api/totals": ("Not a lookup but the evening's sums: each request adds up every sale and every "
                    "donation, which takes the shell alone about 40 times nginx's whole answer (its "
                    "time is beside the figure); no answer is kept between requests, so those "
                    "statements bound the ratio."),
    "/": ("perf: SQLite 67 % (the shell's reference runs the same statements): the checkout "
          "summary's account book 44 % and the next steps' latest sale of each winner 37 %; the "
          "exact money of every account is now a few per cent."),
    "/settings": "A page of 4 kB: mostly the HTTP frame's cost per request. " + FRAME,
    "/donations": "A page of 27 kB: mostly the HTTP frame's cost per request. " + FRAME,
    "/clerking": ("perf: SQLite 81 % (the latest results joined and sorted, the same statements "
                  "the reference runs); the rest is the page and the frame's cost per request. "
                  "Three runs gave 0.90, 1.24 and 2.10: the reference's own time moved "
                  "between 2.1 and 4.6 ms."),
    "/display": "A page of 7 kB: mostly the HTTP frame's cost per request. " + FRAME,
    "/bidders": PAGE,
    "/lots": ("perf: the catalogue read and matched to every result 57 %, of which SQLite 31 %; "
              "the rows 26 %; stored amounts read as exact decimals 8 %. Two runs gave 1.16 and "
              "0.90. " + PAGE),
    "/reports": ("perf: the figures come from whole-table reads (SQLite, as in the reference) and "
                 "13,000 rows of HTML; two runs gave 0.82 and 0.77."),
    "/checkout?paddle=100": ("perf: the account book 51 % (SQLite 30 % of the whole), the queue's "
                             "rows 26 %, the bidder's own account 10 %. Two runs gave 1.04 and "
                             "0.93."),
    "/invoices?q=smith": ("perf: the list of every winner with their totals, then its rows; two "
                          "runs gave 0.85 and 0.90. " + PAGE),
    "/api/guests?q=ximena": ("A name nobody has: the shell's statement reads every guest, and the "
                             "program then searches each name and paddle number with ICU's "
                             "collation-based string search, which the reference does not do. "
                             "perf (one client repeating it): ICU's collation elements inside the "
                             "string search 57 %, UTF-8 to UTF-16 and the character break iterator "
                             "8 %, SQLite 20 %. Letters that match stop at the 20th guest found "
                             "(?q=cote)."),
    "csv": ("perf (payments): reading the payments 48 % (SQLite 28 %), local times 22 % before "
            "their stored form was read digit by digit, writing the fields 10 %. Each file is "
            "written whole and flushed to disk before it is served, which the shell does not do "
            "(a flushed file of the same size is timed beside the reference): for the small "
            "donations file the flush, the answer's round trip and the file's rename are most of "
            "the time. The larger reports land between 0.7 and 1.2 from run to run."),
    "invoice, 1,000 lines": ("perf: drawing the table 57 % (libharu clears a 512-byte buffer byte "
                             "by byte in every drawing call, 19 % of the time: each row is a fill, "
                             "three text runs and three grid rectangles where the reference has "
                             "one text run and no rectangle), laying out the cells 15 %, SQLite "
                             "16 % (the lines read for the invoice and again with their lots' "
                             "values for the statement of goods), the file and its fsync 7 %. The "
                             "fill colour, font and pen are now set only when they change (the same "
                             "pixels, checked by rendering)."),
    "all invoices in one PDF": ("The same per-row drawing as one invoice, 3,000 times; the "
                                "document's pages all stay in libharu's memory until it is saved."),
    "backup": ("A backup is SQLite's online backup of every page, like the shell's, then the copy "
               "is switched from WAL to a rollback journal so that it is one self-contained file and "
               "given the database's file times. Runs gave 0.32 on a quiet disk and 1.31 with "
               "other builds writing to the same disk: this ratio follows the disk."),
    "restore": ("perf: a restore copies the chosen backup aside, runs PRAGMA integrity_check on "
                "the copy, backs up the current state first (so that the restore itself can be "
                "undone) and only then copies the backup in inside one write transaction: three "
                "passes over the database and two fsyncs where the shell's .restore makes one "
                "(sqlite3_backup_step 39 %, WAL writes 17 %, integrity check 9 % of the CPU). "
                "Runs gave 0.94 and 1.10 on a quiet disk, 2.12 on a busy one."),
    "clerking": ("Every recorded sale is in the WAL and synced before the answer; the rest is "
                 "the POST's own handling and the page that follows."),
    "upload": ("Not profiled yet. The preview keeps every accepted row's index and the cells of "
               "only the rows it shows; the file itself is held compactly (its text and a few "
               "bytes of offsets a field)."),
    "memory": ("Met by everything but the document of every invoice: the pages and CSV reports, "
               "16 clients on the lookups included, peak at about 48 MB. Printing every invoice "
               "into one PDF holds all 3,000 pages in libharu until the document is saved (massif: "
               "35 MB of libharu's own, 18 MB of it the pages' content streams in 4 KiB chunks), "
               "then the 4 MB file as libharu writes it and as it is read back for the file. "
               "libharu writes a document only whole, so the cost grows with the pages."),
}


def sh(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def event_is_current(event):
    """Whether an event written earlier already holds every table make_event fills."""
    try:
        conn = sqlite3.connect(os.path.join(event, "auction.db"))
        try:
            return all(conn.execute("SELECT count(*) FROM %s" % table).fetchone()[0] > 0
                       for table in ("payments", "donations", "lot_details"))
        finally:
            conn.close()
    except Exception:
        return False


def prepare_event():
    event = os.path.join(WORK, "event")
    if not event_is_current(event):
        shutil.rmtree(event, ignore_errors=True)
        sh([os.path.join(BUILD, "bench", "make_event"), event])
    copies = []
    for name in ("trace-data", "run-data"):
        data = os.path.join(WORK, name)
        shutil.rmtree(data, ignore_errors=True)
        shutil.copytree(event, data)
        copies.append(data)
    return copies


def get(port, path, method="GET", body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
    conn.request(method, path, body=body, headers=headers)
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response.status, response.getheader("Location"), data


def cpu_seconds(pids):
    """The user and system CPU time the processes have used so far, in seconds."""
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime and stime
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def with_children(pid):
    """The process and its children (nginx's workers)."""
    children = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    return [pid] + [int(child) for child in children]


def wrk(url, connections, server=None):
    """Requests a second and the median latency in ms; with `server` (its pids), also the
    server's CPU time per request in microseconds."""
    threads = min(2, connections)
    sh(["wrk", "-t%d" % threads, "-c%d" % connections, "-d1s", url])  # warm-up
    before = cpu_seconds(server) if server else 0
    out = sh(["wrk", "-t%d" % threads, "-c%d" % connections, "-d" + DURATION, "--latency", url])
    used = cpu_seconds(server) - before if server else 0
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    value, unit = re.search(r"\s50%\s+([\d.]+)(us|ms|s)", out).groups()
    latency = float(value) * {"us": 0.001, "ms": 1, "s": 1000}[unit]
    if server:
        return rps, latency, used * 1e6 / max(requests, 1)
    return rps, latency


def timed(fn, samples=SAMPLES):
    """The median time of `samples` calls in milliseconds, after one call not counted."""
    fn()
    times = []
    for _ in range(samples):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def wall_ms(args, text):
    start = time.perf_counter()
    sh(args, input=text)
    return (time.perf_counter() - start) * 1000


def shell_ms(db, script, samples=SAMPLES, prelude=".output /dev/null"):
    """The sqlite3 shell running `script` on `db`, in milliseconds: the median
    wall time of a shell that runs it `repeat` times less that of a shell that
    only opens the database, divided by `repeat`. (The shell's own timer counts
    whole milliseconds per statement, too coarse for a page's small queries.)
    One run of each is not counted."""
    opening = prelude + "\nSELECT 1 FROM settings LIMIT 1;\n"

    def runs(repeat):
        bases, fulls = [], []
        for _ in range(samples + 1):
            bases.append(wall_ms(["sqlite3", db], opening))
            fulls.append(wall_ms(["sqlite3", db], opening + script * repeat))
        return max(statistics.median(fulls[1:]) - statistics.median(bases[1:]), 0.001) / repeat

    # Enough repetitions that the queries take longer than starting the shell.
    pilot = runs(1)
    repeat = max(1, min(2000, int(40 / max(pilot, 0.02))))
    return runs(repeat) if repeat > 1 else pilot


def flush_ms(folder, size, samples=SAMPLES):
    """Writing `size` bytes to a new file in `folder`, with fsync, rename and
    fsync of the folder: the disk's part of every file the program writes."""
    blob = os.urandom(size)
    temp, final = os.path.join(folder, "flush.tmp"), os.path.join(folder, "flush.bin")

    def write():
        with open(temp, "wb") as f:
            f.write(blob)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temp, final)
        fd = os.open(folder, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
    ms = timed(write, samples)
    os.remove(final)
    return ms


def start_gavel(data, trace=None):
    env = dict(os.environ, GAVEL_NO_BROWSER="1", GAVEL_OPENER="true", GAVEL_BACKUP_MINUTES="0")
    if trace:
        env["LD_PRELOAD"] = os.path.join(BUILD, "bench", "libsql_trace.so")
        env["GAVEL_SQL_TRACE"] = trace
    proc = subprocess.Popen([os.path.join(BUILD, "gavel"), "--data-dir", data, "--port", str(GAVEL_PORT)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    for _ in range(100):
        try:
            get(GAVEL_PORT, "/api/totals")
            return proc
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the program did not start")


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait()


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


def upload(port, route, content, file_name="upload.csv"):
    """POSTs `content` as the file of an import form; answers the status and Location."""
    boundary = uuid.uuid4().hex
    body = (("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
             "Content-Type: text/csv\r\n\r\n") % (boundary, file_name)).encode() + content + \
        ("\r\n--%s--\r\n" % boundary).encode()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    conn.request("POST", route, body=body,
                 headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
    response = conn.getresponse()
    response.read()
    conn.close()
    return response.status, response.getheader("Location")


def largest_file(header, make_row):
    """The header, then rows make_row(1), make_row(2), ... while the file stays within 1 MiB."""
    out = bytearray(header)
    number = 1
    while True:
        row = make_row(number)
        if len(out) + len(row) > 1 << 20:
            return bytes(out), number - 1
        out += row
        number += 1


# The largest files an import accepts, each with as many rows as 1 MiB holds.
UPLOADS = [
    ("guest list, one letter a row", "/bidders/import", b"paddle_number,name\n", lambda n: b"a\n"),
    ("guest list, two characters a row", "/bidders/import", b"paddle_number,name\n",
     lambda n: b"ab\r\n"),
    ("guest list, every row added", "/bidders/import", b"paddle_number,name\n",
     lambda n: b"%d,a\n" % n),
    ("guest list, every other row added", "/bidders/import", b"paddle_number,name\n",
     lambda n: b"%d,a\n\n" % n),
    ("guest list, 1 kB names", "/bidders/import", b"paddle_number,name,phone\n",
     lambda n: b"%d,%s,\"%s\"\n" % (n, b"&<Ann>" * 150, b"\"" * 98)),
    ("catalogue, one letter a row", "/lots/import", b"lot_number,description\n", lambda n: b"a\n"),
    ("catalogue, every row added", "/lots/import", b"lot_number,description,donor,fair_market_value\n",
     lambda n: b"%d,a,,1\n" % n),
]


def measure_upload(data, route, content):
    """A fresh server's peak resident memory in MB before and after the file is uploaded,
    previewed once, previewed twice at once and confirmed; and the preview page's size."""
    gavel = start_gavel(data)
    try:
        before = peak_rss_mb(gavel.pid)
        status, preview = upload(GAVEL_PORT, route, content)
        assert status == 302 and "/import/" in preview, (status, preview)
        status, _, page = get(GAVEL_PORT, preview)
        assert status == 200, status
        statuses = []
        both = [threading.Thread(target=lambda: statuses.append(get(GAVEL_PORT, preview)[0]))
                for _ in range(2)]
        for thread in both:
            thread.start()
        for thread in both:
            thread.join()
        assert statuses == [200, 200], statuses
        rows = re.search(rb'name="accepted_rows" value="([^"]*)"', page)
        if rows:
            status, location, _ = get(GAVEL_PORT, preview, "POST",
                                      b"accepted_rows=" + rows.group(1))
            assert status == 302 and "/import/" not in location, (status, location)
        return before, peak_rss_mb(gavel.pid), len(page)
    finally:
        stop(gavel)


def machine():
    model = re.search(r"model name\s*:\s*(.*)", open("/proc/cpuinfo").read())
    mem = int(re.search(r"MemTotal:\s+(\d+)", open("/proc/meminfo").read()).group(1)) // 1024 // 1024
    return "%s, %d cores, %d GiB" % (model.group(1) if model else "unknown CPU", os.cpu_count(), mem)


def static_name(path):
    return re.sub(r"[^A-Za-z0-9]+", "_", path).strip("_") or "index"


def pdf_shape(path):
    """Pages, text runs and whether a TrueType font is embedded, read from a PDF."""
    data = open(path, "rb").read()
    pages = len(re.findall(rb"/Type\s*/Page\b(?!s)", data))
    runs = 0
    for match in re.finditer(rb"<<([^>]*?)>>\s*stream\r?\n", data):
        header, start = match.group(1), match.end()
        if b"/Length1" in header:  # an embedded font file
            continue
        body = data[start:data.index(b"endstream", start)]
        if b"/FlateDecode" in header:
            try:
                body = zlib.decompress(body)
            except zlib.error:
                continue
        runs += len(re.findall(rb"[)>]\s*Tj\b", body)) + len(re.findall(rb"\]\s*TJ\b", body))
    return pages, runs, b"/FontFile2" in data


class Trace:
    """The program run once with every SQL statement written out."""

    def __init__(self, data):
        self.file = os.path.join(WORK, "trace.sql")
        open(self.file, "w").close()
        self.proc = start_gavel(data, self.file)

    def run(self, path, method="GET", body=None):
        open(self.file, "w").close()
        status, location, data = get(GAVEL_PORT, path, method, body)
        with open(self.file) as f:
            return status, location, data, f.read()


def crowd_row():
    """The row of the many-connections measure, as main's rows hold them."""
    figures = crowd.measure(QUICK)
    program, reference, ratio, target, ok = crowd.describe(figures)
    print("%-34s %-26s %-44s %-8s %-8s %s" % (crowd.NAME, program, reference, ratio, target,
                                              "yes" if ok else "NO"), flush=True)
    return (crowd.NAME, program, reference, ratio, target, ok, "crowd")


def table_line(row_values):
    name, program, reference, ratio, target, ok, _ = row_values
    return "| %s | %s | %s | %s | %s | %s |" % (name, program, reference, ratio, target,
                                               "yes" if ok else "**no**")


def update_crowd_only():
    """Measures many connections at once and puts its row into results.md in
    place of the one there (or after the table's last row)."""
    values = crowd_row()
    path = os.path.join(ROOT, "bench", "results.md")
    with open(path) as f:
        lines = f.read().split("\n")
    line = table_line(values)
    for i, old in enumerate(lines):
        if old.startswith("| " + crowd.NAME + " |"):
            lines[i] = line
            break
    else:
        last = max(i for i, old in enumerate(lines) if old.startswith("| "))
        lines.insert(last + 1, line)
    stamp = "The many-connections row was last measured by `bench/run --crowd%s` on %s." % (
        " --quick" if QUICK else "", time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()))
    for i in reversed(range(len(lines))):
        if lines[i].startswith("The many-connections row was last measured"):
            del lines[i - 1:i + 1]  # with the blank line before it
    table_end = max(i for i, old in enumerate(lines) if old.startswith("| "))
    lines[table_end + 1:table_end + 1] = ["", stamp]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    if "--crowd" in sys.argv:
        return update_crowd_only()
    trace_data, data = prepare_event()
    db = os.path.join(data, "auction.db")
    conn = sqlite3.connect(db)
    big_bidder = conn.execute("SELECT id FROM bidders WHERE paddle_number = 100").fetchone()[0]
    conn.close()

    # 1. What the program sends and which statements it runs for each request.
    queries, bodies = {}, {}
    trace = Trace(trace_data)
    try:
        for path in LOOKUPS + PAGES:
            status, _, body, sql = trace.run(path)
            assert status == 200, (path, status)
            queries[path], bodies[path] = sql, body
        for name in CSV_REPORTS:
            status, _, _, sql = trace.run("/report/csv/" + name)
            assert status == 200, (name, status)
            queries["csv " + name] = sql
        status, location, _, sql = trace.run("/clerking", "POST", urllib.parse.urlencode(
            {"lot_number": "30000", "description": "Traced lot", "winning_bid_amount": "125.50",
             "paddle_number": "150", "clerk_initials": "BM"}))
        assert status == 302, status
        inserts = [line for line in sql.splitlines() if line.startswith("INSERT INTO sales")]
        assert inserts, sql
        queries["insert sale"] = inserts[0]
    finally:
        stop(trace.proc)

    rows = []

    def row(name, program, reference, ratio, target, ok, cause_key):
        rows.append((name, program, reference, ratio, target, ok, cause_key))
        print("%-34s %-26s %-44s %-8s %-8s %s" % (name, program, reference, ratio, target, "yes" if ok else "NO"),
              flush=True)

    static_dir = tempfile.mkdtemp(prefix="gavel-static-")
    os.chmod(static_dir, 0o755)  # nginx's workers run as another user
    for path, body in bodies.items():
        with open(os.path.join(static_dir, static_name(path)), "wb") as f:
            f.write(body)
        os.chmod(os.path.join(static_dir, static_name(path)), 0o644)
    gavel = start_gavel(data)
    nginx, nginx_dir = start_nginx(static_dir)
    base, ngx = "http://127.0.0.1:%d" % GAVEL_PORT, "http://127.0.0.1:%d/" % NGINX_PORT
    try:
        for path, body in bodies.items():  # nginx serves each body whole, not an error page
            status, _, served = get(NGINX_PORT, "/" + static_name(path))
            assert status == 200 and served == body, (path, status)
        # 2. Lookups under 16 connections: requests a second, the higher the better.
        # Beside nginx, what the answer's own statements take in the shell.
        # The server's CPU time per request is measured for both: the program's own
        # share of it is what an event-driven frame could not take away.
        for path in LOOKUPS:
            ref_rps, _, ref_cpu = wrk(ngx + static_name(path), 16, with_children(nginx.pid))
            rps, _, cpu = wrk(base + path, 16, [gavel.pid])
            ratio = rps / ref_rps
            sql_ms = shell_ms(db, queries[path])
            row(path + " (16 conns)", "%.0f req/s (%.0f us CPU each)" % (rps, cpu),
                "nginx %.0f req/s (%.0f us CPU each); its statements in sqlite3: %.3f ms"
                % (ref_rps, ref_cpu, sql_ms), "%.2f" % ratio,
                ">= 0.8", ratio >= 0.8, path if path in CAUSES else "lookup")

        # 3. Pages, one client: the median time.
        for path in PAGES:
            ref_sql = shell_ms(db, queries[path])
            _, ref_http = wrk(ngx + static_name(path), 1)
            _, ms = wrk(base + path, 1)
            reference = ref_sql + ref_http
            row(path, "%.2f ms (%.0f kB)" % (ms, len(bodies[path]) / 1000),
                "sqlite3 %.2f + nginx %.2f ms" % (ref_sql, ref_http),
                "%.2f" % (ms / reference), "<= 1.0", ms <= reference, path)
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(nginx_dir, ignore_errors=True)
        shutil.rmtree(static_dir, ignore_errors=True)

    try:
        # 4. CSV reports: the program's request against the shell writing the
        # same rows, in csv mode, into a file on the same disk.
        csv_out = os.path.join(data, "exports", "reference.csv")
        for name in CSV_REPORTS:
            ref = shell_ms(db, queries["csv " + name], prelude=".mode csv\n.headers on\n.output " + csv_out)
            ms = timed(lambda: get(GAVEL_PORT, "/report/csv/" + name))
            flush = flush_ms(os.path.dirname(csv_out), len(get(GAVEL_PORT, "/report/csv/" + name)[2]))
            row("CSV " + name, "%.1f ms" % ms, "sqlite3 .mode csv %.1f ms (a flushed file: %.1f ms)" % (ref, flush),
                "%.2f" % (ms / ref),
                "<= 1.0", ms <= ref, "csv")

        stage_rss = [("pages and CSV reports", peak_rss_mb(gavel.pid))]
        # 5. Invoices against libharu writing as many runs with no layout.
        invoices = os.path.join(data, "exports", "invoices")
        for label, path, samples in (("invoice, 1,000 lines", "/invoice/pdf/%d" % big_bidder, SAMPLES),
                                     ("all invoices in one PDF", "/invoices/print_all", BIG_SAMPLES)):
            def write():
                status, _, _ = get(GAVEL_PORT, path)
                assert status == 200, status
            ms = timed(write, samples)
            newest = max((os.path.join(invoices, n) for n in os.listdir(invoices)), key=os.path.getmtime)
            pages, runs, embedded = pdf_shape(newest)
            out = sh([os.path.join(BUILD, "bench", "pdf_reference"), os.path.join(invoices, "reference.pdf"),
                      str(pages), str(runs), FONTS if embedded else "standard", str(samples)])
            ref = statistics.median(float(x) for x in out.split())
            os.remove(os.path.join(invoices, "reference.pdf"))
            row(label, "%.1f ms" % ms, "libharu %d pages, %d runs: %.1f ms" % (pages, runs, ref),
                "%.2f" % (ms / ref), "<= 1.5", ms <= 1.5 * ref, label)
            stage_rss.append((label, peak_rss_mb(gavel.pid)))

        # 6. Backup and restore against the shell's .backup and .restore.
        backups = os.path.join(data, "backups")
        ms = timed(lambda: get(GAVEL_PORT, "/backup", "POST", "x=1"))
        ref_copy = os.path.join(backups, "reference.db")
        ref = timed(lambda: sh(["sqlite3", db, ".backup '%s'" % ref_copy]))
        row("backup", "%.1f ms" % ms, "sqlite3 .backup %.1f ms" % ref, "%.2f" % (ms / ref), "<= 1.2",
            ms <= 1.2 * ref, "backup")
        newest = max(n for n in os.listdir(backups) if n.startswith("backup_"))

        def restore():
            time.sleep(1.1)  # the state before never takes the chosen backup's own name (same second)
            start = time.perf_counter()
            status, location, _ = get(GAVEL_PORT, "/backups/restore", "POST",
                                      urllib.parse.urlencode({"filename": newest}))
            assert status == 302 and location == "/", status
            return (time.perf_counter() - start) * 1000
        restores = [restore() for _ in range(BIG_SAMPLES + 1)][1:]
        ms = statistics.median(restores)
        target_copy = os.path.join(WORK, "restore-target.db")
        shutil.copyfile(db, target_copy)
        ref = timed(lambda: sh(["sqlite3", target_copy, ".restore '%s'" % os.path.join(backups, newest)]),
                    BIG_SAMPLES)
        os.remove(target_copy)
        os.remove(ref_copy)
        row("restore", "%.1f ms" % ms, "sqlite3 .restore %.1f ms" % ref, "%.2f" % (ms / ref), "<= 1.2",
            ms <= 1.2 * ref, "restore")

        # 7. The clerking round trip: POST a result, GET the page it leads to.
        insert_db = os.path.join(data, "insert-reference.db")
        shutil.copyfile(db, insert_db)
        settings = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\nSELECT 1 FROM settings LIMIT 1;\n"
        bases, fulls, repeat = [], [], 20
        for _ in range(SAMPLES + 1):
            bases.append(wall_ms(["sqlite3", insert_db], ".output /dev/null\n" + settings))
            fulls.append(wall_ms(["sqlite3", insert_db],
                                 ".output /dev/null\n" + settings + (queries["insert sale"] + "\n") * repeat))
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(insert_db + suffix):
                os.remove(insert_db + suffix)
        insert_ms = (statistics.median(fulls[1:]) - statistics.median(bases[1:])) / repeat

        def page():
            get(GAVEL_PORT, "/clerking")
        pages = []
        page()
        for _ in range(TRIPS // 5):
            start = time.perf_counter()
            page()
            pages.append((time.perf_counter() - start) * 1000)
        page_ms = statistics.median(pages)
        trips = []
        for i in range(TRIPS + 1):
            body = urllib.parse.urlencode({"lot_number": str(20000 + i), "description": "Bench lot %d" % i,
                                           "winning_bid_amount": "125.50", "paddle_number": "150",
                                           "clerk_initials": "BM"})
            start = time.perf_counter()
            status, location, _ = get(GAVEL_PORT, "/clerking", "POST", body)
            get(GAVEL_PORT, location)
            trips.append((time.perf_counter() - start) * 1000)
            assert status == 302
        ms = statistics.median(trips[1:])
        reference = insert_ms + page_ms
        row("clerking round trip x%d" % TRIPS, "%.2f ms" % ms,
            "insert %.2f + GET /clerking %.2f ms" % (insert_ms, page_ms), "%.2f" % (ms / reference), "<= 1.5",
            ms <= 1.5 * reference, "clerking")

        rss = peak_rss_mb(gavel.pid)
        row("peak resident memory", "%.1f MB" % rss,
            "peak after " + ", ".join("%s %.1f MB" % stage for stage in stage_rss), "", "<= 50 MB", rss <= 50,
            "memory")
    finally:
        stop(gavel)

    # 8. The largest files the imports accept, in a server of their own.
    for label, route, header, make_row in UPLOADS:
        content, count = largest_file(header, make_row)
        upload_data = os.path.join(WORK, "upload-data")
        shutil.rmtree(upload_data, ignore_errors=True)
        os.makedirs(upload_data)
        before, peak, page = measure_upload(upload_data, route, content)
        shutil.rmtree(upload_data, ignore_errors=True)
        row("upload: " + label, "peak %.1f MB (%s rows, %.0f kB preview)" % (peak, format(count, ","), page / 1000),
            "the same server before the upload: %.1f MB" % before, "", "<= 100 MB", peak <= 100, "upload")

    # 9. Many devices at once: a desk's POST among hundreds of open connections.
    rows.append(crowd_row())

    load = os.getloadavg()
    lines = ["| measure | program | reference (same run) | ratio | target | met |", "|---|---|---|---|---|---|"]
    for values in rows:
        lines.append(table_line(values))
    # Each cause once, with every measure it explains.
    missed = {}
    for name, _, _, _, _, ok, key in rows:
        if not ok:
            missed.setdefault(CAUSES.get(key, "Not profiled yet."), []).append(name)
    causes = ["- **%s**: %s" % (", ".join(names), cause) for cause, names in missed.items()]
    with open(os.path.join(ROOT, "bench", "results.md"), "w") as f:
        f.write("# Benchmark results\n\nMeasured by `bench/run%s` on %s, %s; load average at the end "
                "%.1f / %.1f / %.1f.\n"
                "Event: 5,000 bidders, 10,000 lots with their donors and values, 9,000 sales over 3,000 "
                "winning bidders, 5,000 payments, 300 donations; the checkout desk and the 1,000-line "
                "invoice are paddle 100's.\n\n"
                "Every reference is measured in the same run, with the same warm-up and number of samples "
                "as the program; each figure is a median. A page's and a CSV report's reference runs the "
                "statements the program itself ran for that request (traced with bench/sql_trace).\n\n"
                % (" --quick" if QUICK else "", machine(), time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                   *load))
        f.write("\n".join(lines) + "\n")
        if causes:
            f.write("\n## Where a target is missed, and why\n\n" + "\n".join(causes) + "\n")


if __name__ == "__main__":
    main()

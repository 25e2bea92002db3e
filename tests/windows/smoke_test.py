"""gavel.exe under Wine, over HTTP, beside the Linux build doing the same.

Pages answer, a bidder is registered and a sale recorded, an invoice is written
(read back with pdftotext; a Chinese and Korean one in the fonts compiled in), both CSV reports equal the Linux build's byte for
byte, in UTF-8 for Western, Greek and Chinese names alike, the "for Excel"
download is the same text after a byte-order mark, a backup opens with sqlite3, the
close-of-night package opens (its CSV files equal Linux's), the seed command works, a second server on the same port is refused, the data
folder's path holds non-ASCII characters throughout, and a desk pairs on
127.0.0.2 and works as a cashier.

Environment: GAVEL_WINDOWS_EXE, GAVEL_WINE (tests/windows/wine, with WINEPREFIX
set), GAVEL_LINUX_BINARY (the Linux build's gavel)."""
import http.client
import io
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import unicodedata
import time
import unittest
import urllib.parse
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reliability"))
from gavelproc import Client  # noqa: E402

EXE = os.environ.get("GAVEL_WINDOWS_EXE", "")
WINE = os.environ.get("GAVEL_WINE", "")
LINUX = os.environ.get("GAVEL_LINUX_BINARY", "")
# Starting a program under Wine is slow on a busy machine.
START_TIMEOUT = 180


def windows_path(path):
    """The path a Windows program under Wine names a Linux path by (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Server:
    """One gavel serving a data folder on a free port: the Linux build or gavel.exe."""

    def __init__(self, windows, data_dir, port=0):
        self.windows = windows
        self.data_dir = data_dir
        if windows:
            command = [WINE, EXE, "--data-dir", windows_path(data_dir), "--port", str(port)]
        else:
            command = [LINUX, "--data-dir", data_dir, "--port", str(port)]
        env = dict(os.environ, GAVEL_NO_BROWSER="1", GAVEL_SECRET_KEY="smoke", TZ="UTC")
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=env)
        self.port = None
        self.log = []
        deadline = time.time() + START_TIMEOUT
        while time.time() < deadline:
            line = self.proc.stderr.readline()
            self.log.append(line.decode("utf-8", "replace"))
            found = re.search(rb"running on http://127\.0\.0\.1:(\d+)", line)
            if found:
                self.port = int(found.group(1))
                break
            if not line and self.proc.poll() is not None:
                break
        if self.port is not None:
            threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for line in iter(self.proc.stderr.readline, b""):
            self.log.append(line.decode("utf-8", "replace"))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class DeskBrowser:
    """A second browser on this computer, reaching gavel on another loopback
    address: keeps its cookies, sends the Origin a browser sends with a form."""

    def __init__(self, address, port, timeout=60):
        self.origin = "http://%s:%d" % (address, port)
        self.address, self.port, self.timeout = address, port, timeout
        self.cookies = {}

    def request(self, method, path, fields=None):
        conn = http.client.HTTPConnection(self.address, self.port, timeout=self.timeout)
        headers = {"Host": "%s:%d" % (self.address, self.port)}
        if self.cookies:
            headers["Cookie"] = "; ".join("%s=%s" % item for item in self.cookies.items())
        body = None
        if fields is not None:
            body = urllib.parse.urlencode(fields)
            headers["Content-Type"] = "application/x-www-form-urlencoded"
            headers["Origin"] = self.origin
        try:
            conn.request(method, path, body=body, headers=headers)
            response = conn.getresponse()
            data = response.read()
            for name, value in response.getheaders():
                if name.lower() == "set-cookie":
                    key, _, rest = value.partition("=")
                    self.cookies[key] = rest.split(";", 1)[0]
            return response.status, dict((k.lower(), v) for k, v in response.getheaders()), data
        finally:
            conn.close()

    def get(self, path):
        return self.request("GET", path)

    def post(self, path, fields):
        return self.request("POST", path, fields)


class SmokeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name, value in (("GAVEL_WINDOWS_EXE", EXE), ("GAVEL_WINE", WINE), ("GAVEL_LINUX_BINARY", LINUX)):
            if not value:
                raise unittest.SkipTest(name + " is not set")
        cls.scratch = tempfile.mkdtemp(prefix="gavel-windows-")
        # A data folder as an organiser might have it: C:\Users\Zoë\Desktop\Gala.
        cls.data = os.path.join(cls.scratch, "Zoë", "Δ Gala", "data")
        cls.linux_data = os.path.join(cls.scratch, "linux", "data")
        cls.windows = Server(True, cls.data)
        cls.linux = Server(False, cls.linux_data)
        if cls.windows.port is None or cls.linux.port is None:
            cls.tearDownClass()
            raise RuntimeError("a server did not start:\n" + "".join(cls.windows.log + cls.linux.log))
        cls.win = Client(cls.windows, timeout=60)
        cls.lin = Client(cls.linux, timeout=60)
        # The same ASCII-only auction on both.
        for client in (cls.win, cls.lin):
            for paddle, name in ((101, "Ann Smith"), (102, 'Bob "The Hammer" Jones'), (103, "Chen, Li")):
                status, _ = client.post_and_read("/bidders", {"paddle_number": paddle, "name": name, "phone": "555-0100"})
                assert status == 302, status
            for lot, description, amount, paddle in ((1, "Weekend, lake cabin", "250.00", 101),
                                                     (2, 'Signed "first" edition', "1200.5", 102),
                                                     (3, "Dinner for two", "", "")):
                status, _ = client.post_and_read("/clerking", {
                    "lot_number": lot, "description": description, "winning_bid_amount": amount,
                    "paddle_number": paddle, "clerk_initials": "JD"})
                assert status == 302, status

    @classmethod
    def tearDownClass(cls):
        for server in (getattr(cls, "windows", None), getattr(cls, "linux", None)):
            if server:
                server.stop()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def csv(self, client, name):
        status, headers, body = client.get("/report/csv/" + name)
        self.assertEqual(status, 200, headers)
        self.assertIn("attachment", headers.get("content-disposition", ""))
        return body

    def test_every_page_answers(self):
        for path in ("/", "/bidders", "/clerking", "/invoices", "/reports", "/settings", "/lots",
                     "/checkout", "/donations", "/display", "/api/totals",
                     "/api/lot/1", "/api/paddle_valid/101", "/static/app.css"):
            status, _, body = self.win.get(path)
            self.assertEqual(status, 200, path)
            self.assertTrue(body, path)
        status, _, _ = self.win.get("/no/such/page")
        self.assertEqual(status, 404)

    def test_data_folder_with_non_ascii_path(self):
        self.assertTrue(os.path.isfile(os.path.join(self.data, "auction.db")))
        for sub in ("backups", os.path.join("exports", "invoices"), os.path.join("exports", "reports")):
            self.assertTrue(os.path.isdir(os.path.join(self.data, sub)), sub)
        _, _, page = self.win.get("/")
        self.assertIn("Zoë\\Δ Gala\\data\\auction.db", page.decode("utf-8"))

    def test_csv_reports_equal_the_linux_build_byte_for_byte(self):
        for name in ("bidder_totals", "lot_results"):
            windows, linux = self.csv(self.win, name), self.csv(self.lin, name)
            self.assertEqual(windows, linux, name)
            self.assertTrue(windows.startswith(b"Paddle,Name,Lots Won" if name == "bidder_totals" else b"Lot #,"))
            self.assertIn(b"\r\n", windows)
            files = os.listdir(os.path.join(self.data, "exports", "reports"))
            self.assertTrue(any(re.fullmatch(name + r"_\d{8}_\d{6}\.csv", f) for f in files), files)
        self.assertIn(b'"Weekend, lake cabin",Sold,250.00,101', self.csv(self.win, "lot_results"))

    def test_invoice_pdf_reads_back(self):
        connection = sqlite3.connect(os.path.join(self.data, "auction.db"), timeout=30)
        try:
            bidder_id = connection.execute("SELECT id FROM bidders WHERE paddle_number = 101").fetchone()[0]
        finally:
            connection.close()
        status, _, body = self.win.get("/invoice/pdf/%d" % bidder_id)
        self.assertEqual(status, 200)
        answer = body.decode("utf-8")
        self.assertIn('"status":"success"', answer.replace(" ", ""))
        name = re.search(r'"filename"\s*:\s*"([^"]+)"', answer).group(1)
        self.assertRegex(name, r"^invoice_paddle_101_\d{8}_\d{4}\.pdf$")
        text = subprocess.run(["pdftotext", os.path.join(self.data, "exports", "invoices", name), "-"],
                              capture_output=True, check=True).stdout.decode("utf-8")
        for expected in ("Ann Smith", "101", "Weekend, lake cabin", "250.00"):
            self.assertIn(expected, text)

    # Named to run after the CSV comparisons (unittest runs tests by name): it
    # adds rows the Linux build does not have.
    def test_unicode_guests_print_on_invoices_and_are_found(self):
        # Finding a guest whatever the accents uses ICU's root collation, one
        # of the few parts of ICU's data gavel.exe keeps.
        client = Client(self.windows, timeout=60)
        status, _ = client.post_and_read("/bidders", {"paddle_number": 161, "name": "Hélène Côté", "phone": ""})
        self.assertEqual(status, 302)
        status, _, body = client.get("/api/guests?q=cote")
        self.assertEqual(status, 200, body)
        self.assertIn("Hélène Côté", [guest["name"] for guest in json.loads(body.decode("utf-8"))])

        # The CJK fonts compiled into gavel.exe are written out and embedded
        # only for this invoice; every character prints, so no warning.
        status, _ = client.post_and_read("/bidders", {"paddle_number": 160, "name": "王秀英 김가영", "phone": ""})
        self.assertEqual(status, 302)
        status, _ = client.post_and_read("/clerking", {
            "lot_number": 30, "description": "茶具 다기 set", "winning_bid_amount": "120",
            "paddle_number": 160, "clerk_initials": "WK"})
        self.assertEqual(status, 302)
        connection = sqlite3.connect(os.path.join(self.data, "auction.db"), timeout=30)
        try:
            bidder_id = connection.execute("SELECT id FROM bidders WHERE paddle_number = 160").fetchone()[0]
        finally:
            connection.close()
        status, _, body = client.get("/invoice/pdf/%d" % bidder_id)
        self.assertEqual(status, 200)
        answer = body.decode("utf-8")
        self.assertNotIn('"warning"', answer)
        name = re.search(r'"filename"\s*:\s*"([^"]+)"', answer)
        self.assertIsNotNone(name, answer)
        path = os.path.join(self.data, "exports", "invoices", name.group(1))
        text = subprocess.run(["pdftotext", path, "-"], capture_output=True, check=True).stdout.decode("utf-8")
        for expected in ("王秀英 김가영", "茶具 다기 set", "120.00"):
            self.assertIn(expected, unicodedata.normalize("NFC", text))
        fonts = subprocess.run(["pdffonts", path], capture_output=True, check=True).stdout.decode("utf-8")
        for font in ("+DejaVuSans", "+DroidSansFallback", "+NanumSquare"):
            self.assertIn(font, fonts)

    # Named to run last (unittest runs tests by name): it adds rows.
    def test_text_outside_ascii_is_utf8_as_on_linux(self):
        # Western, Greek and Chinese names: the CSV reports are UTF-8 without a
        # byte-order mark on every system, equal to the Linux build's byte for
        # byte; the "for Excel" download is the same text after the mark.
        guests = ((150, "Zoë Müller"), (151, "Γιώργος Παπαδάκης"), (152, "王秀英"))
        lots = ((20, "Crème brûlée for 8 €", "80", 150), (21, "Δείπνο για δύο", "90", 150),
                (22, "茶具 tea set", "120", 152), (23, "Ταβέρνα, dinner", "60", 151))
        client = Client(self.windows, timeout=60)
        for each in (client, Client(self.linux, timeout=60)):
            for paddle, name in guests:
                status, _ = each.post_and_read("/bidders", {"paddle_number": paddle, "name": name, "phone": ""})
                self.assertEqual(status, 302)
            for lot, description, amount, paddle in lots:
                status, _ = each.post_and_read("/clerking", {
                    "lot_number": lot, "description": description, "winning_bid_amount": amount,
                    "paddle_number": paddle, "clerk_initials": "ZM"})
                self.assertEqual(status, 302)
        results = self.csv(client, "lot_results")
        totals = self.csv(client, "bidder_totals")
        self.assertFalse(results.startswith(b"\xef\xbb\xbf"))
        for line in ("20,Crème brûlée for 8 €,Sold,80.00,150\r\n", "21,Δείπνο για δύο,Sold,90.00,150\r\n",
                     "22,茶具 tea set,Sold,120.00,152\r\n", '23,"Ταβέρνα, dinner",Sold,60.00,151\r\n'):
            self.assertIn(line.encode("utf-8"), results)
        for line in ("150,Zoë Müller,2,170.00,", "151,Γιώργος Παπαδάκης,1,60.00,", "152,王秀英,1,120.00,"):
            self.assertIn(line.encode("utf-8"), totals)
        self.assertEqual(results, self.csv(self.lin, "lot_results"))
        self.assertEqual(totals, self.csv(self.lin, "bidder_totals"))
        status, headers, excel = client.get("/report/csv/lot_results?excel=1")
        self.assertEqual(status, 200)
        self.assertRegex(headers.get("content-disposition", ""), r'filename="lot_results_\d{8}_\d{6}\.csv"')
        self.assertEqual(excel, b"\xef\xbb\xbf" + results)
        # On disk, every report file is the plain text, without the mark.
        folder = os.path.join(self.data, "exports", "reports")
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as written:
                self.assertFalse(written.read().startswith(b"\xef\xbb\xbf"), name)
        # The invoice prints the Greek lot in the embedded font, which libharu
        # reads from a file it opens by a narrow path.
        connection = sqlite3.connect(os.path.join(self.data, "auction.db"), timeout=30)
        try:
            bidder_id = connection.execute("SELECT id FROM bidders WHERE paddle_number = 150").fetchone()[0]
        finally:
            connection.close()
        status, _, body = client.get("/invoice/pdf/%d" % bidder_id)
        self.assertEqual(status, 200)
        name = re.search(r'"filename"\s*:\s*"([^"]+)"', body.decode("utf-8"))
        self.assertIsNotNone(name, body)
        text = subprocess.run(["pdftotext", os.path.join(self.data, "exports", "invoices", name.group(1)), "-"],
                              capture_output=True, check=True).stdout.decode("utf-8")
        for expected in ("Zoë Müller", "Crème brûlée for 8 €", "Δείπνο για δύο", "170.00"):
            self.assertIn(unicodedata.normalize("NFC", expected), unicodedata.normalize("NFC", text))

    def test_backup_opens_with_sqlite3(self):
        status, _ = self.win.post_and_read("/backup", {})
        self.assertEqual(status, 302)
        folder = os.path.join(self.data, "backups")
        backups = sorted(f for f in os.listdir(folder) if re.fullmatch(r"backup_[-_0-9]+\.db", f))
        self.assertTrue(backups, os.listdir(folder))
        result = subprocess.run(["sqlite3", os.path.join(folder, backups[-1]),
                                 "PRAGMA integrity_check; SELECT name FROM bidders ORDER BY paddle_number;"],
                                capture_output=True, check=True, text=True).stdout
        self.assertTrue(result.startswith("ok\n"), result)
        self.assertIn("Ann Smith\n", result)

    def test_close_package_opens_and_matches_linux(self):
        packages = {}
        for system, client, data in (("windows", self.win, self.data), ("linux", self.lin, self.linux_data)):
            status, headers, body = client.post("/close", {})
            self.assertEqual(status, 200, (system, headers))
            self.assertEqual(headers.get("content-type"), "application/zip")
            name = re.fullmatch(r'attachment; filename="(gavel_close_\d{8}_\d{4}(?:_\d+)?\.zip)"',
                                headers.get("content-disposition", "")).group(1)
            with open(os.path.join(data, "exports", name), "rb") as kept:
                self.assertEqual(kept.read(), body, system)
            archive = zipfile.ZipFile(io.BytesIO(body))
            self.assertIsNone(archive.testzip(), system)
            packages[system] = {info.filename: archive.read(info) for info in archive.infolist()}
        # The same files, told apart only by the time in their names.
        def kinds(files):
            return sorted(re.sub(r"\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d|\d{8}_\d{4,6}", "T", f) for f in files)
        windows, linux = packages["windows"], packages["linux"]
        self.assertEqual(kinds(windows), kinds(linux))
        readme = windows["README.txt"].decode("utf-8")
        for member, content in windows.items():
            self.assertIn("\r\n" + member + "\r\n", readme)
            if member.endswith(".csv") and not member.startswith("activity_"):
                twin = [f for f in linux if kinds([f]) == kinds([member])][0]
                self.assertEqual(content, linux[twin], member)
            path = os.path.join(self.scratch, member)
            with open(path, "wb") as out:
                out.write(content)
            if member.endswith(".db"):
                result = subprocess.run(["sqlite3", path, "PRAGMA integrity_check;"],
                                        capture_output=True, check=True, text=True).stdout
                self.assertEqual(result, "ok\n")
            if member.endswith(".pdf"):
                text = subprocess.run(["pdftotext", path, "-"], capture_output=True,
                                      check=True).stdout.decode("utf-8")
                self.assertIn("Ann Smith", text)
        self.assertTrue(any(f.startswith("invoices_all_") for f in windows), sorted(windows))

    def test_second_server_on_the_same_port_is_refused(self):
        second = Server(True, os.path.join(self.scratch, "second"), port=self.windows.port)
        try:
            self.assertIsNone(second.port)
            second.proc.wait(START_TIMEOUT)
            self.assertNotEqual(second.proc.returncode, 0)
            self.assertIn("Could not listen on 127.0.0.1:%d (is the address already in use?)" % self.windows.port,
                          "".join(second.log))
        finally:
            second.stop()
        status, _, _ = self.win.get("/bidders")
        self.assertEqual(status, 200)

    def test_a_desk_pairs_on_127_0_0_2_and_works_as_a_cashier(self):
        # A server of its own: the desk's payment would change the CSV files
        # compared with the Linux build's.
        server = Server(True, os.path.join(self.scratch, "desks", "data"))
        try:
            self.assertIsNotNone(server.port, "".join(server.log))
            head = Client(server, timeout=60)
            for path, fields in (("/bidders", {"paddle_number": 104, "name": "Grace Hopper", "phone": ""}),
                                 ("/clerking", {"lot_number": 12, "description": "Weekend away",
                                                "winning_bid_amount": "1200", "paddle_number": 104,
                                                "clerk_initials": "GH"})):
                status, _ = head.post_and_read(path, fields)
                self.assertEqual(status, 302, path)

            def api():
                status, _, body = head.get("/api/desks")
                self.assertEqual(status, 200)
                return json.loads(body.decode("utf-8"))

            # GetAdaptersAddresses names a loopback interface, so the Desks
            # page offers the second browser's address.
            _, _, page = head.get("/desks")
            self.assertIn('<option value="127.0.0.2">', page.decode("utf-8"))
            status, _, _ = head.post("/desks/open", {"address": "127.0.0.2"})
            self.assertEqual(status, 302)
            self.assertEqual(api()["serving"], "127.0.0.2:%d" % server.port)

            desk = DeskBrowser("127.0.0.2", server.port)
            status, headers, _ = desk.get("/checkout")
            self.assertEqual((status, headers.get("location")), (302, "/pair"))
            code = api()["pairing"]["code"]
            typed = code[:4].lower() + "-" + code[4:]  # as typed by hand
            status, headers, body = desk.post("/pair", {"desk_name": "Cashier 2", "code": typed})
            self.assertEqual((status, headers.get("location")), (302, "/pair"), body)
            self.assertEqual(len(desk.cookies.get("gavel_desk", "")), 64)

            # The same check number on both screens, then approved as a cashier.
            _, _, waiting = desk.get("/pair")
            check = re.search(r'id="check-number">(\d{4})<', waiting.decode("utf-8"))
            self.assertIsNotNone(check, waiting)
            listed = api()["desks"][0]
            desk_id = listed["id"]
            _, _, page = head.get("/desks")
            # The desk's address is the one it came from (its own computer's
            # choice: 127.0.0.1 here).
            self.assertIn("Cashier 2 (%s, check %s) wants to join" % (listed["address"], check.group(1)),
                          page.decode("utf-8"))
            status, _, _ = head.post("/desks/%d/approve" % desk_id, {"role": "cashier"})
            self.assertEqual(status, 302)
            _, _, body = desk.get("/pair/status")
            self.assertEqual(json.loads(body.decode("utf-8")), {"state": "approved", "role": "cashier"})

            # The desk takes the guest's payment at the balance its page showed.
            status, _, page = desk.get("/checkout?paddle=104")
            self.assertEqual(status, 200)
            page = page.decode("utf-8")
            self.assertIn('Cashier 2 <span class="badge text-bg-light">cashier</span>', page)
            balance = re.search(r'name="expected_balance" value="([^"]*)"', page).group(1)
            connection = sqlite3.connect(os.path.join(server.data_dir, "auction.db"), timeout=30)
            try:
                bidder_id = connection.execute("SELECT id FROM bidders WHERE paddle_number = 104").fetchone()[0]
            finally:
                connection.close()
            status, _, body = desk.post("/checkout/%d/payments" % bidder_id,
                                        {"amount": "1200.00", "method": "cash", "expected_balance": balance})
            self.assertEqual(status, 302, body)
            connection = sqlite3.connect(os.path.join(server.data_dir, "auction.db"), timeout=30)
            try:
                self.assertEqual(connection.execute("SELECT printf('%.2f', amount), desk FROM payments").fetchall(),
                                 [("1200.00", "Cashier 2")])
                self.assertEqual(connection.execute(
                    "SELECT count(*) FROM activity WHERE desk = 'Cashier 2' AND action = 'Payment taken'"
                ).fetchone()[0], 1)
            finally:
                connection.close()

            # A head desk's page is refused with the desk's name and role.
            status, _, body = desk.get("/settings")
            self.assertEqual(status, 403)
            self.assertIn("This desk (Cashier 2, cashier) cannot open that page. Ask the head desk.",
                          body.decode("utf-8"))

            # Revoked, it is sent back to pairing; closed, the address answers nothing.
            status, _, _ = head.post("/desks/%d/revoke" % desk_id, {})
            self.assertEqual(status, 302)
            status, headers, _ = desk.get("/checkout")
            self.assertEqual((status, headers.get("location")), (302, "/pair"))
            status, _, _ = head.post("/desks/close", {})
            self.assertEqual(status, 302)
            with self.assertRaises(OSError):
                desk.get("/pair")
            status, _, _ = head.get("/checkout")
            self.assertEqual(status, 200)
        finally:
            server.stop()

    def test_seed_command(self):
        data = os.path.join(self.scratch, "Seed Ω", "data")
        os.makedirs(data)
        done = subprocess.run([WINE, EXE, "--data-dir", windows_path(data), "seed"],
                              capture_output=True, timeout=START_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        connection = sqlite3.connect(os.path.join(data, "auction.db"), timeout=30)
        try:
            self.assertEqual(connection.execute("SELECT COUNT(*) FROM bidders").fetchone()[0], 3)
            self.assertEqual(connection.execute("SELECT COUNT(*) FROM lots").fetchone()[0], 3)
        finally:
            connection.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)

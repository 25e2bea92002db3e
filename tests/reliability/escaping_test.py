"""Escaping everywhere: markup typed into every field is shown as text on every
page, literally in the invoice PDF and the CSV files; and every route that
changes something refuses requests from other sites and foreign Host names."""
import os
import re
import subprocess
import sys
import urllib.parse

from gavelproc import Client, Gavel, finish

EVIL = "<script>alert(1)</script>\"'&amp;"


def main():
    gavel = Gavel().start()
    client = Client(gavel)
    failures = []

    def expect(condition, label):
        if not condition:
            failures.append(label)

    try:
        client.post("/settings", {"organization_name": "Org " + EVIL, "tax_rate_percent": "5", "currency_symbol": "<b>"})
        client.post("/bidders", {"paddle_number": "101", "name": "Name " + EVIL, "phone": "Phone " + EVIL})
        client.post("/settings/letters", {"postal_address": "Street " + EVIL, "contact_line": "Call " + EVIL,
                                          "signatory": "Signed " + EVIL, "tax_id": "<b>"})
        client.post("/clerking", {"lot_number": "7", "description": "Lot, \"quoted\" " + EVIL,
                                  "winning_bid_amount": "250", "paddle_number": "101", "clerk_initials": "<i>"})
        pages = ["/", "/bidders", "/bidders?q=" + urllib.parse.quote("<script>"), "/clerking", "/invoices",
                 "/invoices?q=" + urllib.parse.quote(EVIL), "/reports", "/settings"]
        for page in pages:
            status, _, body = client.get(page)
            text = body.decode("utf-8")
            expect(status == 200, "%s answered %d" % (page, status))
            expect("<script>alert(1)" not in text, "%s shows raw markup" % page)
            expect("<b>" not in text, "%s shows the raw currency symbol" % page)
        status, _, body = client.get("/bidders")
        expect("&lt;script&gt;alert(1)&lt;/script&gt;" in body.decode(), "the escaped name is on the bidders page")

        conn = gavel.db()
        bidder_id = conn.execute("SELECT id FROM bidders WHERE paddle_number = 101").fetchone()[0]
        conn.close()
        status, _, body = client.get("/invoice/pdf/%d" % bidder_id)
        name = re.search(rb'"filename"\s*:\s*"([^"]+)"', body)
        expect(status == 200 and name, "invoice generated: %r" % body[:200])
        if name:
            pdf = os.path.join(gavel.data_dir, "exports", "invoices", name.group(1).decode())
            text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True).stdout
            expect("Name <script>alert(1)</script>\"'&amp;" in text, "the PDF shows the name literally")
            expect("Org <script>alert(1)</script>" in text, "the PDF shows the organisation literally")
        status, _, body = client.get("/donors/letters.pdf")
        expect(status == 200 and body.startswith(b"%PDF"), "the letters answered %d" % status)
        letters = os.path.join(gavel.data_dir, "letters.pdf")
        with open(letters, "wb") as out:
            out.write(body)
        text = subprocess.run(["pdftotext", letters, "-"], capture_output=True, text=True).stdout
        for shown in ("Dear Name " + EVIL + ",", "Street " + EVIL, "Call " + EVIL, "Signed " + EVIL, "<b>"):
            expect(shown in text, "the letter shows %r literally" % shown)
        for report in ("bidder_totals", "lot_results"):
            status, headers, body = client.get("/report/csv/" + report)
            expect(status == 200 and headers.get("content-type", "").startswith("text/csv"), "%s downloads" % report)
            csv = body.decode("utf-8")
            if report == "bidder_totals":
                expect("\"Name <script>alert(1)</script>\"\"'&amp;\"" in csv, "bidder_totals quotes the name: %r" % csv)
            else:
                expect("\"Lot, \"\"quoted\"\" <script>alert(1)</script>\"\"'&amp;\"" in csv,
                       "lot_results quotes the description: %r" % csv)

        # The checkout desk: a payment whose reference and initials are markup.
        client.post("/checkout/%d/payments" % bidder_id,
                    {"amount": "10", "method": "check", "reference": "Ref " + EVIL, "clerk_initials": "<i>"})
        desk_pages = ["/checkout", "/checkout?paddle=101", "/checkout?paddle=" + urllib.parse.quote(EVIL),
                      "/checkout?owing=1", "/reports", "/reports/reconciliation", "/"]
        for page in desk_pages:
            status, _, body = client.get(page)
            text = body.decode("utf-8")
            expect(status == 200, "%s answered %d" % (page, status))
            expect("<script>alert(1)" not in text and "<i>" not in text, "%s shows raw markup" % page)
        status, _, body = client.get("/checkout?paddle=101")
        expect("Ref &lt;script&gt;alert(1)&lt;/script&gt;" in body.decode(), "the escaped reference is on the desk")
        pages += desk_pages
        status, _, body = client.get("/report/csv/payments")
        expect(status == 200 and "\"Ref <script>alert(1)</script>\"\"'&amp;\"" in body.decode("utf-8"),
               "payments quotes the reference: %r" % body[:300])
        conn = gavel.db()
        payment_id = conn.execute("SELECT id FROM payments").fetchone()[0]
        conn.close()

        # Local-only: no route that changes something may be driven from another site.
        before = conn_counts(gavel)
        hostile = [{"Origin": "http://evil.example"}, {"Sec-Fetch-Site": "cross-site"}, {"Origin": "null"},
                   {"Host": "evil.example:%d" % gavel.port}]
        changing = [("POST", "/backup", ""), ("POST", "/bidders", "paddle_number=9&name=x"),
                    ("POST", "/bidders/delete/%d" % bidder_id, ""),
                    ("POST", "/clerking", "lot_number=9&description=d"),
                    ("POST", "/settings", "organization_name=x&tax_rate_percent=1&currency_symbol=x"),
                    ("POST", "/settings/letters", "postal_address=x&signatory=x"),
                    ("GET", "/invoice/pdf/%d" % bidder_id, None), ("GET", "/open_pdf/x.pdf", None),
                    ("POST", "/checkout/%d/payments" % bidder_id, "amount=1&method=cash"),
                    ("POST", "/checkout/payments/%d/void" % payment_id, ""),
                    ("GET", "/checkout/%d/invoice.pdf" % bidder_id, None)]
        for headers in hostile:
            for method, path, body in changing:
                status, _, _ = Client(gavel).request(method, path, body, headers)
                expect(status == 403, "%s %s with %s answered %d" % (method, path, headers, status))
        expect(conn_counts(gavel) == before, "a refused request changed something")
        print("pages checked: %d; refused cross-site requests: %d" % (len(pages), len(hostile) * len(changing)))
    finally:
        gavel.cleanup()
    return finish(failures)


def conn_counts(gavel):
    conn = gavel.db()
    counts = tuple(conn.execute("SELECT (SELECT count(*) FROM bidders), (SELECT count(*) FROM lots), "
                                "(SELECT count(*) FROM sales), (SELECT organization_name FROM settings), "
                                "(SELECT count(*) FROM payments), (SELECT signatory FROM letter_settings)").fetchone())
    conn.close()
    files = tuple(sorted(os.listdir(os.path.join(gavel.data_dir, d))) for d in ("backups", "exports/invoices"))
    return counts, files


if __name__ == "__main__":
    sys.exit(main())

"""Hostile input: every route gets malformed, oversized and garbage requests.
Each must be answered with a status below 500 (a 4xx or the route's normal
answer), and the server must stay up and keep serving."""
import socket
import sys

from gavelproc import Client, Gavel, finish

ROUTES = ["/", "/backup", "/bidders", "/bidders/delete/1", "/clerking", "/api/lot/1", "/api/paddle_valid/1",
          "/api/guests", "/invoices", "/invoice/pdf/1", "/open_pdf/x.pdf", "/reports", "/report/csv/bidder_totals",
          "/report/csv/nope", "/settings", "/settings/letters", "/donors/letters.pdf", "/static/app.css", "/activity", "/activity?before=x&desk=%ff"]

BODIES = [
    b"paddle_number=%G1&name=%&phone=%%",
    b"paddle_number=1&name=\xff\xfe\xc3\x28&description=\xed\xa0\x80",
    b"lot_number=1&name=a%00b&description=x%00y&winning_bid_amount=1%00",
    b"=&&=&&&name&paddle_number",
    b"lot_number=99999999999999999999999&winning_bid_amount=1e999999&paddle_number=-99999999999999999999",
    b"winning_bid_amount=nan&lot_number=1&description=d",
    b"tax_rate_percent=1e-999999&organization_name=%FF&currency_symbol=%F0%9F%92%B0%F0%9F%92%B0%F0%9F%92%B0",
    b"postal_address=%0D%0D%0A%E2%80%A8%00&signatory=%C2%85&contact_line=%ff&tax_id=%F0%9F",
    b"&".join(b"f%d=%d" % (i, i) for i in range(20000)),
    b"name=" + b"\xe2\x82" * 50000 + b"&paddle_number=77",
]

QUERIES = ["paddles=-9223372036854775808-9223372036854775807", "paddles=1,%ff", "q=%ZZ%", "q=%", "q=%ff%fe", "q=%00", "q=" + "a" * 6000, "q=%25%5F", "q=" + "%e2%82" * 500, "&&==&", "q"]

PATH_GARBAGE = ["/%00", "/bidders%00", "/api/lot/%31%00", "/open_pdf/%2e%2e/%2e%2e/auction.db", "/open_pdf/..%2f..%2fauction.db",
                "/" + "a" * 20000, "/" + "%" * 3000, "//", "/open_pdf/%ff%fe.pdf", "/static/%2e%2e/x",
                "/api/lot/" + "9" * 5000, "/report/csv/%0d%0aSet-Cookie:x", "/bidders/delete/%2d1"]

RAW = [
    b"GET / HTTP/1.1\r\nHost: {host}\r\nBad Header Without Colon\r\n\r\n",
    b"GET / HTTP/1.1\r\n\r\n",
    b"GET / HTTP/1.1\r\nHost: {host}\r\nX-Big: " + b"x" * 100000 + b"\r\n\r\n",
    b"BREW / HTTP/1.1\r\nHost: {host}\r\n\r\n",
    b"GET /\r\n\r\n",
    b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + bytes(range(256)) + b"\r\n\r\n",
    b"POST /bidders HTTP/1.1\r\nHost: {host}\r\nContent-Length: -1\r\n\r\n",
    b"POST /bidders HTTP/1.1\r\nHost: {host}\r\nContent-Length: abc\r\n\r\npaddle_number=1&name=x",
    b"POST /bidders HTTP/1.1\r\nHost: {host}\r\nContent-Length: 99999999999999999999\r\n\r\nname=x",
    b"POST /bidders HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/x-www-form-urlencoded\r\n"
    b"Transfer-Encoding: chunked\r\n\r\n200000\r\n" + b"a" * 0x200000 + b"\r\n0\r\n\r\n",
    b"POST /bidders HTTP/1.1\r\nHost: {host}\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
    b"POST /bidders HTTP/1.1\r\nHost: {host}\r\nContent-Type: multipart/form-data; boundary=B\r\n"
    b"Content-Length: 62\r\n\r\n--B\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nx\r\n--B--\r\n",
    b"GET / HTTP/1.1\r\nHost: {host}\r\nCookie: session=" + b"A" * 3000 + b".\xff\xfe\r\n\r\n",
    b"GET / HTTP/1.1\r\nHost: {host}\r\nCookie: session=e30.e30; session=\x00\r\n\r\n",
    b"GET / HTTP/1.1\r\nHost: {host}\r\nRange: bytes=999999-9999999\r\n\r\n",
    b"GET /\x00 HTTP/1.1\r\nHost: {host}\r\n\r\n",
    b"GET " + b"/" * 70000 + b" HTTP/1.1\r\nHost: {host}\r\n\r\n",
]


def raw_request(port, data, timeout=20):
    """Sends bytes and returns the status of the answer, or None when the server closed without one."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        try:
            sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        received = b""
        try:
            while b"\r\n" not in received:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                received += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    if not received.startswith(b"HTTP/1."):
        return None
    return int(received.split(b" ", 2)[1])


def main():
    gavel = Gavel().start()
    host = ("127.0.0.1:%d" % gavel.port).encode()
    client = Client(gavel, timeout=60)
    client.post("/bidders", {"paddle_number": "1", "name": "Someone"})
    failures = []
    count = 0

    def check(label, status):
        nonlocal count
        count += 1
        if status is None or status >= 500:
            failures.append("%s -> %s" % (label[:120], status))

    try:
        for route in ROUTES:
            for query in QUERIES:
                status, _, _ = client.get(route + "?" + query)
                check("GET %s?%s" % (route, query), status)
            for body in BODIES:
                for method in ("POST", "PUT"):
                    status, _, _ = client.request(method, route, body)
                    check("%s %s %r" % (method, route, body[:40]), status)
            big = b"name=" + b"a" * (3 << 20)
            status, _, _ = client.request("POST", route, big)
            check("POST %s oversized" % route, status)
        for path in PATH_GARBAGE:
            for method in ("GET", "POST", "OPTIONS", "HEAD"):
                check("%s %s" % (method, path), raw_request(gavel.port, b"%s %s HTTP/1.1\r\nHost: %s\r\nContent-Length: 0\r\n\r\n"
                                                            % (method.encode(), path.encode(), host)))
        for data in RAW:
            status = raw_request(gavel.port, data.replace(b"{host}", host))
            count += 1
            # Pure binary garbage may be dropped without an answer; anything HTTP-shaped gets one.
            if status is not None and status >= 500:
                failures.append("raw %r -> %s" % (data[:40], status))
        status, _, _ = Client(gavel).get("/bidders")
        if not gavel.alive() or status != 200:
            failures.append("the server stopped serving")
        print("hostile requests answered: %d" % count)
    finally:
        gavel.cleanup()
    return finish(failures)


if __name__ == "__main__":
    sys.exit(main())

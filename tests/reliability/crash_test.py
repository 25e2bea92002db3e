"""Crash safety: the program is killed with SIGKILL at random moments while
registrations and sales stream in. After every kill the database must pass
integrity_check and hold every write whose redirect had been answered."""
import http.client
import random
import sys
import threading
import time

from gavelproc import Client, Gavel, finish, integrity

KILLS = int(sys.argv[1]) if len(sys.argv) > 1 else 25


def writer(gavel, counter, acked, stop):
    client = Client(gavel, timeout=5)
    while not stop.is_set():
        n = counter[0]
        counter[0] += 1
        try:
            status, _, _ = client.post("/bidders", {"paddle_number": str(n), "name": "Bidder %d" % n, "phone": ""})
            if status != 302:
                raise AssertionError("registration of %d answered %d" % (n, status))
            acked["bidders"].add(n)
            status, _, _ = client.post("/clerking", {"lot_number": str(n), "description": "Lot %d" % n,
                                                     "winning_bid_amount": "%d.25" % n, "paddle_number": str(n),
                                                     "clerk_initials": "CK"})
            if status != 302:
                raise AssertionError("sale of lot %d answered %d" % (n, status))
            acked["sales"].add(n)
        except (ConnectionError, OSError, http.client.HTTPException):
            return  # the server was killed mid-request: that write is not acknowledged


def main():
    random.seed(int(time.time()))
    gavel = Gavel()
    counter = [1]
    acked = {"bidders": set(), "sales": set()}
    failures = []
    try:
        for cycle in range(KILLS):
            gavel.start()
            stop = threading.Event()
            thread = threading.Thread(target=writer, args=(gavel, counter, acked, stop))
            thread.start()
            time.sleep(random.uniform(0.05, 0.5))
            gavel.kill()
            stop.set()
            thread.join()
            result = integrity(gavel.db_path)
            if result != "ok":
                failures.append("cycle %d: integrity_check says %s" % (cycle, result))
            conn = gavel.db()
            paddles = {row[0] for row in conn.execute("SELECT paddle_number FROM bidders")}
            sales = {row[0]: (row[1], row[2]) for row in conn.execute(
                "SELECT l.lot_number, b.paddle_number, s.winning_bid_amount FROM sales s "
                "JOIN lots l ON l.id = s.lot_id LEFT JOIN bidders b ON b.id = s.bidder_id")}
            conn.close()
            lost_bidders = acked["bidders"] - paddles
            lost_sales = [n for n in acked["sales"] if sales.get(n) != (n, n + 0.25)]
            if lost_bidders or lost_sales:
                failures.append("cycle %d: lost bidders %s, lost sales %s" % (cycle, sorted(lost_bidders)[:5], lost_sales[:5]))
        print("kills survived: %d; acknowledged writes: %d registrations, %d sales, all found: %s"
              % (KILLS, len(acked["bidders"]), len(acked["sales"]), not failures))
    finally:
        gavel.cleanup()
    return finish(failures)


if __name__ == "__main__":
    sys.exit(main())

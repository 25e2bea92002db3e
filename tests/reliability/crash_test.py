"""Crash safety: the program is killed with SIGKILL at random moments while
registrations, sales, payments and gifts stream in, from the head desk and at
the same time from four desks on 127.0.0.2 (a door, a clerk, a cashier and a
paddle raise, each doing its part of the same guests). After every kill the
database must pass integrity_check and hold every write whose redirect had been
answered, and the activity log must name exactly the writes stored: each with
its row naming the desk that made it, and no row without its write."""
import http.client
import random
import re
import sys
import threading
import time

from gavelproc import Client, Gavel, finish, integrity, open_desks, paired_desk

KILLS = int(sys.argv[1]) if len(sys.argv) > 1 else 25


# The head desk's guests are numbered from 1, the desks' from DESK_NUMBERS:
# which desk made a write follows from its number.
DESK_NUMBERS = 50000
# The desk that makes each kind of write for the desks' guests, and its role.
DESKS = {"bidders": ("Door 1", "door"), "sales": ("Clerk 1", "clerk"),
         "payments": ("Cashier 1", "cashier"), "gifts": ("Paddle raise 1", "paddle_raise")}


def desk_of(kind, n):
    return "Head desk" if n < DESK_NUMBERS else DESKS[kind][0]


def writer(clients, counter, acked, stop, problems):
    """Writes guest after guest: each registered, winning a lot, paying it and
    giving a gift, each step by the client of its kind."""
    try:
        write_guests(clients, counter, acked, stop)
    except AssertionError as problem:
        problems.append(str(problem))


def write_guests(clients, counter, acked, stop):
    while not stop.is_set():
        n = counter[0]
        counter[0] += 1
        try:
            status, _, _ = clients["bidders"].post("/bidders", {"paddle_number": str(n), "name": "Bidder %d" % n,
                                                                "phone": ""})
            if status != 302:
                raise AssertionError("registration of %d answered %d" % (n, status))
            acked["bidders"].add(n)
            status, _, _ = clients["sales"].post("/clerking", {"lot_number": str(n), "description": "Lot %d" % n,
                                                               "winning_bid_amount": "%d.25" % n,
                                                               "paddle_number": str(n), "clerk_initials": "CK"})
            if status != 302:
                raise AssertionError("sale of lot %d answered %d" % (n, status))
            acked["sales"].add(n)
            status, _, page = clients["payments"].get("/checkout?paddle=%d" % n)
            form = re.search(rb'action="(/checkout/\d+/payments)"[\s\S]*?name="expected_balance" value="([^"]*)"',
                             page)
            if status != 200 or not form:
                raise AssertionError("the checkout desk of paddle %d answered %d" % (n, status))
            status, _, _ = clients["payments"].post(form.group(1).decode(), {
                "paddle_number": str(n), "expected_balance": form.group(2).decode(),
                "amount": form.group(2).decode(), "method": "cash"})
            if status != 302:
                raise AssertionError("payment of paddle %d answered %d" % (n, status))
            acked["payments"].add(n)
            status, _, _ = clients["gifts"].post("/donations", {"amount": "10", "paddle_number": str(n)})
            if status != 302:
                raise AssertionError("gift of paddle %d answered %d" % (n, status))
            acked["gifts"].add(n)
        except (ConnectionError, OSError, http.client.HTTPException):
            return  # the server was killed mid-request: that write is not acknowledged


def money(n):
    return "${:,}.25".format(n)


# What the activity log says of each kind of write, by its number n.
ROW_OF = {
    "bidders": lambda n: ("Bidder registered", "paddle %d: Bidder %d" % (n, n)),
    "sales": lambda n: ("Result recorded", "lot %d: paddle %d, %s (new lot: Lot %d)" % (n, n, money(n), n)),
    "payments": lambda n: ("Payment taken", "paddle %d: %s cash" % (n, money(n))),
    "gifts": lambda n: ("Gift recorded", "paddle %d: $10.00" % n),
}


def stored_writes(conn):
    """The numbers of the writes stored, by kind, each as the writer made it."""
    return {
        "bidders": {row[0] for row in conn.execute("SELECT paddle_number FROM bidders")},
        "sales": {row[0] for row in conn.execute(
            "SELECT l.lot_number FROM sales s JOIN lots l ON l.id = s.lot_id "
            "JOIN bidders b ON b.id = s.bidder_id WHERE b.paddle_number = l.lot_number")},
        # A payment or gift counts only with the desk that took it stored.
        "payments": {row[0] for row in conn.execute(
            "SELECT b.paddle_number, p.desk FROM payments p JOIN bidders b ON b.id = p.bidder_id")
            if row[1] == desk_of("payments", row[0])},
        "gifts": {row[0] for row in conn.execute(
            "SELECT b.paddle_number, d.desk FROM donations d JOIN bidders b ON b.id = d.bidder_id")
            if row[1] == desk_of("gifts", row[0])},
    }


def activity_mismatches(conn):
    """Writes stored without their activity row, and rows without their write."""
    rows = set(conn.execute(
        "SELECT desk, action, detail FROM activity WHERE action NOT LIKE 'Desk%' AND action NOT LIKE 'Desks%'"))
    expected = {(desk_of(kind, n),) + ROW_OF[kind](n)
                for kind, numbers in stored_writes(conn).items() for n in numbers}
    total = conn.execute(
        "SELECT count(*) FROM activity WHERE action NOT LIKE 'Desk%' AND action NOT LIKE 'Desks%'").fetchone()[0]
    return sorted(expected - rows)[:5], sorted(rows - expected)[:5], total - len(expected)


def main():
    random.seed(int(time.time()))
    gavel = Gavel()
    counters = {"head": [1], "desks": [DESK_NUMBERS]}
    acked = {"bidders": set(), "sales": set(), "payments": set(), "gifts": set()}
    failures = []
    desks = None
    try:
        for cycle in range(KILLS):
            gavel.start()
            code = open_desks(gavel)
            if desks is None:
                # Paired once: the pairings outlive every kill; only the
                # listener is opened again after each start.
                desks = {kind: paired_desk(gavel, code, name, role) for kind, (name, role) in DESKS.items()}
            head = Client(gavel, timeout=5)
            for desk in desks.values():
                desk.timeout = 5
            stop = threading.Event()
            threads = [threading.Thread(target=writer, args=({kind: head for kind in DESKS}, counters["head"],
                                                             acked, stop, failures)),
                       threading.Thread(target=writer, args=(desks, counters["desks"], acked, stop, failures))]
            for thread in threads:
                thread.start()
            time.sleep(random.uniform(0.05, 0.5))
            gavel.kill()
            stop.set()
            for thread in threads:
                thread.join()
            result = integrity(gavel.db_path)
            if result != "ok":
                failures.append("cycle %d: integrity_check says %s" % (cycle, result))
            conn = gavel.db()
            paddles = {row[0] for row in conn.execute("SELECT paddle_number FROM bidders")}
            sales = {row[0]: (row[1], row[2]) for row in conn.execute(
                "SELECT l.lot_number, b.paddle_number, s.winning_bid_amount FROM sales s "
                "JOIN lots l ON l.id = s.lot_id LEFT JOIN bidders b ON b.id = s.bidder_id")}
            stored = stored_writes(conn)
            without_row, without_write, extra = activity_mismatches(conn)
            conn.close()
            lost_bidders = acked["bidders"] - paddles
            lost_sales = [n for n in acked["sales"] if sales.get(n) != (n, n + 0.25)]
            if lost_bidders or lost_sales:
                failures.append("cycle %d: lost bidders %s, lost sales %s" % (cycle, sorted(lost_bidders)[:5], lost_sales[:5]))
            for kind in ("payments", "gifts"):
                if acked[kind] - stored[kind]:
                    failures.append("cycle %d: lost %s %s" % (cycle, kind, sorted(acked[kind] - stored[kind])[:5]))
            if without_row or without_write or extra:
                failures.append("cycle %d: writes without their activity row %s, rows without their write %s, "
                                "%d rows more than writes" % (cycle, without_row, without_write, extra))
        by_desks = sum(1 for numbers in acked.values() for n in numbers if n >= DESK_NUMBERS)
        print("kills survived: %d; acknowledged writes: %d registrations, %d sales, %d payments, %d gifts "
              "(%d of them by the four desks), all found with their activity rows: %s"
              % (KILLS, len(acked["bidders"]), len(acked["sales"]), len(acked["payments"]), len(acked["gifts"]),
                 by_desks, not failures))
    finally:
        gavel.cleanup()
    return finish(failures)


if __name__ == "__main__":
    sys.exit(main())

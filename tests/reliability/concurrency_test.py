"""Concurrency: parallel clients register bidders and record sales for a while,
colliding on purpose. No request may fail with 500, no paddle may be stored
twice, no lot may get a second sale, and every acknowledged write is there."""
import random
import sys
import threading
import time

from gavelproc import Client, Gavel, finish, integrity

CLIENTS = 8
SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 20


def worker(gavel, seed, deadline, results, lock):
    rng = random.Random(seed)
    client = Client(gavel)
    while time.time() < deadline:
        choice = rng.random()
        if choice < 0.35:
            paddle = rng.randint(1, 300)
            name = "Racer %d" % paddle
            status, shown = client.post_and_read("/bidders", {"paddle_number": str(paddle), "name": name, "phone": ""})
            with lock:
                results["statuses"].append(status)
                if ("success", "Bidder %s (Paddle #%d) registered successfully!" % (name, paddle)) in shown:
                    results["registered"].append(paddle)
        elif choice < 0.8:
            lot = rng.randint(1, 400)
            paddle = rng.choice(["", "0", str(rng.randint(1, 300))])
            amount = "%d.%02d" % (rng.randint(1, 5000), rng.randint(0, 99))
            status, shown = client.post_and_read("/clerking", {
                "lot_number": str(lot), "description": "Lot %d" % lot, "winning_bid_amount": amount,
                "paddle_number": paddle, "clerk_initials": "T%d" % seed})
            with lock:
                results["statuses"].append(status)
                if ("success", "Lot #%d recorded successfully." % lot) in shown:
                    results["recorded"].append(lot)
        else:
            path = rng.choice(["/", "/bidders", "/clerking", "/reports", "/invoices?q=1",
                               "/api/lot/%d" % rng.randint(1, 400), "/api/paddle_valid/%d" % rng.randint(1, 300)])
            status, _, _ = client.get(path)
            with lock:
                results["statuses"].append(status)


def main():
    gavel = Gavel().start()
    results = {"statuses": [], "registered": [], "recorded": []}
    lock = threading.Lock()
    deadline = time.time() + SECONDS
    threads = [threading.Thread(target=worker, args=(gavel, i, deadline, results, lock)) for i in range(CLIENTS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    failures = []
    try:
        errors = [s for s in results["statuses"] if s >= 500]
        if errors:
            failures.append("%d requests answered 5xx" % len(errors))
        if not gavel.alive():
            failures.append("the server died")
        conn = gavel.db()
        duplicates = conn.execute("SELECT paddle_number FROM bidders GROUP BY paddle_number HAVING count(*) > 1").fetchall()
        double_sales = conn.execute("SELECT lot_id FROM sales GROUP BY lot_id HAVING count(*) > 1").fetchall()
        double_lots = conn.execute("SELECT lot_number FROM lots GROUP BY lot_number HAVING count(*) > 1").fetchall()
        paddles = {row[0] for row in conn.execute("SELECT paddle_number FROM bidders")}
        lots_with_sales = {row[0] for row in conn.execute("SELECT l.lot_number FROM sales s JOIN lots l ON l.id = s.lot_id")}
        conn.close()
        if duplicates or double_sales or double_lots:
            failures.append("duplicates: paddles %s, sales %s, lots %s" % (duplicates, double_sales, double_lots))
        if len(results["registered"]) != len(set(results["registered"])):
            failures.append("one paddle was acknowledged twice")
        if set(results["registered"]) - paddles:
            failures.append("acknowledged bidders missing")
        if set(results["recorded"]) - lots_with_sales:
            failures.append("acknowledged sales missing")
        if integrity(gavel.db_path) != "ok":
            failures.append("integrity_check failed")
        print("requests: %d, registrations acknowledged: %d, sales acknowledged: %d"
              % (len(results["statuses"]), len(results["registered"]), len(results["recorded"])))
    finally:
        gavel.cleanup()
    return finish(failures)


if __name__ == "__main__":
    sys.exit(main())

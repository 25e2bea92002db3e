"""Backups under load: backups taken one after another while writers commit.
Every backup must open and pass integrity_check."""
import os
import re
import sys
import threading

from gavelproc import Client, Gavel, finish, integrity

BACKUPS = int(sys.argv[1]) if len(sys.argv) > 1 else 50


def writer(gavel, start, stop):
    client = Client(gavel)
    n = start
    while not stop.is_set():
        client.post("/clerking", {"lot_number": str(n), "description": "Lot %d " % n + "x" * 200,
                                  "winning_bid_amount": "10.00", "paddle_number": "", "clerk_initials": "W"})
        n += 1


def main():
    gavel = Gavel().start()
    stop = threading.Event()
    writers = [threading.Thread(target=writer, args=(gavel, i * 1000000, stop)) for i in range(3)]
    for thread in writers:
        thread.start()
    failures = []
    verified = 0
    try:
        client = Client(gavel)
        for i in range(BACKUPS):
            status, shown = client.post_and_read("/backup", {})
            names = [re.search(r"backed up to (\S+)$", text) for category, text in shown if category == "success"]
            if status != 302 or not names or not names[0]:
                failures.append("backup %d: status %d, messages %s" % (i, status, shown))
                continue
            path = os.path.join(gavel.data_dir, "backups", names[0].group(1))
            result = integrity(path)
            if result != "ok":
                failures.append("backup %d (%s): %s" % (i, path, result))
            else:
                verified += 1
        stop.set()
        for thread in writers:
            thread.join()
        leftovers = [n for n in os.listdir(os.path.join(gavel.data_dir, "backups")) if not n.endswith(".db")]
        if leftovers:
            failures.append("temporary files left behind: %s" % leftovers)
        print("backups verified: %d of %d" % (verified, BACKUPS))
    finally:
        stop.set()
        gavel.cleanup()
    return finish(failures)


if __name__ == "__main__":
    sys.exit(main())

"""Restores under faults, with clerks recording throughout.

- Races: a double restore, a restore followed at once by "Back up now", and a
  restore followed at once by the automatic backup (the last one, taken when
  the program stops), each started just after a second begins so that the
  copies would share a name. Afterwards every acknowledged sale must be in some
  file: the database or one of the backups.
- Two plain backups in one second still give one file.
- Kills in the middle of a restore or a backup: the next start leaves no
  working file in the data folder or the backups folder."""
import os
import re
import sqlite3
import sys
import threading
import time

from gavelproc import Client, Gavel, finish

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
KILLS = int(sys.argv[2]) if len(sys.argv) > 2 else 12


class Writers:
    """Clerks recording sales of fresh lot numbers; a sale counts once its
    success message is shown."""

    def __init__(self, gavel, count=2):
        self.gavel = gavel
        self.acked = set()
        self.lock = threading.Lock()
        self.stop_event = threading.Event()
        self.next = [1000000 * (i + 1) for i in range(count)]
        self.threads = []
        self.errors = []

    def start(self):
        self.stop_event.clear()
        self.threads = [threading.Thread(target=self._run, args=(i,)) for i in range(len(self.next))]
        for thread in self.threads:
            thread.start()
        return self

    def _run(self, index):
        client = Client(self.gavel, timeout=30)
        while not self.stop_event.is_set():
            n = self.next[index]
            self.next[index] += 1
            try:
                status, shown = client.post_and_read("/clerking", {
                    "lot_number": str(n), "description": "Lot %d" % n, "winning_bid_amount": "10.00",
                    "paddle_number": "", "clerk_initials": "RS"})
            except OSError:
                return  # the server stopped mid-request: not acknowledged
            if status == 302 and ("success", "Lot #%d recorded successfully." % n) in shown:
                with self.lock:
                    self.acked.add(n)

    def count(self):
        with self.lock:
            return len(self.acked)

    def wait_for(self, more, timeout=20):
        target = self.count() + more
        deadline = time.time() + timeout
        while self.count() < target and time.time() < deadline:
            time.sleep(0.01)

    def stop(self):
        self.stop_event.set()
        for thread in self.threads:
            thread.join()


def lot_numbers(path):
    conn = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=10)
    try:
        return {row[0] for row in conn.execute("SELECT lot_number FROM lots")}
    finally:
        conn.close()


def every_file(gavel):
    folder = os.path.join(gavel.data_dir, "backups")
    files = [gavel.db_path] + [os.path.join(folder, n) for n in sorted(os.listdir(folder))
                               if re.fullmatch(r"backup_[-_0-9]+\.db", n)]
    return files


def missing_sales(gavel, acked):
    found = set()
    for path in every_file(gavel):
        found |= lot_numbers(path)
    return sorted(acked - found)


def at_start_of_second():
    """Sleeps until a few milliseconds after the next second begins."""
    now = time.time()
    time.sleep(1 - (now - int(now)) + 0.005)


def backup(client):
    status, shown = client.post_and_read("/backup", {})
    names = [m.group(1) for category, text in shown if category == "success"
             for m in [re.search(r"backed up to (\S+)$", text)] if m]
    if status != 302 or not names:
        raise AssertionError("backup: status %d, messages %s" % (status, shown))
    return names[0]


def restore(client, name, failures, label):
    status, shown = client.post_and_read("/backups/restore", {"filename": name})
    if status != 302 or not any(c == "success" and t.startswith("Restored ") for c, t in shown):
        failures.append("%s: restoring %s answered %d %s" % (label, name, status, shown))


def races(failures):
    gavel = Gavel().start()
    writers = Writers(gavel).start()
    try:
        client = Client(gavel)
        for round_number in range(ROUNDS):
            # A double restore: two clicks on the same backup, at once.
            chosen = backup(client)
            writers.wait_for(5)
            at_start_of_second()
            clicks = [threading.Thread(target=restore, args=(Client(gavel), chosen, failures, "double restore"))
                      for _ in range(2)]
            for click in clicks:
                click.start()
            for click in clicks:
                click.join()

            # A restore and then "Back up now" in the same second.
            chosen = backup(client)
            writers.wait_for(5)
            at_start_of_second()
            restore(client, chosen, failures, "restore, then back up")
            backup(client)
            writers.wait_for(5)

        # A restore and then the automatic backup the program takes as it stops.
        for round_number in range(ROUNDS):
            chosen = backup(client)
            writers.wait_for(5)
            at_start_of_second()
            restore(client, chosen, failures, "restore, then stop")
            writers.stop()
            gavel.stop()
            gavel.start()
            writers.start()
            writers.wait_for(5)
        writers.stop()

        lost = missing_sales(gavel, writers.acked)
        if lost:
            failures.append("%d of %d acknowledged sales are in no file at all, e.g. lots %s"
                            % (len(lost), len(writers.acked), lost[:10]))
        print("races: %d acknowledged sales, %d files, %d missing"
              % (len(writers.acked), len(every_file(gavel)), len(lost)))
    finally:
        writers.stop()
        gavel.cleanup()


def plain_backups_share_a_second(failures):
    gavel = Gavel().start()
    try:
        client = Client(gavel)
        for attempt in range(3):
            at_start_of_second()
            first, second = backup(client), backup(client)
            if first == second:
                names = [n for n in os.listdir(os.path.join(gavel.data_dir, "backups")) if n == first]
                if len(names) != 1:
                    failures.append("two backups in one second: %s" % names)
                return
        failures.append("two plain backups in the same second got two names: %s, %s" % (first, second))
    finally:
        gavel.cleanup()


def working_files(data_dir):
    folder = os.path.join(data_dir, "backups")
    return ([n for n in os.listdir(data_dir) if n.startswith(".restore-") or ".tmp-" in n] +
            ["backups/" + n for n in os.listdir(folder) if ".tmp-" in n])


def fill(path, lots):
    conn = sqlite3.connect(path, timeout=10)
    with conn:
        conn.executemany("INSERT INTO lots (lot_number, description) VALUES (?, ?)",
                         ((n, "Lot %d " % n + "x" * 1000) for n in range(1, lots + 1)))
    conn.close()


def kills(failures):
    gavel = Gavel().start()
    caught = 0
    try:
        gavel.stop()
        fill(gavel.db_path, 40000)  # about 45 MB: a restore and a backup take a while
        gavel.start()
        chosen = backup(Client(gavel))
        for cycle in range(KILLS):
            target, fields = (("/backups/restore", {"filename": chosen}) if cycle % 2 == 0
                              else ("/backup", {}))
            thread = threading.Thread(target=lambda: _ignore_errors(Client(gavel).post, target, fields))
            thread.start()
            time.sleep(0.02 + 0.03 * (cycle % 5))
            gavel.kill()
            thread.join()
            if working_files(gavel.data_dir):
                caught += 1
            gavel.start()
            left = working_files(gavel.data_dir)
            if left:
                failures.append("kill %d (%s): the start left working files: %s" % (cycle, target, left))
        print("kills: %d, %d of them left working files for the start to remove" % (KILLS, caught))
    finally:
        gavel.cleanup()


def _ignore_errors(call, *args):
    try:
        call(*args)
    except OSError:
        pass


def main():
    failures = []
    races(failures)
    plain_backups_share_a_second(failures)
    kills(failures)
    return finish(failures)


if __name__ == "__main__":
    sys.exit(main())

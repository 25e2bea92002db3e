/*
 * Runs one unit's database work as one SQLite transaction on a pool connection leased at first
 * use. db() begins a deferred transaction and begin_write() an immediate one. The open_ flag tells
 * commit() and rollback() whether there is a transaction to end.
 */
#include "app/models/unit_of_work.h"

#include <stdexcept>

namespace gavel {

UnitOfWork::UnitOfWork(ConnectionPool& pool) : pool_(pool) {}

UnitOfWork::~UnitOfWork() {
  try {
    rollback();
  } catch (...) {
    // The pool rolls back or drops a connection that is still in a transaction.
  }
}

Connection& UnitOfWork::connection() {
  if (!lease_) lease_.emplace(pool_.acquire());
  return **lease_;
}

Connection& UnitOfWork::db() {
  Connection& db = connection();
  if (!open_) {
    db.prepare("BEGIN").run();
    open_ = true;
  }
  return db;
}

Connection& UnitOfWork::begin_write() {
  Connection& db = connection();
  if (open_) throw std::logic_error("begin_write() after the unit of work had begun reading");
  db.prepare("BEGIN IMMEDIATE").run();
  open_ = true;
  return db;
}

void UnitOfWork::commit() {
  if (!open_) return;
  connection().prepare("COMMIT").run();
  open_ = false;
}

void UnitOfWork::rollback() {
  if (!open_) return;
  // Cleared before ROLLBACK runs, so if ROLLBACK throws, the unit is already marked closed and the
  // destructor's rollback() returns at once.
  open_ = false;
  connection().prepare("ROLLBACK").run();
}

}  // namespace gavel

// UnitOfWork: one request's database work, as one SQLite transaction.
//
// The connection is leased from the pool on first use and a transaction begins
// then; every change made through it is pending, and visible to the unit's own
// queries, until commit() writes them all at once. Whatever is not committed
// when the unit ends is rolled back, so a handler that rejects its input after
// staging changes simply returns. A unit belongs to one thread.
#pragma once

#include <optional>

#include "app/models/database.h"

namespace gavel {

class UnitOfWork {
 public:
  explicit UnitOfWork(ConnectionPool& pool);
  ~UnitOfWork();
  UnitOfWork(const UnitOfWork&) = delete;
  UnitOfWork& operator=(const UnitOfWork&) = delete;

  // The connection, inside a transaction (a deferred one, begun on first use).
  Connection& db();
  // Begins the transaction as a writer, taking the database's write lock
  // before anything is read, so that the reads a decision rests on cannot be
  // changed by another request before this one commits. Waits up to the busy
  // timeout for another writer; throws DbError when it stays locked.
  // REQUIRES: nothing was read or written in this unit since the last commit.
  Connection& begin_write();
  // Writes every pending change in one transaction. Later reads see the
  // database afresh. Does nothing when no transaction is open.
  void commit();
  // Discards pending changes now (the destructor does this too).
  void rollback();

 private:
  Connection& connection();

  ConnectionPool& pool_;
  std::optional<ConnectionPool::Lease> lease_;
  bool open_ = false;
};

}  // namespace gavel

#pragma once

#include <QtCore/QString>

#include <exception>
#include <functional>
#include <span>
#include <vector>

namespace quintrel {

class SqliteConnection;

using TransactionBody = std::function<void(SqliteConnection &)>;

// Who checks the foreign keys of a grouped write: SQLite row by row, or the body itself, which
// writes only rows whose parent it has just written or found (its group then runs with
// SQLite's checks suspended).
enum class ReferenceChecks { perRow, byBody };

// How one transaction ended: no error, or the error and, when the commit or the rollback
// was what failed, that phase ("commit", "rollback").
struct TransactionOutcome {
    std::exception_ptr error;
    QString failedPhase;
};

// Runs body between BEGIN IMMEDIATE and COMMIT; a failure rolls the transaction back.
TransactionOutcome runTransaction(SqliteConnection &connection, const TransactionBody &body);

// Runs the bodies in order in one shared transaction, so that many small writes pay for one
// commit. When any body or the shared commit fails, everything is rolled back and each body
// runs again in a transaction of its own: a bad write fails alone and every other write is
// reported only once it is committed. Bodies must therefore change nothing but the database.
std::vector<TransactionOutcome> runGroupedTransactions(SqliteConnection &connection, std::span<const TransactionBody *const> bodies);

} // namespace quintrel

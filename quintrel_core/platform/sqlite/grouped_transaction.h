#pragma once

#include <QtCore/QString>

#include <exception>
#include <functional>
#include <span>
#include <vector>

namespace quintrel {

class SqliteConnection;

using TransactionBody = std::function<void(SqliteConnection &)>;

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

/*
 * Runs database bodies in transactions and turns their exceptions into outcomes. A group is first
 * tried as one transaction; if that fails, its error is dropped and every body runs again through
 * runTransaction, which yields one outcome per body, in the order given.
 */
#include "quintrel_core/platform/sqlite/grouped_transaction.h"

#include "quintrel_core/platform/sqlite/sqlite_connection.h"

namespace quintrel {

namespace {

// Rolls back whatever is still open; SQLite ends the transaction itself on some errors.
QString rollBackQuietly(SqliteConnection &c)
{
    if (!c.inTransaction())
        return {};
    try {
        c.rollback();
    } catch (...) {
        return QStringLiteral("rollback");
    }
    return {};
}

} // namespace

TransactionOutcome runTransaction(SqliteConnection &c, const TransactionBody &body)
{
    TransactionOutcome outcome;
    try {
        c.begin();
        body(c);
    } catch (...) {
        outcome.error = std::current_exception();
        // Stays empty when the rollback works, so a phase here means the rollback failed too;
        // error keeps the first failure.
        outcome.failedPhase = rollBackQuietly(c);
        return outcome;
    }
    try {
        c.commit();
    } catch (...) {
        outcome.error = std::current_exception();
        outcome.failedPhase = QStringLiteral("commit");
        rollBackQuietly(c);
    }
    return outcome;
}

std::vector<TransactionOutcome> runGroupedTransactions(SqliteConnection &c, std::span<const TransactionBody *const> bodies)
{
    std::vector<TransactionOutcome> outcomes(bodies.size());
    // A lone body gains nothing from sharing and would run twice on failure.
    if (bodies.size() == 1) {
        outcomes.front() = runTransaction(c, *bodies.front());
        return outcomes;
    }
    if (bodies.empty())
        return outcomes;
    bool grouped = true;
    try {
        c.begin();
        for (const TransactionBody *body : bodies)
            (*body)(c);
        c.commit();
    } catch (...) {
        grouped = false;
        rollBackQuietly(c);
    }
    if (grouped)
        return outcomes;
    // If the second of three bodies throws, the third has not run yet and the first is rolled
    // back; now all three run, and only outcomes[1] carries that error.
    for (size_t i = 0; i < bodies.size(); ++i)
        outcomes[i] = runTransaction(c, *bodies[i]);
    return outcomes;
}

} // namespace quintrel

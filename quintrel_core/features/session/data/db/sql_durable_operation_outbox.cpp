/*
 * Keeps durable operations as rows of one table and moves them between states with SQL statements
 * that name both id and revision. Work enters through enqueue and is handed out by ready; its
 * outcome comes back through checkpoint, defer, recordFailure, recordTerminalFailure or remove. An
 * update that matches raises the revision by one, so a caller holding an older revision changes
 * nothing and gets false or an empty result. Dead letters that require resolution follow a second
 * path: claimRecovery stores a token with an expiry, and the later recovery calls must present
 * that token.
 */
#include "quintrel_core/features/session/data/db/sql_durable_operation_outbox.h"

#include "quintrel_core/features/session/data/db/session_database.h"
#include "quintrel_core/features/session/data/db/session_database_tables.h"
#include "quintrel_core/platform/sqlite/sqlite_connection.h"

namespace quintrel {

namespace {

// Matches a dead letter that still awaits recovery: it needs resolution and its recovery is not
// exhausted. It binds two values, id and then revision, so those must come first in the argument
// list of a statement that starts its condition with it.
const QString kDeadLetterGuard = QStringLiteral(
    "id = ? AND revision = ? AND dead_lettered_at_ms IS NOT NULL AND requires_resolution = 1 AND recovery_exhausted_at_ms IS NULL");

// Builds the list for an IN condition: a count of 3 gives "(?, ?, ?)". The caller must bind
// exactly that many values at this place. A count of 0 would give "()", which list and nextDueAt
// avoid by returning early when there are no kinds.
QString placeholders(qsizetype count)
{
    QStringList marks;
    for (qsizetype i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return '(' + marks.join(", ") + ')';
}

// Turns an empty result into an empty optional, so that a row which is absent or failed its
// revision condition reaches callers as nullopt. Further rows are ignored; the queries that use it
// select by id.
std::optional<DurableOperation> firstDecoded(const SqlResult &result)
{
    if (result.isEmpty())
        return std::nullopt;
    return SqlDurableOperationOutbox::decode(SqlRow(result, 0));
}

} // namespace

// Maps a table row to an operation without failing on a bad payload. The problem is put in
// payloadErrorCode, while id, revision and the other columns are still filled, so a caller can
// still address the row.
DurableOperation SqlDurableOperationOutbox::decode(const SqlRow &r)
{
    const DurableOperationRow row = DurableOperationRow::map(r);
    DurableOperation op;
    op.id = row.id;
    op.kind = row.kind;
    op.deduplicationKey = row.deduplicationKey;
    op.payloadVersion = row.payloadVersion;
    // Text that parses but is not an object, such as "[1]", gets a different code from text that
    // does not parse at all. In both cases op.payload keeps its initial value, so payloadErrorCode
    // has to be looked at before the payload is used.
    if (auto parsed = tryParseJson(row.payloadJson.toUtf8())) {
        if (parsed->is_object())
            op.payload = std::move(*parsed);
        else
            op.payloadErrorCode = QStringLiteral("durable_payload_not_object");
    } else {
        op.payloadErrorCode = QStringLiteral("durable_payload_decode_failed");
    }
    op.phase = row.phase;
    op.revision = row.revision;
    op.attemptCount = row.attemptCount;
    op.recoveryAttemptCount = row.recoveryAttemptCount;
    op.createdAtMs = row.createdAtMs;
    op.updatedAtMs = row.updatedAtMs;
    op.lastAttemptAtMs = row.lastAttemptAtMs;
    op.nextAttemptAtMs = row.nextAttemptAtMs;
    // Any other stored text, or null, leaves the field as DurableOperation initialises it. These
    // two literals must stay the same as the ones defer and recordFailure write.
    if (row.schedulingDisposition == QLatin1String("failure"))
        op.schedulingDisposition = DurableOperationSchedulingDisposition::failure;
    else if (row.schedulingDisposition == QLatin1String("deferred"))
        op.schedulingDisposition = DurableOperationSchedulingDisposition::deferred;
    op.lastErrorCode = row.lastErrorCode;
    op.deadLetteredAtMs = row.deadLetteredAtMs;
    op.requiresResolution = row.requiresResolution;
    op.recoveryExhaustedAtMs = row.recoveryExhaustedAtMs;
    op.recoveryLastErrorCode = row.recoveryLastErrorCode;
    op.recoveryClaimToken = row.recoveryClaimToken;
    op.recoveryClaimExpiresAtMs = row.recoveryClaimExpiresAtMs;
    return op;
}

// Looks up, possibly deletes and inserts in one transaction, so no other writer can slip in a row
// with the same kind and key between the lookup and the insert. The returned operation may be an
// older one with another id and payload, so callers must go on with its id and revision and not
// with the values they passed.
QCoro::Task<DurableOperation> SqlDurableOperationOutbox::enqueue(QString deduplicationKey, QString id, QString initialPhase,
                                                                 QString kind, qint64 nowMs, Json payload, qint64 payloadVersion)
{
    SqlCompanion row = durableOperationInsertCompanion(id, kind, deduplicationKey, payloadVersion,
                                                       QString::fromUtf8(toJsonBytes(payload)), initialPhase, nowMs);
    // Checked before the transaction starts, so a row that is refused throws without touching the
    // table.
    row.validateIntegrity(true);
    // The captures are copies, so the body does not depend on the lifetime of this function's
    // parameters.
    std::function<DurableOperation(SqliteConnection &)> body = [row, kind, deduplicationKey, id](SqliteConnection &c) {
        const SqlResult existing =
            c.select("SELECT * FROM durable_operations WHERE kind = ? AND deduplication_key = ?", {kind, deduplicationKey});
        if (!existing.isEmpty()) {
            DurableOperation held = decode(SqlRow(existing, 0));
            // An outstanding operation wins: it is returned unchanged and the new payload, phase
            // and id are dropped. Enqueuing the same work twice thus gives one row.
            if (held.isOutstanding())
                return held;
            // The held row is finished with, so it makes way for the new one under the same kind
            // and key. Its attempt counts and error codes go with it.
            c.execute("DELETE FROM durable_operations WHERE id = ?", {held.id});
        }
        c.execute(row.insertSql(), row.presentValues());
        // Reading the row back, rather than building the result from the parameters, also gives
        // the columns that the insert did not name.
        auto inserted = firstDecoded(c.select("SELECT * FROM durable_operations WHERE id = ?", {id}));
        if (!inserted)
            throw std::runtime_error("The enqueued durable operation could not be read back.");
        return *inserted;
    };
    co_return co_await m_db.transaction<DurableOperation>(std::move(body));
}

QCoro::Task<std::optional<DurableOperation>> SqlDurableOperationOutbox::get(QString id)
{
    auto pending1 = m_db.select("SELECT * FROM durable_operations WHERE id = ? LIMIT 1", {id});
    const SqlResult result = co_await std::move(pending1);
    co_return firstDecoded(result);
}

// Shared query behind ready, pending, outstanding and deadLetters. The condition and order are
// pasted into the SQL, so they must be fixed text from this class and never outside input; kinds
// and limit are bound. A condition containing OR needs its own parentheses, because AND is
// appended to it.
QCoro::Task<std::vector<DurableOperation>> SqlDurableOperationOutbox::list(QString condition, QStringList kinds,
                                                                           SqlArgs leadingArgs, QString order, int limit)
{
    std::vector<DurableOperation> out;
    // No kinds means no rows, not rows of every kind.
    if (kinds.isEmpty())
        co_return out;
    QString sql = "SELECT * FROM durable_operations WHERE " + condition + " AND kind IN " + placeholders(kinds.size())
        + " ORDER BY " + order;
    // Values are bound by position, so they must follow the order of the marks: the condition's
    // values, the kinds, then the limit. For ready with two kinds and a limit of 10 that is nowMs,
    // kind, kind, 10.
    SqlArgs args = std::move(leadingArgs);
    for (const auto &k : kinds)
        args.emplace_back(k);
    // Zero or a negative limit leaves the clause out and returns every match.
    if (limit > 0) {
        sql += QLatin1String(" LIMIT ?");
        args.emplace_back(qint64(limit));
    }
    auto pending2 = m_db.select(sql.toStdString(), std::move(args));
    const SqlResult result = co_await std::move(pending2);
    out.reserve(result.rowCount());
    for (int r = 0; r < result.rowCount(); ++r)
        out.push_back(decode(SqlRow(result, r)));
    co_return out;
}

// Gives live operations that were never scheduled or whose time has come; a next attempt at
// exactly nowMs counts as due. Oldest come first, with id settling equal creation times so the
// order is stable. Nothing is marked as taken, so two callers can receive the same operation, and
// the revision check on their later writes decides between them.
QCoro::Task<std::vector<DurableOperation>> SqlDurableOperationOutbox::ready(QStringList kinds, int limit, qint64 nowMs)
{
    const QString condition = QStringLiteral("dead_lettered_at_ms IS NULL AND (next_attempt_at_ms IS NULL OR next_attempt_at_ms <= ?)");
    const QString order = QStringLiteral("created_at_ms, id");
    // A limit of zero or less becomes -1, which list treats as no limit.
    auto pending1 = list(condition, std::move(kinds), SqlArgs{nowMs}, order, std::max(limit, 0) == 0 ? -1 : limit);
    co_return co_await std::move(pending1);
}

// Unlike ready, this includes operations whose next attempt still lies in the future.
QCoro::Task<std::vector<DurableOperation>> SqlDurableOperationOutbox::pending(QStringList kinds)
{
    const QString condition = QStringLiteral("dead_lettered_at_ms IS NULL");
    const QString order = QStringLiteral("created_at_ms, id");
    auto pending2 = list(condition, std::move(kinds), SqlArgs{}, order, 0);
    co_return co_await std::move(pending2);
}

// Adds to the pending operations the dead letters that still require resolution. The outer
// parentheses keep the OR together when list appends its kind condition; without them, pending
// rows of any kind would match.
QCoro::Task<std::vector<DurableOperation>> SqlDurableOperationOutbox::outstanding(QStringList kinds)
{
    const QString condition = QStringLiteral("(dead_lettered_at_ms IS NULL OR requires_resolution = 1)");
    const QString order = QStringLiteral("created_at_ms, id");
    auto pending3 = list(condition, std::move(kinds), SqlArgs{}, order, 0);
    co_return co_await std::move(pending3);
}

// Covers dead letters whether or not they require resolution, ordered by when they were given up
// rather than when they were created.
QCoro::Task<std::vector<DurableOperation>> SqlDurableOperationOutbox::deadLetters(QStringList kinds)
{
    const QString condition = QStringLiteral("dead_lettered_at_ms IS NOT NULL");
    const QString order = QStringLiteral("dead_lettered_at_ms, id");
    auto pending4 = list(condition, std::move(kinds), SqlArgs{}, order, 0);
    co_return co_await std::move(pending4);
}

// Uses the same notion of outstanding as the outstanding query, for one kind and key, so a dead
// letter that needs no resolution does not count.
QCoro::Task<bool> SqlDurableOperationOutbox::containsOutstanding(QString deduplicationKey, QString kind)
{
    auto pending3 = m_db.select(
        "SELECT id FROM durable_operations WHERE kind = ? AND deduplication_key = ? AND (dead_lettered_at_ms IS NULL OR "
        "requires_resolution = 1) LIMIT 1",
        {kind, deduplicationKey});
    const SqlResult result = co_await std::move(pending3);
    co_return !result.isEmpty();
}

// Tells when the next live operation of these kinds is due, or nothing if there is none. The
// result may lie in the past, which means there is work now.
QCoro::Task<std::optional<qint64>> SqlDurableOperationOutbox::nextDueAt(QStringList kinds)
{
    if (kinds.isEmpty())
        co_return std::nullopt;
    SqlArgs args;
    for (const auto &k : kinds)
        args.emplace_back(k);
    const QString in = placeholders(kinds.size());
    // Operations without a schedule are due from their creation, so they are looked for first and
    // the oldest one's creation time is the answer. The arguments are passed as a copy here
    // because the second query binds the same kinds again.
    auto pending4 = m_db.select(
        ("SELECT created_at_ms FROM durable_operations WHERE dead_lettered_at_ms IS NULL AND next_attempt_at_ms IS NULL AND kind IN "
         + in + " ORDER BY created_at_ms, id LIMIT 1")
            .toStdString(),
        args);
    const SqlResult unscheduled = co_await std::move(pending4);
    if (!unscheduled.isEmpty())
        co_return SqlRow(unscheduled, 0).integer("created_at_ms");
    // Reached only when every live operation has a schedule; the earliest one is the answer. With
    // next attempts at 700 and 400, the result is 400.
    auto pending5 = m_db.select(
        ("SELECT next_attempt_at_ms FROM durable_operations WHERE dead_lettered_at_ms IS NULL AND next_attempt_at_ms IS NOT NULL "
         "AND kind IN "
         + in + " ORDER BY next_attempt_at_ms, created_at_ms, id LIMIT 1")
            .toStdString(),
        args);
    const SqlResult scheduled = co_await std::move(pending5);
    if (scheduled.isEmpty())
        co_return std::nullopt;
    co_return SqlRow(scheduled, 0).integer("next_attempt_at_ms");
}

// Postpones an operation without counting an attempt: attempt_count and last_attempt_at_ms stay as
// they were, and the reason is kept in last_error_code. False means that the row is gone or its
// revision has moved on.
QCoro::Task<bool> SqlDurableOperationOutbox::defer(qint64 revision, QString id, qint64 nextAttemptAtMs, qint64 nowMs, QString reason)
{
    auto pending6 = m_db.execute(
        "UPDATE durable_operations SET revision = revision + 1, updated_at_ms = ?, next_attempt_at_ms = ?, "
        "scheduling_disposition = 'deferred', last_error_code = ? WHERE id = ? AND revision = ?",
        {nowMs, nextAttemptAtMs, reason, id, revision});
    const qint64 changed = co_await std::move(pending6);
    co_return changed == 1;
}

// Counts a failed attempt and schedules the next. The caller chooses nextAttemptAtMs; no backoff
// or attempt limit is applied here.
QCoro::Task<bool> SqlDurableOperationOutbox::recordFailure(qint64 nowMs, QString errorCode, qint64 revision, QString id,
                                                           qint64 nextAttemptAtMs)
{
    auto pending7 = m_db.execute(
        "UPDATE durable_operations SET revision = revision + 1, attempt_count = attempt_count + 1, updated_at_ms = ?, "
        "last_attempt_at_ms = ?, next_attempt_at_ms = ?, scheduling_disposition = ?, last_error_code = ? WHERE id = ? AND "
        "revision = ?",
        {nowMs, nowMs, nextAttemptAtMs, QStringLiteral("failure"), errorCode, id, revision});
    const qint64 changed = co_await std::move(pending7);
    co_return changed == 1;
}

// Counts the last attempt and turns the operation into a dead letter, which takes it out of ready,
// pending and nextDueAt. The recovery columns are cleared so that recovery starts from zero. With
// requiresResolution the operation stays outstanding and can be claimed for recovery; without it,
// a later enqueue may replace it.
QCoro::Task<bool> SqlDurableOperationOutbox::recordTerminalFailure(qint64 nowMs, QString errorCode, qint64 revision, QString id,
                                                                   bool requiresResolution)
{
    auto pending8 = m_db.execute(
        "UPDATE durable_operations SET revision = revision + 1, attempt_count = attempt_count + 1, updated_at_ms = ?, "
        "last_attempt_at_ms = ?, next_attempt_at_ms = NULL, scheduling_disposition = NULL, last_error_code = ?, "
        "dead_lettered_at_ms = ?, requires_resolution = ?, recovery_attempt_count = 0, recovery_exhausted_at_ms = NULL, "
        "recovery_last_error_code = NULL, recovery_claim_token = NULL, recovery_claim_expires_at_ms = NULL WHERE id = ? AND "
        "revision = ?",
        {nowMs, nowMs, errorCode, nowMs, sqlBool(requiresResolution), id, revision});
    const qint64 changed = co_await std::move(pending8);
    co_return changed == 1;
}

// Deletes only the revision the caller has seen, so an operation that was changed meanwhile
// survives and the call gives false.
QCoro::Task<bool> SqlDurableOperationOutbox::remove(qint64 revision, QString id)
{
    auto pending9 = m_db.execute("DELETE FROM durable_operations WHERE id = ? AND revision = ?", {id, revision});
    const qint64 changed = co_await std::move(pending9);
    co_return changed == 1;
}

// Moves an operation to another phase and gives it back with its new revision, which the next
// write must use. Attempts, schedule, errors, dead-letter marks and any recovery claim belong to
// the phase being left, so all are reset.
QCoro::Task<std::optional<DurableOperation>> SqlDurableOperationOutbox::checkpoint(qint64 revision, QString id, qint64 nowMs,
                                                                                   QString targetPhase)
{
    // Two statements without a transaction: the revision condition keeps the update safe.
    auto pending10 = m_db.select("SELECT * FROM durable_operations WHERE id = ? AND revision = ?", {id, revision});
    const SqlResult found = co_await std::move(pending10);
    std::optional<DurableOperation> current = firstDecoded(found);
    if (!current)
        co_return std::nullopt;
    // Already in the target phase: nothing is written, so the revision stays the same and the
    // attempt count is not reset.
    if (current->phase == targetPhase)
        co_return current;
    auto pending11 = m_db.execute(
        "UPDATE durable_operations SET phase = ?, revision = revision + 1, attempt_count = 0, updated_at_ms = ?, "
        "last_attempt_at_ms = NULL, next_attempt_at_ms = NULL, scheduling_disposition = NULL, last_error_code = NULL, "
        "dead_lettered_at_ms = NULL, requires_resolution = 0, recovery_attempt_count = 0, recovery_exhausted_at_ms = NULL, "
        "recovery_last_error_code = NULL, recovery_claim_token = NULL, recovery_claim_expires_at_ms = NULL WHERE id = ? AND "
        "revision = ?",
        {targetPhase, nowMs, id, revision});
    const qint64 changed = co_await std::move(pending11);
    // Another writer changed or removed the row after the select above.
    if (changed != 1)
        co_return std::nullopt;
    // Asking for revision + 1 gives the row just as this update left it, never a later state
    // written by someone else.
    auto pending12 = m_db.select("SELECT * FROM durable_operations WHERE id = ? AND revision = ?", {id, revision + 1});
    const SqlResult moved = co_await std::move(pending12);
    co_return firstDecoded(moved);
}

// Runs a conditional update and reads its row in one transaction, so the returned operation is the
// result of this very update. Unless exactly one row changed, the result is empty and the read is
// skipped.
QCoro::Task<std::optional<DurableOperation>> SqlDurableOperationOutbox::updateAndReadBack(std::string update, SqlArgs args,
                                                                                         std::string readBack, SqlArgs readArgs)
{
    std::function<std::optional<DurableOperation>(SqliteConnection &)> body =
        [update = std::move(update), args = std::move(args), readBack = std::move(readBack),
         readArgs = std::move(readArgs)](SqliteConnection &c) -> std::optional<DurableOperation> {
        if (c.execute(update, args) != 1)
            return std::nullopt;
        return firstDecoded(c.select(readBack, readArgs));
    };
    co_return co_await m_db.transaction<std::optional<DurableOperation>>(std::move(body));
}

// Takes a dead letter for recovery until expiryMs. It succeeds when there is no claim or the
// present one has run out. A claim that expires at 1000 can be taken over at 1000, while its
// holder's calls need an expiry later than now, so the two never both hold it.
QCoro::Task<std::optional<DurableOperation>> SqlDurableOperationOutbox::claimRecovery(QString token, qint64 revision, QString id,
                                                                                      qint64 expiryMs, qint64 nowMs)
{
    // An empty token could not tell holders apart, and a claim that ends at or before now would be
    // expired from the start.
    if (token.isEmpty() || expiryMs <= nowMs)
        co_return std::nullopt;
    auto pending13 = updateAndReadBack(
        "UPDATE durable_operations SET revision = revision + 1, updated_at_ms = ?, recovery_claim_token = ?, "
        "recovery_claim_expires_at_ms = ? WHERE id = ? AND revision = ? AND dead_lettered_at_ms IS NOT NULL AND "
        "requires_resolution = 1 AND recovery_exhausted_at_ms IS NULL AND (recovery_claim_token IS NULL OR "
        "recovery_claim_expires_at_ms IS NULL OR recovery_claim_expires_at_ms <= ?)",
        {nowMs, token, expiryMs, id, revision, nowMs},
        "SELECT * FROM durable_operations WHERE id = ? AND revision = ? AND recovery_claim_token = ?", {id, revision + 1, token});
    co_return co_await std::move(pending13);
}

// Extends a claim that is still running, and only to a later time. For one expiring at 1000, a
// renewal at 900 to 1500 succeeds, one to 1000 changes nothing, and one made at 1000 comes too
// late. The revision rises here too, so the holder must go on with the returned one.
QCoro::Task<std::optional<DurableOperation>> SqlDurableOperationOutbox::renewRecoveryClaim(QString token, qint64 revision, QString id,
                                                                                           qint64 newExpiryMs, qint64 nowMs)
{
    if (token.isEmpty() || newExpiryMs <= nowMs)
        co_return std::nullopt;
    auto pending14 = updateAndReadBack(
        "UPDATE durable_operations SET revision = revision + 1, updated_at_ms = ?, recovery_claim_expires_at_ms = ? WHERE id = ? "
        "AND revision = ? AND dead_lettered_at_ms IS NOT NULL AND requires_resolution = 1 AND recovery_exhausted_at_ms IS NULL "
        "AND recovery_claim_token = ? AND recovery_claim_expires_at_ms > ? AND recovery_claim_expires_at_ms < ?",
        {nowMs, newExpiryMs, id, revision, token, nowMs, newExpiryMs},
        "SELECT * FROM durable_operations WHERE id = ? AND revision = ? AND recovery_claim_token = ?", {id, revision + 1, token});
    co_return co_await std::move(pending14);
}

// Counts a failed recovery and gives up the claim, so the next try needs a new claimRecovery. An
// expired claim cannot report.
QCoro::Task<std::optional<DurableOperation>> SqlDurableOperationOutbox::recordRecoveryFailure(qint64 nowMs, QString token,
                                                                                              QString errorCode, qint64 revision,
                                                                                              QString id, int recoveryAttemptLimit)
{
    if (token.isEmpty())
        co_return std::nullopt;
    // The right-hand sides see the values from before the update, hence the + 1 in the CASE as
    // well. With a limit of 3 and a stored count of 2, 3 >= 3 marks the recovery exhausted; a
    // stored count of 1 leaves it open.
    auto pending15 = updateAndReadBack(
        "UPDATE durable_operations SET revision = revision + 1, updated_at_ms = ?, recovery_attempt_count = "
        "recovery_attempt_count + 1, recovery_exhausted_at_ms = CASE WHEN recovery_attempt_count + 1 >= ? THEN ? ELSE NULL END, "
        "recovery_last_error_code = ?, recovery_claim_token = NULL, recovery_claim_expires_at_ms = NULL WHERE id = ? AND "
        "revision = ? AND dead_lettered_at_ms IS NOT NULL AND requires_resolution = 1 AND recovery_exhausted_at_ms IS NULL AND "
        "recovery_claim_token = ? AND recovery_claim_expires_at_ms > ?",
        {nowMs, qint64(recoveryAttemptLimit), nowMs, errorCode, id, revision, token, nowMs},
        "SELECT * FROM durable_operations WHERE id = ? AND revision = ? AND recovery_claim_token IS NULL", {id, revision + 1});
    co_return co_await std::move(pending15);
}

// Ends automatic recovery at once, whatever the count: the exhausted time is set directly, after
// which claimRecovery no longer matches the row. It stays a dead letter that requires resolution,
// so it still counts as outstanding.
QCoro::Task<std::optional<DurableOperation>> SqlDurableOperationOutbox::requireManualRecovery(qint64 nowMs, QString token,
                                                                                              QString errorCode, qint64 revision,
                                                                                              QString id)
{
    if (token.isEmpty())
        co_return std::nullopt;
    auto pending16 = updateAndReadBack(
        "UPDATE durable_operations SET revision = revision + 1, updated_at_ms = ?, recovery_attempt_count = "
        "recovery_attempt_count + 1, recovery_exhausted_at_ms = ?, recovery_last_error_code = ?, recovery_claim_token = NULL, "
        "recovery_claim_expires_at_ms = NULL WHERE id = ? AND revision = ? AND dead_lettered_at_ms IS NOT NULL AND "
        "requires_resolution = 1 AND recovery_exhausted_at_ms IS NULL AND recovery_claim_token = ? AND "
        "recovery_claim_expires_at_ms > ?",
        {nowMs, nowMs, errorCode, id, revision, token, nowMs},
        "SELECT * FROM durable_operations WHERE id = ? AND revision = ? AND recovery_claim_token IS NULL", {id, revision + 1});
    co_return co_await std::move(pending16);
}

// Gives a claim back without counting a recovery attempt. The expiry is not checked, so a late
// holder can still release as long as nobody has taken the claim over, since the token would then
// differ.
QCoro::Task<bool> SqlDurableOperationOutbox::releaseRecoveryClaim(QString token, qint64 revision, QString id, qint64 nowMs)
{
    auto pending17 = m_db.execute(
        "UPDATE durable_operations SET revision = revision + 1, updated_at_ms = ?, recovery_claim_token = NULL, "
        "recovery_claim_expires_at_ms = NULL WHERE id = ? AND revision = ? AND dead_lettered_at_ms IS NOT NULL AND "
        "requires_resolution = 1 AND recovery_exhausted_at_ms IS NULL AND recovery_claim_token = ?",
        {nowMs, id, revision, token});
    const qint64 changed = co_await std::move(pending17);
    co_return changed == 1;
}

// Deletes a dead letter whose recovery is done. The claim must still be running, so a holder that
// overran its time cannot remove a row that another may now claim.
QCoro::Task<bool> SqlDurableOperationOutbox::removeClaimedRecovery(QString token, qint64 revision, QString id, qint64 nowMs)
{
    auto pending18 = m_db.execute(
        ("DELETE FROM durable_operations WHERE " + kDeadLetterGuard
         + " AND recovery_claim_token = ? AND recovery_claim_expires_at_ms > ?")
            .toStdString(),
        {id, revision, token, nowMs});
    const qint64 changed = co_await std::move(pending18);
    co_return changed == 1;
}

} // namespace quintrel

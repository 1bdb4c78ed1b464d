// Session notes between installs: changed notes read and applied, owed ones pushed, and
// refusals backed off on their own ladder.

#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass.h"

#include "quintrel_core/features/session_sync/data/cloud_session_sync_pass_support.h"
#include "quintrel_core/features/session_sync/data/desktop_session_mirror_repository.h"
#include "quintrel_core/features/session_sync/data/session_sync_state_store.h"
#include "quintrel_core/features/session_sync/data/syncing_session_recording_repository.h"
#include "quintrel_core/platform/clock.h"

#include <algorithm>
#include <array>

namespace quintrel {

namespace {

// In microseconds, like the cursor: 120 seconds. Each read starts this far before the cursor, so
// notes near it are read again, which is harmless because an equal text is kept and not rewritten.
constexpr qint64 kCloudPassNotesLookBackUs = 120'000'000;
// In milliseconds, unlike the constant above: 24 hours.
constexpr qint64 kCloudPassHeldNoteGiveUpMs = 86'400'000;
// Wait per consecutive refusal: 30 s, 60 s, 120 s, then 300 s for the fourth and later ones. The
// index below clamps to 4, so a change in the length of this array must change that clamp too.
constexpr std::array<qint64, 4> kCloudPassNotesRefusalMs {30'000, 60'000, 120'000, 300'000};

} // namespace

QString sessionNoteWriteOutcomeName(SessionNoteWriteOutcome outcome)
{
    switch (outcome) {
    case SessionNoteWriteOutcome::written:
        return QString::fromUtf8("written");
    case SessionNoteWriteOutcome::unchanged:
        return QString::fromUtf8("unchanged");
    case SessionNoteWriteOutcome::sessionMissing:
        return QString::fromUtf8("sessionMissing");
    }
    // Reached only for a value outside the named enumerators; leaving out a default label lets
    // compilers warn when a new outcome is not handled.
    return QString::fromUtf8("unknown");
}

// ---- notes ----------------------------------------------------------------------------------

bool CloudSessionSyncPass::sessionNotesRefused(const QString &userId) const
{
    // False once the window has passed, although the refusal itself is still stored. That lets one
    // request through while keeping the count for the next delay.
    return m_notesRefusal && m_notesRefusal->userId == userId && m_notesRefusal->untilUtcMs > m_clock.nowUtcMs();
}

void CloudSessionSyncPass::clearSessionNotesRefusal(const QString &userId)
{
    // A refusal recorded for another user is left alone, together with its armed retry.
    if (m_notesRefusal && m_notesRefusal->userId == userId) {
        m_notesRefusal.reset();
        m_engine.cancelSessionNotesRetry();
    }
}

void CloudSessionSyncPass::recordSessionNotesFailure(
    std::exception_ptr error, const QString &operation, const QString &userId)
{
    const std::string code = cloudPassCode(error);
    // A transient failure goes to the engine's own retry handling and neither starts nor lengthens
    // the refusal ladder.
    if (isExpectedTransientCloudFailure(error)) {
        m_engine.noteSyncPassFailure(error);
        cloudPassLog(LogLevel::debug, QString::fromUtf8("Session notes sync deferred: no usable link."),
            {{"operation", toStd(operation)}, {"code", code}});
        return;
    }
    if (isPermanentlyRefusedCloudFailure(error)) {
        // Consecutive refusals count per user: a third one in a row for the same user gives count
        // 3, index 2 and a delay of 120'000 ms, while a different user starts again at 1.
        const int count = m_notesRefusal && m_notesRefusal->userId == userId ? m_notesRefusal->count + 1 : 1;
        const qint64 delay = kCloudPassNotesRefusalMs[std::min(count, 4) - 1];
        m_notesRefusal = NotesRefusal {count, m_clock.nowUtcMs() + delay, userId};
        // Armed one second later than the window ends, for example at 31'000 ms for a 30'000 ms
        // delay, so the retry does not arrive while sessionNotesRefused still answers true.
        m_engine.armSessionNotesRetry(delay + 1'000);
        // Only the first refusal of a run goes on to the non-fatal report below; repeats are
        // logged at debug level and stop here.
        if (count > 1) {
            cloudPassLog(LogLevel::debug, QString::fromUtf8("Session notes still refused; backing off."),
                {{"operation", toStd(operation)}, {"code", code}, {"retryInSeconds", delay / 1000}});
            return;
        }
    } else {
        m_engine.noteSyncPassFailure(error);
    }
    m_engine.recordPassNonFatal(
        error, QString(), QString::fromUtf8("session_notes_") + operation + QString::fromUtf8("_failed"), {{"code", code}});
}

QCoro::Task<std::optional<CloudSessionSyncPass::NotesPull>> CloudSessionSyncPass::readChangedSessionNotes(
    QString userId)
{
    if (sessionNotesRefused(userId))
        co_return std::nullopt;
    const std::optional<qint64> cursor = m_syncState.sessionNotesCursor(userId);
    std::optional<QDateTime> since;
    // Microseconds become milliseconds after the look-back: a cursor of 1'000'000'000 gives
    // 880'000 ms. Without a cursor, since stays empty and sets no lower bound.
    if (cursor)
        since = QDateTime::fromMSecsSinceEpoch((*cursor - kCloudPassNotesLookBackUs) / 1000, Qt::UTC);
    std::exception_ptr failure;
    try {
        QList<CloudSessionNote> notes = co_await m_cloud.loadSessionNotesChangedSince(since, userId);
        // A read that succeeds ends the back-off even when it brings no notes.
        clearSessionNotesRefusal(userId);
        co_return NotesPull {cursor, std::move(notes)};
    } catch (...) {
        failure = std::current_exception();
    }
    recordSessionNotesFailure(failure, QString::fromUtf8("pull"), userId);
    co_return std::nullopt;
}

QCoro::Task<> CloudSessionSyncPass::applyPulledSessionNotes(QString userId, NotesPull pull)
{
    // Stays empty when the known cloud ids belong to another user or were never gathered. In that
    // case no note is dropped below, only held.
    std::optional<QSet<QString>> live;
    if (m_liveCloudSessions && m_liveCloudSessions->first == userId)
        live = m_liveCloudSessions->second;
    const qint64 cutoffMs = m_clock.nowUtcMs() - kCloudPassHeldNoteGiveUpMs;
    std::optional<qint64> newest = pull.cursorUs;
    std::optional<qint64> earliestHeld;
    int held = 0;
    int applied = 0;
    for (const auto &note : pull.notes) {
        const qint64 noteUs = note.updatedAt.toMSecsSinceEpoch() * 1000;
        PulledNoteOutcome outcome = PulledNoteOutcome::noRow;
        if (const auto key = m_syncState.localKeyForOwnerSession(userId, note.sessionId)) {
            // Taken per note and released at the end of this block, so the row cannot change
            // between the comparison and the write, yet other store users get a turn between
            // notes.
            auto lock = co_await m_engine.storeMutex().lock();
            const auto row = co_await m_local.loadSessionByStorageKey(*key);
            if (!row) {
                outcome = PulledNoteOutcome::noRow;
            } else if (!row->notesPendingPublish && row->notes != note.notes) {
                co_await m_local.writeSessionNotes(*key, note.notes, false);
                outcome = PulledNoteOutcome::written;
            } else {
                // Either the texts are equal or the local edit is still owed to the cloud. An owed
                // edit wins over the pulled text, and the cursor still moves past the note.
                outcome = PulledNoteOutcome::kept;
            }
        }
        if (outcome == PulledNoteOutcome::noRow) {
            // Dropped only if all three hold: there is a known set of cloud sessions, this session
            // is not in it, and the note is at least 24 hours old. A dropped note does not hold
            // the cursor back.
            if (live && !live->contains(note.sessionId) && note.updatedAt.toMSecsSinceEpoch() <= cutoffMs)
                continue;
            ++held;
            earliestHeld = earliestHeld ? std::min(*earliestHeld, noteUs) : noteUs;
            continue;
        }
        newest = newest ? std::max(*newest, noteUs) : noteUs;
        if (outcome == PulledNoteOutcome::written)
            ++applied;
    }
    // One held note decides the cursor for the whole batch. With a note held at 5'000'000 and
    // another applied at 9'000'000, the cursor becomes 4'999'999, so the held note is read again.
    // With nothing held it moves to the newest note and never goes backwards.
    const std::optional<qint64> next = held > 0 ? std::optional(*earliestHeld - 1) : newest;
    if (next && next != pull.cursorUs)
        co_await m_syncState.rememberSessionNotesCursor(userId, *next);
    if (applied > 0) {
        cloudPassLog(LogLevel::info, QString::fromUtf8("Applied session notes from the cloud."),
            {{"applied", applied}, {"read", pull.notes.size()}});
        m_engine.notifySessionsChangedFromPass();
    }
    if (held > 0)
        cloudPassLog(
            LogLevel::debug, QString::fromUtf8("Held session notes whose sessions have not been pulled yet."), {{"held", held}});
}

QCoro::Task<> CloudSessionSyncPass::pushOwedSessionNotes(QString userId)
{
    if (sessionNotesRefused(userId))
        co_return;
    const QStringList keys = co_await m_local.loadStorageKeysOwingSessionNotes();
    for (const QString &key : keys) {
        if (m_syncState.sessionOwnerUserId(key) != userId)
            continue;
        // A session that is waiting to be deleted must not have its note published in the
        // meantime.
        const auto deletionOutstanding = co_await m_engine.isSessionDeletionOutstanding(key);
        if (deletionOutstanding)
            continue;
        std::optional<SessionRecordingSummary> row;
        {
            auto lock = co_await m_engine.storeMutex().lock();
            row = co_await m_local.loadSessionByStorageKey(key);
        }
        if (!row || !row->notesPendingPublish)
            continue;
        // A note is published on its own only when the session is known to be in the cloud; until
        // then it stays owed.
        if (!m_syncState.hasCloudCopy(key) && !row->firebaseSavedAt)
            continue;
        std::exception_ptr failure;
        SessionNoteWriteOutcome outcome = SessionNoteWriteOutcome::written;
        try {
            outcome = co_await m_cloud.saveSessionNote(row->notes, row->id, userId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            recordSessionNotesFailure(failure, QString::fromUtf8("push"), userId);
            // One failure ends the whole loop. The remaining notes keep their pending flag and are
            // found again by a later pass.
            co_return;
        }
        clearSessionNotesRefusal(userId);
        {
            auto lock = co_await m_engine.storeMutex().lock();
            const auto current = co_await m_local.loadSessionByStorageKey(key);
            // The cloud call ran without the mutex, so the user may have typed meanwhile. If the
            // text differs from what was sent, the row is left pending and the newer text goes out
            // next time. A sessionMissing outcome comes through here as well, so such a note stops
            // being owed.
            if (current && current->notesPendingPublish && current->notes == row->notes)
                co_await m_local.writeSessionNotes(key, row->notes, false);
        }
        cloudPassLog(LogLevel::info,
            outcome == SessionNoteWriteOutcome::sessionMissing
                ? QString::fromUtf8("Session note not published: its session is gone from the cloud.")
                : QString::fromUtf8("Session notes published."),
            {{"sessionId", toStd(row->id)}, {"hasNotes", row->notes.has_value()},
                {"outcome", toStd(sessionNoteWriteOutcomeName(outcome))}});
    }
}

} // namespace quintrel

/*
 * Plans and tracks the import of media for several sessions at once. planSessionVideoBatch() drops
 * what the sessions already hold, shares the footage out in two rounds of claims and builds one
 * entry per session with a preselection. From then on SessionVideoBatchState is changed by copy:
 * its per-session methods go through withBatchEntriesChanged(), which applies a set of optional
 * changes to the matching entries. The counts and lists at the end are computed from the entries
 * on each call, so nothing needs to be kept in step.
 */
#include "quintrel_core/features/session_video/domain/session_video_batch_state.h"

#include "quintrel_core/features/session_video/domain/media_scan_exclusions.h"

#include <QtCore/QSet>

#include <algorithm>
#include <numeric>

namespace quintrel {

namespace {

// Both bounds are inclusive: a value of exactly 0.5 qualifies.
constexpr double kBatchClaimMinConfidence = 0.5;
constexpr double kBatchAudioMinCoverage = 0.5;

// The set with the footage and audio the session already holds taken out.
SessionVideoMatchSet batchSetWithoutHeldMedia(const SessionVideoMatchSet &set)
{
    if (set.linkedSegments.isEmpty() && set.audioTracks.isEmpty())
        return set;
    SessionVideoMatchSet filtered = set;
    filtered.matches.clear();
    for (const VideoImportMatchPtr &match : set.matches) {
        // An empty result drops the candidate. The others keep their relative order, so the list
        // stays best first.
        if (VideoImportMatchPtr kept = withoutLinkedChapters(match, set.linkedSegments))
            filtered.matches.append(std::move(kept));
    }
    const QDateTime start = set.session.startedAtUtc();
    const qint64 durationMs = start.msecsTo(set.session.stoppedAtUtc());
    filtered.audioMatches.clear();
    for (const AudioImportMatchPtr &match : set.audioMatches) {
        if (AudioImportMatchPtr kept = withoutHeldAudio(match, set.audioTracks, durationMs, start))
            filtered.audioMatches.append(std::move(kept));
    }
    return filtered;
}

// Hands each footage file to at most one session.
class BatchFootageClaims {
public:
    // Creates one empty claim list per session; the session index given to tryClaim() must lie
    // below this count.
    explicit BatchFootageClaims(qsizetype sessionCount)
        : m_claimed(sessionCount)
    {
    }

    void tryClaim(qsizetype session, qsizetype rank, const VideoImportMatchPtr &match)
    {
        // The negated >= also rejects a NaN confidence, which a plain < would let through.
        if (!match || !(match->confidence >= kBatchClaimMinConfidence) || match->segments.isEmpty())
            return;
        // A claim is all or nothing. Every file is checked before one is inserted, so a candidate
        // with files A and B that loses B leaves A free for others.
        for (const VideoImportSegment &segment : match->segments) {
            if (m_files.contains(segment.file.fileKey()))
                return;
        }
        for (const VideoImportSegment &segment : match->segments)
            m_files.insert(segment.file.fileKey());
        // The rank is kept because claims arrive by confidence across sessions, not in the
        // session's own order.
        m_claimed[session].append({rank, match});
    }

    // The session's claimed candidates in its ranked order.
    QList<VideoImportMatchPtr> claimedBy(qsizetype session) const
    {
        // Sorts a copy. Each rank is claimed at most once per session, so the unstable sort still
        // gives one definite order.
        auto claimed = m_claimed[session];
        std::sort(claimed.begin(), claimed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        QList<VideoImportMatchPtr> matches;
        for (const auto &[rank, match] : claimed)
            matches.append(match);
        return matches;
    }

private:
    QSet<QString> m_files;
    QList<QList<std::pair<qsizetype, VideoImportMatchPtr>>> m_claimed;
};

// A candidate for the second round of claims. The session field indexes the input sets, while
// position breaks ties: with a claiming order of 2, 0, 1, session 2 has position 0.
struct BatchSecondChoice {
    qsizetype session = 0;
    qsizetype position = 0; // of the session in claiming order
    qsizetype rank = 0;
    VideoImportMatchPtr match;
};

SessionVideoBatchEntry batchEntryFor(
    const SessionVideoMatchSet &set, const QList<VideoImportMatchPtr> &claimed, bool hasAlreadyLinkedFootage)
{
    SessionVideoBatchEntry entry;
    entry.session = set.session;
    entry.matches = set.matches;
    entry.selectedMatches = claimed;
    entry.linkedVideo = set.linkedVideo();
    entry.hasAlreadyLinkedFootage = hasAlreadyLinkedFootage;
    entry.audioMatches = set.audioMatches;
    // Audio is preselected by coverage alone and takes no part in the footage claims. Null
    // candidates are passed over.
    for (const AudioImportMatchPtr &match : set.audioMatches) {
        if (match && match->coverage >= kBatchAudioMinCoverage)
            entry.selectedAudioMatches.append(match);
    }
    // A session starts checked only when something was preselected for it.
    entry.isChecked = !claimed.isEmpty() || !entry.selectedAudioMatches.isEmpty();
    // Only a session that holds video and has no candidates left is skipped; one with neither
    // stays pending.
    const bool nothingNew = set.matches.isEmpty() && set.audioMatches.isEmpty();
    entry.result = nothingNew && set.hasLinkedVideo ? SessionVideoBatchEntryResult::skipped
                                                    : SessionVideoBatchEntryResult::pending;
    return entry;
}

// Works on a copy; a candidate that is not in the list leaves it unchanged.
template <typename Match> QList<Match> withoutBatchCandidate(const QList<Match> &matches, const Match &match)
{
    QList<Match> kept = matches;
    kept.removeIf([&](const Match &m) { return m == match; });
    return kept;
}

} // namespace

SessionLinkedVideo SessionVideoMatchSet::linkedVideo() const
{
    if (!hasLinkedVideo)
        return SessionLinkedVideo::none;
    // Must precede the test below: all_of is true for an empty list and would report a phone
    // recording.
    if (linkedSegments.isEmpty())
        return SessionLinkedVideo::imported;
    const QDateTime start = session.startedAtUtc();
    const bool phoneOnly = std::all_of(linkedSegments.cbegin(), linkedSegments.cend(),
        [&](const SessionVideoSegment &segment) { return isSessionPhoneRecording(segment, start); });
    return phoneOnly ? SessionLinkedVideo::phoneRecordingOnly : SessionLinkedVideo::imported;
}

// An absent field keeps its value, whereas a present but empty list clears the selection.
SessionVideoBatchEntry SessionVideoBatchEntry::copyWith(const Changes &changes) const
{
    SessionVideoBatchEntry next = *this;
    if (changes.isChecked)
        next.isChecked = *changes.isChecked;
    if (changes.linkedVideo)
        next.linkedVideo = *changes.linkedVideo;
    if (changes.result)
        next.result = *changes.result;
    if (changes.selectedAudioMatches)
        next.selectedAudioMatches = *changes.selectedAudioMatches;
    if (changes.selectedMatches)
        next.selectedMatches = *changes.selectedMatches;
    return next;
}

QList<SessionVideoBatchEntry> planSessionVideoBatch(const QList<SessionVideoMatchSet> &sets)
{
    QList<SessionVideoMatchSet> filtered;
    filtered.reserve(sets.size());
    for (const SessionVideoMatchSet &set : sets)
        filtered.append(batchSetWithoutHeldMedia(set));

    // Sessions without linked video claim first, then the earlier ones.
    QList<qsizetype> order(filtered.size());
    // Indices are sorted instead of the sets, so that claims, start times and entries all stay
    // addressed by input position.
    std::iota(order.begin(), order.end(), 0);
    QList<qint64> startMs;
    for (const SessionVideoMatchSet &set : filtered)
        startMs.append(set.session.startedAtUtc().toMSecsSinceEpoch());
    // Stable, so sessions with equal start times keep their input order.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (filtered[a].hasLinkedVideo != filtered[b].hasLinkedVideo)
            return !filtered[a].hasLinkedVideo;
        return startMs[a] < startMs[b];
    });

    BatchFootageClaims claims(filtered.size());
    // Each session's best candidate goes before any second choice. If it wants a file at
    // confidence 0.6 and another session lists that file second at 0.9, the first session gets it.
    for (const qsizetype i : order) {
        if (!filtered[i].matches.isEmpty())
            claims.tryClaim(i, 0, filtered[i].matches.first());
    }

    // The other candidates go out by confidence across all sessions. Those that could never
    // claim stay out of the sort, so that no NaN confidence reaches the comparison.
    QList<BatchSecondChoice> others;
    for (qsizetype position = 0; position < order.size(); ++position) {
        const qsizetype i = order[position];
        // Starts at 1 because rank 0 had its turn in the first round.
        for (qsizetype rank = 1; rank < filtered[i].matches.size(); ++rank) {
            const VideoImportMatchPtr &match = filtered[i].matches[rank];
            if (match && match->confidence >= kBatchClaimMinConfidence)
                others.append({i, position, rank, match});
        }
    }
    // Candidates of one session with equal confidence have equal positions too; the stable sort
    // then keeps them by rank.
    std::stable_sort(others.begin(), others.end(), [](const BatchSecondChoice &a, const BatchSecondChoice &b) {
        if (a.match->confidence != b.match->confidence)
            return a.match->confidence > b.match->confidence;
        return a.position < b.position;
    });
    // Candidates whose files were taken in the meantime are refused here, so a session may end up
    // with fewer selections than candidates.
    for (const BatchSecondChoice &other : others)
        claims.tryClaim(other.session, other.rank, other.match);

    QList<SessionVideoBatchEntry> entries;
    entries.reserve(filtered.size());
    for (qsizetype i = 0; i < filtered.size(); ++i) {
        // The filter never adds candidates, so a smaller count means that at least one was dropped
        // whole. A candidate that remains in reduced form does not set the flag.
        const bool hasAlreadyLinkedFootage = filtered[i].matches.size() < sets[i].matches.size();
        entries.append(batchEntryFor(filtered[i], claims.claimedBy(i), hasAlreadyLinkedFootage));
    }
    return entries;
}

SessionVideoBatchState SessionVideoBatchState::copyWith(const Changes &changes) const
{
    SessionVideoBatchState next = *this;
    if (changes.entries)
        next.entries = *changes.entries;
    if (changes.status)
        next.status = *changes.status;
    // A separate flag is needed because an absent currentSessionId already means no change.
    if (changes.clearCurrentSessionId)
        next.currentSessionId.reset();
    else if (changes.currentSessionId)
        next.currentSessionId = changes.currentSessionId;
    if (changes.currentIndex)
        next.currentIndex = *changes.currentIndex;
    if (changes.selectedTotal)
        next.selectedTotal = *changes.selectedTotal;
    if (changes.completedCount)
        next.completedCount = *changes.completedCount;
    // Progress is not carried over, whichever fields change.
    next.progress = VideoImportProgress {};
    return next;
}

namespace {

// The callback sees each matching entry as it was before the change and returns only what should
// differ. An unknown id leaves the entries as they are, though the state still passes through
// copyWith().
template <typename Change>
SessionVideoBatchState withBatchEntriesChanged(
    const SessionVideoBatchState &state, const QString &sessionId, const Change &change)
{
    QList<SessionVideoBatchEntry> next = state.entries;
    for (SessionVideoBatchEntry &entry : next) {
        if (entry.session.id == sessionId)
            entry = entry.copyWith(change(entry));
    }
    return state.copyWith({.entries = next});
}

} // namespace

SessionVideoBatchState SessionVideoBatchState::withSessionChecked(const QString &sessionId, bool checked) const
{
    return withBatchEntriesChanged(*this, sessionId, [&](const SessionVideoBatchEntry &entry) {
        // Unchecking always works, while a session without candidates cannot be checked.
        // Eligibility looks at candidates, not selections, so a checked entry may still have
        // nothing to import.
        return SessionVideoBatchEntry::Changes {.isChecked = checked && entry.isEligible()};
    });
}

SessionVideoBatchState SessionVideoBatchState::withChosenMatches(
    const QString &sessionId, const QList<VideoImportMatchPtr> &matches) const
{
    const QList<VideoImportMatchPtr> chosen = withoutSharedFootage(matches);
    return withBatchEntriesChanged(*this, sessionId, [&](const SessionVideoBatchEntry &entry) {
        SessionVideoBatchEntry::Changes changes {.selectedMatches = chosen};
        // Checks the session only when it goes from no video to some. Exchanging one pick for
        // another leaves an unchecked session unchecked.
        if (!matches.isEmpty() && !entry.hasMatch())
            changes.isChecked = entry.isEligible();
        return changes;
    });
}

SessionVideoBatchState SessionVideoBatchState::withoutChosenVideo(const QString &sessionId) const
{
    return withBatchEntriesChanged(*this, sessionId, [](const SessionVideoBatchEntry &) {
        // The typed empty list counts as a change; an absent value would keep the selection. The
        // check mark stays, so selected audio still imports.
        return SessionVideoBatchEntry::Changes {.selectedMatches = QList<VideoImportMatchPtr> {}};
    });
}

SessionVideoBatchState SessionVideoBatchState::withChosenAudioMatches(
    const QString &sessionId, const QList<AudioImportMatchPtr> &matches) const
{
    return withBatchEntriesChanged(*this, sessionId, [&](const SessionVideoBatchEntry &entry) {
        SessionVideoBatchEntry::Changes changes {.selectedAudioMatches = matches};
        // Unlike the video case, this requires both selections to be empty: audio added to an
        // unchecked session with chosen video does not check it.
        if (!matches.isEmpty() && !entry.hasMatch() && !entry.hasAudioMatch())
            changes.isChecked = entry.isEligible();
        return changes;
    });
}

// Stores the result without looking at the previous one, so callers must keep the order of steps
// themselves.
SessionVideoBatchState SessionVideoBatchState::withEntryResult(
    const QString &sessionId, SessionVideoBatchEntryResult result) const
{
    return withBatchEntriesChanged(*this, sessionId,
        [&](const SessionVideoBatchEntry &) { return SessionVideoBatchEntry::Changes {.result = result}; });
}

SessionVideoBatchState SessionVideoBatchState::withImportedVideo(
    const QString &sessionId, const VideoImportMatchPtr &match) const
{
    return withBatchEntriesChanged(*this, sessionId, [&](const SessionVideoBatchEntry &entry) {
        // The result field is left alone, as further candidates may remain. Once the last video
        // and audio selections are gone, willImport() turns false and the entry leaves the lists
        // and counts below.
        return SessionVideoBatchEntry::Changes {.linkedVideo = SessionLinkedVideo::imported,
            .selectedMatches = withoutBatchCandidate(entry.selectedMatches, match)};
    });
}

SessionVideoBatchState SessionVideoBatchState::withImportedAudio(
    const QString &sessionId, const AudioImportMatchPtr &match) const
{
    return withBatchEntriesChanged(*this, sessionId, [&](const SessionVideoBatchEntry &entry) {
        // Leaves linkedVideo as it was, since it describes footage only.
        return SessionVideoBatchEntry::Changes {
            .selectedAudioMatches = withoutBatchCandidate(entry.selectedAudioMatches, match)};
    });
}

// Returns copies, which do not follow later changes to the state.
QList<SessionVideoBatchEntry> SessionVideoBatchState::checkedEntries() const
{
    QList<SessionVideoBatchEntry> checked;
    for (const SessionVideoBatchEntry &entry : entries) {
        if (entry.willImport())
            checked.append(entry);
    }
    return checked;
}

// Equals the size of checkedEntries() without copying the entries.
int SessionVideoBatchState::checkedCount() const
{
    return int(std::count_if(entries.cbegin(), entries.cend(), [](const auto &e) { return e.willImport(); }));
}

// Counts videos, not sessions: two checked sessions with 2 and 1 selected videos give 3, and an
// audio-only session adds 0.
int SessionVideoBatchState::checkedVideoCount() const
{
    qsizetype count = 0;
    for (const SessionVideoBatchEntry &entry : entries) {
        if (entry.willImport())
            count += entry.selectedMatches.size();
    }
    return int(count);
}

QList<SessionVideoBatchEntry> SessionVideoBatchState::pendingImports() const
{
    QList<SessionVideoBatchEntry> pending;
    for (const SessionVideoBatchEntry &entry : entries) {
        // Only imported entries are left out, so a failed one that is still checked with a
        // selection comes up again.
        if (entry.willImport() && entry.result != SessionVideoBatchEntryResult::imported)
            pending.append(entry);
    }
    return pending;
}

// Follows pendingImports(), so videos of an entry marked imported no longer count even if they are
// still selected.
int SessionVideoBatchState::pendingVideoCount() const
{
    qsizetype count = 0;
    for (const SessionVideoBatchEntry &entry : pendingImports())
        count += entry.selectedMatches.size();
    return int(count);
}

// Looks at candidates alone, so it can hold while no session is checked.
bool SessionVideoBatchState::hasImportableSessions() const
{
    return std::any_of(entries.cbegin(), entries.cend(), [](const auto &e) { return e.isEligible(); });
}

} // namespace quintrel

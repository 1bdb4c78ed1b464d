#pragma once

#include "quintrel_core/features/media_import/domain/audio_import_match.h"
#include "quintrel_core/features/media_import/domain/video_import_match.h"
#include "quintrel_core/features/media_import/domain/video_import_progress.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/features/session_video/domain/session_video_link.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// Where one session of a batch import stands. Moves pending -> importing -> imported, failed
// or back to pending; skipped entries stay skipped.
enum class SessionVideoBatchEntryResult { pending, skipped, importing, imported, failed };

// Screens compare statuses by their position: keep the order.
enum class SessionVideoBatchStatus { idle, loadingMatches, ready, downloading, complete, cancelled, failed };

// The candidates a day scan found for one session, best first, with what the session holds.
struct SessionVideoMatchSet {
    SessionRecordingSummary session;
    QList<VideoImportMatchPtr> matches;
    bool hasLinkedVideo = false; // the session had linked footage when it was scanned
    QList<AudioImportMatchPtr> audioMatches;
    QList<SessionAudioTrack> audioTracks;
    QList<SessionVideoSegment> linkedSegments;

    SessionLinkedVideo linkedVideo() const;
};

// One session of a batch import plan. Candidates are told apart by identity.
struct SessionVideoBatchEntry {
    SessionRecordingSummary session;
    QList<VideoImportMatchPtr> matches; // left after the held-footage filter, best first
    QList<VideoImportMatchPtr> selectedMatches;
    SessionLinkedVideo linkedVideo = SessionLinkedVideo::none;
    // A whole candidate was dropped because all of its files are linked already.
    bool hasAlreadyLinkedFootage = false;
    bool isChecked = false;
    SessionVideoBatchEntryResult result = SessionVideoBatchEntryResult::pending;
    QList<AudioImportMatchPtr> audioMatches; // left after the held-audio filter
    QList<AudioImportMatchPtr> selectedAudioMatches;

    bool hasMatch() const { return !selectedMatches.isEmpty(); }
    bool hasAudioMatch() const { return !selectedAudioMatches.isEmpty(); }
    bool willImport() const { return isChecked && (hasMatch() || hasAudioMatch()); }
    bool isEligible() const { return !matches.isEmpty() || !audioMatches.isEmpty(); }

    struct Changes {
        std::optional<bool> isChecked;
        std::optional<SessionLinkedVideo> linkedVideo;
        std::optional<SessionVideoBatchEntryResult> result;
        std::optional<QList<AudioImportMatchPtr>> selectedAudioMatches;
        std::optional<QList<VideoImportMatchPtr>> selectedMatches;
    };
    SessionVideoBatchEntry copyWith(const Changes &changes) const;

    bool operator==(const SessionVideoBatchEntry &) const = default;
};

// Turns the candidates of a day's sessions into a plan, one entry per set in input order:
// what a session holds is filtered out, one footage file goes to at most one session, and
// confident candidates are preselected.
QList<SessionVideoBatchEntry> planSessionVideoBatch(const QList<SessionVideoMatchSet> &sets);

struct SessionVideoBatchState {
    QList<SessionVideoBatchEntry> entries;
    SessionVideoBatchStatus status = SessionVideoBatchStatus::idle;
    VideoImportProgress progress; // always the idle progress
    std::optional<QString> currentSessionId; // the session being imported
    int currentIndex = 0; // its 1-based position among the selected sessions
    int selectedTotal = 0;
    int completedCount = 0;

    struct Changes {
        std::optional<QList<SessionVideoBatchEntry>> entries;
        std::optional<SessionVideoBatchStatus> status;
        std::optional<QString> currentSessionId;
        bool clearCurrentSessionId = false; // wins over a given currentSessionId
        std::optional<int> currentIndex;
        std::optional<int> selectedTotal;
        std::optional<int> completedCount;
    };
    SessionVideoBatchState copyWith(const Changes &changes) const;

    // Each changes only the entries of that session.
    SessionVideoBatchState withSessionChecked(const QString &sessionId, bool checked) const;
    SessionVideoBatchState withChosenMatches(const QString &sessionId, const QList<VideoImportMatchPtr> &matches) const;
    SessionVideoBatchState withoutChosenVideo(const QString &sessionId) const;
    SessionVideoBatchState withChosenAudioMatches(
        const QString &sessionId, const QList<AudioImportMatchPtr> &matches) const;
    SessionVideoBatchState withEntryResult(const QString &sessionId, SessionVideoBatchEntryResult result) const;
    // The candidate object leaves the selection; equal copies of it stay.
    SessionVideoBatchState withImportedVideo(const QString &sessionId, const VideoImportMatchPtr &match) const;
    SessionVideoBatchState withImportedAudio(const QString &sessionId, const AudioImportMatchPtr &match) const;

    // Entries that will import something, in order.
    QList<SessionVideoBatchEntry> checkedEntries() const;
    int checkedCount() const;
    int checkedVideoCount() const;
    // Checked entries with a selection that are not imported yet.
    QList<SessionVideoBatchEntry> pendingImports() const;
    int pendingVideoCount() const;
    bool hasImportableSessions() const;

    bool operator==(const SessionVideoBatchState &) const = default;
};

} // namespace quintrel

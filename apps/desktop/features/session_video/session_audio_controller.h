#pragma once

#include "apps/desktop/features/video_sync/presentation/session_audio_auto_sync_view_model.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_recording_library.h"
#include "quintrel_core/features/session_audio_runtime/data/session_audio_runtime.h"
#include "quintrel_core/features/session_audio_runtime/data/session_recording_auto_sync.h"
#include "quintrel_core/features/session_audio_runtime/data/session_recording_intake.h"
#include "quintrel_core/features/session_audio_runtime/domain/session_audio_coverage.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

enum class SessionAudioActivity { importing, preparing };

// How auto balance of a two-channel track ended: the levels were set, one channel was silent
// (nothing changes), or the file could not be read or the action did not run.
enum class SessionAudioAutoBalanceOutcome { balanced, silent, failed };

// A library recording offered for a session: id is the entry's fingerprint, "-" and its stream.
struct SessionVideoManageAudioSuggestion {
    QString id;
    QString label;
    bool operator==(const SessionVideoManageAudioSuggestion &) const = default;
};

// The session's sound as the video manage panel shows it; rebuilt on every rebuild of the section.
struct SessionVideoManageAudio {
    std::optional<SessionAudioCoverage> coverage;
    QList<SessionVideoManageAudioSuggestion> suggestions;
    std::function<void(const SessionVideoManageAudioSuggestion &)> acceptSuggestion;
    std::function<void(const SessionVideoManageAudioSuggestion &)> dismissSuggestion;
    QList<SessionAudioTrack> recordings;
    QSet<QString> missing;
    bool busy = false;
    QSet<QString> audibleGroups;
    std::function<void(const SessionVideoSegment &, bool)> setClipAudible;
    std::function<void(const SessionAudioTrack &, bool)> setTrackEnabled;
    std::function<void(const SessionAudioTrack &)> openTrackSettings;
    std::function<void(const SessionAudioTrack &)> removeTrack;
    std::function<void(const SessionVideoSegment &)> clipSoundSettings;
    std::function<void()> importAudio; // none offers no import
    std::optional<SessionAudioActivity> activity;
    double progress = 0.0;
    std::optional<QString> syncingTrack;
    std::optional<SessionAudioFailure> failure;

    bool isAudible(const SessionVideoSegment &segment) const { return audibleGroups.contains(segment.groupId); }
};

// The session audio actions of one session's video page, in their simplest form: the tracks of
// the session's audio document and which of their files are here, enabling and removing tracks,
// and each clip group's own sound (its clip-sound tracks, made on first use). One action runs at
// a time; a failure is kept until the next action. Lines recordings up automatically with an
// auto-sync of its own. Runs on the UI loop.
class SessionAudioController final : public ChangeNotifier, public SessionAudioRecordingSync {
public:
    // The chapters of a clip group as the page plays them, for making its clip-sound tracks.
    using ClipChapters = std::function<QList<SessionVideoClip>(const QString &groupId)>;
    // The session's telemetry as the page has it, none while it loads: what the car did, for
    // lining recordings up by its revs and activity.
    using Playback = std::function<SessionPlaybackDataPtr()>;

    SessionAudioController(SessionAudioRuntime &runtime, SessionRecordingSummary session, ClipChapters chapters,
                           Playback playback = {}, SessionRecordingIntake::SyncedClips syncedClips = {});
    ~SessionAudioController() override;

    QCoro::Task<> load();

    const QList<SessionAudioTrack> &tracks() const { return m_tracks; }
    QList<SessionAudioTrack> recordings() const;
    const QSet<QString> &missing() const { return m_missing; }
    bool isBusy() const { return m_busy; }
    std::optional<SessionAudioActivity> activity() const { return m_activity; }
    double progress() const { return m_progress; }
    std::optional<QString> syncingTrack() const { return m_syncing; }
    std::optional<SessionAudioFailure> failure() const { return m_failure; }
    // The clip group the failure came from, none when it was not about a clip's own sound.
    std::optional<QString> failedClipGroup() const { return m_failedClipGroup; }
    // A clip group is heard unless one of its clip-sound tracks is turned off.
    bool isClipAudibleForTesting(const QString &groupId) const;
    // The session's audio document sets its own mix (the user changed the sound).
    bool explicitMix() const;
    // The file a track is bound to, whether or not it is here.
    std::optional<QString> boundPathFor(const QString &trackId) const;

    QCoro::Task<> setEnabled(SessionAudioTrack track, bool enabled);
    QCoro::Task<> setClipEnabled(QString groupId, bool enabled);
    // The group's first clip-sound track, made first when the group has none; none when it cannot
    // be, or when the clip was filmed without sound.
    QCoro::Task<std::optional<SessionAudioTrack>> clipSoundTrack(QString groupId);
    // Takes the track out of the session; the session's own copy of its file goes too unless an
    // export or another session still needs it.
    QCoro::Task<> remove(QString trackId);
    // Imports a recording (copied into the session, or linked in place), lines it up by its
    // recorder's clock, by the sound it shares with the session's placed recordings and synced
    // clips, or by loudness, turns it on and offers it to the day's other sessions.
    QCoro::Task<bool> importRecording(QString file, bool copy);
    // Stores changed settings of a track (level, channels) from the track settings dialog.
    QCoro::Task<> update(SessionAudioTrack track);

    // Recordings of the shared audio library that ran while this session did.
    const QList<RecordingSuggestion> &suggestions() const { return m_suggestions; }
    // Links the recording in place, turned on, where the library's clocks put it.
    QCoro::Task<> addSuggestedRecording(QString suggestionId);
    QCoro::Task<> dismissSuggestion(QString suggestionId);
    // The automatic sync of a recording: the methods run over its file with their progress; a
    // run of all of them stores the place it applies. None when the recording or its file is
    // not here, or another action runs.
    QCoro::Task<std::optional<VideoAutoSyncBreakdown>> detectAutoSync(QString trackId,
        SessionVideoAutoSyncProgress progress, VideoAutoSyncMode mode, std::optional<VideoAutoSyncMethod> only) override;
    // Stores the recording at the offset a method found, that method as its sync source and as
    // its automatic place.
    QCoro::Task<bool> applyAutoSync(QString trackId, qint64 offsetMs, QString source) override;
    std::optional<SessionAudioTrack> recordingOf(const QString &trackId) const override;
    bool offersEngineRevs() const override { return m_autoSync->hasRpmDetector(); }
    Subscription watchRecordings(std::function<void()> changed) override { return addListener(std::move(changed)); }
    // Stands in for the methods' detectors.
    void setAutoSyncForTesting(std::shared_ptr<SessionRecordingAutoSync> autoSync) { m_autoSync = std::move(autoSync); }
    // Binds a track whose file is missing to the file the member found; a file that holds
    // another recording fails with differentFile and the binding stays.
    QCoro::Task<bool> locate(QString trackId, QString file);
    // Lowers the louder channel of a two-channel track to match the other, measured over up to
    // kBalanceWindows stretches of 10 s spread over the file; the levels are marked automatic.
    QCoro::Task<SessionAudioAutoBalanceOutcome> autoBalance(QString trackId);
    // The track's loudness over time for its waveform strip, kept in the runtime's envelope
    // store; none when the file is not here or does not read.
    QCoro::Task<std::optional<RecordingLoudnessEnvelope>> waveform(QString trackId);
    // Some tracks cannot play in the page's preview (exports still include them).
    bool isPreviewLimited() const;

    static constexpr int kBalanceWindows = 6;

    // Turns false when the controller goes: work that waited for something else checks it
    // before reading the controller again.
    std::shared_ptr<const bool> aliveToken() const override { return m_alive; }

private:
    template <typename Action>
    QCoro::Task<bool> run(std::optional<SessionAudioActivity> activity, Action action,
                          std::optional<QString> clipGroup = std::nullopt);
    QCoro::Task<> refresh();
    QList<SessionAudioTrack> clipTracksOf(const QString &groupId) const;
    // The chapters to make clip-sound tracks of: none when the group has its tracks already.
    QList<SessionVideoClip> chaptersToVoice(const QList<SessionAudioTrack> &existing, const QString &groupId) const;
    QCoro::Task<> refreshSuggestions();
    QCoro::Task<> followMovedClips();
    std::optional<RecordingSuggestion> suggestionOf(const QString &id) const;

    SessionAudioRuntime &m_runtime;
    SessionRecordingSummary m_session;
    ClipChapters m_chapters;
    Playback m_playback;
    SessionRecordingIntake::ActivitySignals m_activitySignals;
    // Shared with the work in flight, which may outlive the controller.
    std::shared_ptr<SessionRecordingIntake> m_intake;
    std::shared_ptr<SessionRecordingAutoSync> m_autoSync;
    SessionAudioRepository *m_repository = nullptr;
    QList<SessionAudioTrack> m_tracks;
    QSet<QString> m_missing;
    bool m_busy = false;
    std::optional<SessionAudioActivity> m_activity;
    double m_progress = 0.0;
    std::optional<QString> m_syncing;
    std::optional<SessionAudioFailure> m_failure;
    std::optional<QString> m_failedClipGroup;
    QList<RecordingSuggestion> m_suggestions;
    Subscription m_documentChanges;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The panel's audio model from the controller; the actions go back to it. The clip groups come
// in segment order; the selected one is the group selected for syncing.
SessionVideoManageAudio sessionVideoManageAudio(SessionAudioController &controller, const QStringList &clipGroups,
    std::function<void(const SessionAudioTrack &)> openTrackSettings,
    const std::optional<QString> &selectedGroup = std::nullopt);

// How the session's audible tracks cover the selected clip group's video under the alignment;
// silent stretches only with an explicit mix. None without a group or its segments.
std::optional<SessionAudioCoverage> sessionVideoManageAudioCoverage(const SessionAudioController &controller,
                                                                    const SessionVideoAlignment &alignment,
                                                                    const std::optional<QString> &selectedGroup,
                                                                    const QList<SessionVideoSegment> &segments);

// The sync status a recording shows: none is unsynced, a measured source auto, "manual" manual.
SessionVideoClipSyncStatus sessionAudioSyncStatus(const SessionAudioTrack &track);

} // namespace quintrel

/*
 * Keeps the sound tracks of one session for its page: recordings, the clips' own sound and
 * suggestions from the recording library. Edits go through run, which lets one action work at a
 * time, turns exceptions into a failure the page can show, and ends with a refresh. refresh reads
 * the repository again, publishes the tracks and then the suggestions. The page may close during
 * any wait, so coroutines copy the shared m_alive flag first and test it before touching a member
 * again. Two free functions at the end turn this state into the manage tab's inputs and coverage.
 */
#include "apps/desktop/features/session_video/session_audio_controller.h"

#include "apps/desktop/features/session_video/session_audio_activity.h"
#include "quintrel_core/features/session_audio/domain/session_audio_filters.h"
#include "quintrel_core/platform/copy_of.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/start_detached.h"

#include <QtCore/QFileInfo>

#include <algorithm>

namespace quintrel {

namespace {

AppLogger &controllerLog() { return AppLog::of("session_audio"); }

// A clip group's clip-sound tracks, one for each chapter with sound. The page can close while a
// chapter is read, so this holds only what it was given, never the controller.
QCoro::Task<QList<SessionAudioTrack>> makeClipTracks(SessionAudioRepository *repository, QString groupId,
                                                     QList<SessionVideoClip> chapters)
{
    // Chapters are imported one after another and the result keeps their order. With three
    // chapters of which the second has no sound, two tracks come back, carrying chapter indexes of
    // the first and third.
    QList<SessionAudioTrack> made;
    // The clip's own file is linked in place, never copied: it stays where the clip is.
    for (const SessionVideoClip &chapter : chapters) {
        SessionAudioImportOptions options;
        options.kind = SessionAudioKind::video;
        options.videoGroupId = groupId;
        options.videoChapterIndex = int(chapter.chapterIndex);
        // The name the clip had at its source is preferred as label; the name of the file on disk
        // is the fallback.
        const QString label = chapter.sourceFileName.value_or(QFileInfo(chapter.path).fileName());
        // Only one failure is passed over: an unsupported file that does exist. A file that is
        // gone, or any other failure, ends the whole run, and tracks imported before it stay in
        // the repository.
        try {
            auto importing = repository->importFile(chapter.path, false, [] { return false; }, label, options);
            made.append(co_await importing);
        } catch (const SessionAudioException &e) {
            // A chapter filmed without sound has none of its own to turn on, off or tune.
            if (e.failure() != SessionAudioFailure::unsupported || !QFileInfo(chapter.path).isFile())
                throw;
        }
    }
    co_return made;
}

// The recording at the offset a method found: that method is its sync source and its automatic
// place, and the library learns where it starts.
QCoro::Task<> storeAutoSyncPlace(SessionAudioRepository *repository, std::shared_ptr<SessionRecordingIntake> intake,
                                 SessionRecordingSummary session, QString trackId, qint64 offsetMs, QString source)
{
    // The track is looked up in the repository again by id, because finding the offset may have
    // taken long and the track may have been edited or removed meanwhile. A removed one ends the
    // action as unavailable.
    const QList<SessionAudioTrack> tracks = repository->tracks();
    const auto found = std::find_if(tracks.cbegin(), tracks.cend(),
                                    [&](const SessionAudioTrack &track) { return track.id() == trackId; });
    if (found == tracks.cend())
        throw SessionAudioException(SessionAudioFailure::unavailable);
    SessionAudioTrackChanges changes;
    // A recording waits off until it is placed; one placed before keeps the member's choice.
    if (!found->syncSource())
        changes.enabled = true;
    // Offsets arrive in milliseconds and are stored in microseconds: 1,500 becomes 1,500,000. The
    // same value is kept as the automatic offset, apart from the mapping that a later edit may
    // move.
    changes.mapping = AudioTimeMapping{offsetMs * 1000};
    changes.syncSource = source;
    changes.autoOffsetUs = offsetMs * 1000;
    // The recording's start, set next for the recorder's clock only, is the session's start minus
    // the offset: a session begun at 1,000,000 ms with an offset of 2,500 gives 997,500. Without a
    // valid session start it is left unset.
    changes.autoSyncSource = source;
    // The recorder's clock is where it starts; keep it for the library as the import does.
    if (source == SessionVideoSyncSources::recordingClock && session.startedAtUtc().isValid())
        changes.recordingStartedAtMs = session.startedAtUtc().toMSecsSinceEpoch() - offsetMs;
    const SessionAudioTrack placed = found->copyWith(changes);
    // The track is saved before the library is told, so a failed save leaves the library without a
    // note of a place that was not stored.
    auto saving = repository->update(placed);
    co_await saving;
    auto noting = intake->note(session, placed);
    co_await noting;
}

} // namespace

// Sorts a track's sync source into the status shown for it. The test for no source has to come
// first, since the later ones read the value; a source that is neither measured nor manual counts
// as an estimate.
SessionVideoClipSyncStatus sessionAudioSyncStatus(const SessionAudioTrack &track)
{
    const std::optional<QString> &source = track.syncSource();
    if (!source)
        return SessionVideoClipSyncStatus::unsynced;
    if (SessionVideoSyncSources::isMeasuredRecording(source))
        return SessionVideoClipSyncStatus::autoMeasured;
    if (*source == SessionVideoSyncSources::manual)
        return SessionVideoClipSyncStatus::manual;
    return SessionVideoClipSyncStatus::estimated;
}

// The intake is shared with the automatic sync built from it, so it has to be initialised first;
// members are initialised in the order the class declares them, whatever the order of this list.
// The runtime is kept by reference and must outlive the controller.
SessionAudioController::SessionAudioController(SessionAudioRuntime &runtime, SessionRecordingSummary session,
                                               ClipChapters chapters, Playback playback,
                                               SessionRecordingIntake::SyncedClips syncedClips)
    : m_runtime(runtime)
    , m_session(std::move(session))
    , m_chapters(std::move(chapters))
    , m_playback(std::move(playback))
    , m_intake(std::make_shared<SessionRecordingIntake>(runtime, std::move(syncedClips)))
    , m_autoSync(std::make_shared<SessionRecordingAutoSync>(m_intake, runtime.makeSyncResolver()))
{
    // Read after waits: the page that gives the telemetry is not asked once the controller went.
    if (m_playback) {
        // The closure holds the flag and the playback function by value, not the controller, so it
        // may be called after the controller is gone; it then gives an empty list, as it does when
        // there is no playback data.
        m_activitySignals = [playback = m_playback, alive = std::shared_ptr<const bool>(m_alive)] {
            const SessionPlaybackDataPtr data = *alive ? playback() : nullptr;
            return data ? sessionAudioActivitySignals(*data) : std::vector<SessionActivitySignal>{};
        };
    }
    // An exception here does not leave the constructor: the page still gets a controller, one that
    // reports its audio as unavailable.
    try {
        m_repository = &m_runtime.repository(m_session);
        // Changes reported while an action runs are skipped, since run refreshes once at its end.
        // Otherwise an action that saves three tracks could start three more refreshes in between.
        m_documentChanges = m_repository->changes().subscribe([this](const SessionAudioChanged &) {
            if (!m_busy)
                startDetached(refresh());
        });
    } catch (const std::exception &) {
        m_failure = SessionAudioFailure::unavailable;
    }
}

// Waiting coroutines hold their own share of the flag, so it outlives the controller and tells
// them to stop.
SessionAudioController::~SessionAudioController() { *m_alive = false; }

QList<SessionAudioTrack> SessionAudioController::recordings() const
{
    QList<SessionAudioTrack> out;
    for (const SessionAudioTrack &track : m_tracks)
        if (track.kind() == SessionAudioKind::recording)
            out.append(track);
    return out;
}

bool SessionAudioController::isClipAudibleForTesting(const QString &groupId) const
{
    // Audible means that no chapter of the group is switched off: a group without tracks counts as
    // audible, and one disabled chapter out of three makes the answer false.
    return std::none_of(m_tracks.begin(), m_tracks.end(), [&](const SessionAudioTrack &track) {
        return track.kind() == SessionAudioKind::video && track.videoGroupId() == groupId && !track.enabled();
    });
}

QCoro::Task<> SessionAudioController::load()
{
    // The refresh has to finish first, because followMovedClips goes through the tracks it loaded.
    auto refreshing = refresh();
    co_await refreshing;
    auto following = followMovedClips();
    co_await following;
}

QCoro::Task<> SessionAudioController::followMovedClips()
{
    if (!m_repository || !m_chapters)
        co_return;
    const auto alive = m_alive;
    // Chapters are asked for once per group, even when several tracks belong to it.
    QMap<QString, QList<SessionVideoClip>> chaptersByGroup;
    bool rebound = false;
    const QList<SessionAudioTrack> tracks = m_tracks; // a refresh may replace them meanwhile
    for (const SessionAudioTrack &track : tracks) {
        // A track without a group or chapter index cannot be matched to a clip and is left alone;
        // both values are read below without another test.
        if (track.kind() != SessionAudioKind::video || !track.videoGroupId() || !track.videoChapterIndex())
            continue;
        const QString group = *track.videoGroupId();
        if (!chaptersByGroup.contains(group))
            chaptersByGroup.insert(group, m_chapters(group));
        // Looks for the one chapter with the track's index and stops there. The track is bound
        // anew only when its path differs and the chapter's file exists, so a clip that is offline
        // keeps its old binding.
        for (const SessionVideoClip &chapter : chaptersByGroup[group]) {
            if (int(chapter.chapterIndex) != *track.videoChapterIndex() || chapter.path.isEmpty())
                continue;
            // A clip's sound follows its clip when the footage was relinked or moved.
            if (boundPathFor(track.id()) != chapter.path && QFileInfo(chapter.path).isFile()) {
                // A failure concerns this track only: it is logged and the loop goes on with the
                // next.
                try {
                    auto binding = m_repository->bindEmbeddedTrack(track.id(), chapter.path);
                    co_await binding;
                    rebound = true;
                } catch (const std::exception &) {
                    controllerLog().debug(QStringLiteral("Clip sound not rebound to its clip"),
                                          Json{{"track", toStd(track.id())}});
                }
                if (!*alive)
                    co_return;
            }
            break;
        }
    }
    // One refresh at the end covers all rebound tracks, and none is needed when nothing moved.
    if (rebound) {
        auto refreshing = refresh();
        co_await refreshing;
    }
}

QCoro::Task<> SessionAudioController::refresh()
{
    if (!m_repository)
        co_return;
    const auto alive = m_alive;
    // Results are gathered in locals and moved to the members together further down, so listeners
    // do not see new tracks with an old missing set while the paths are still being looked up.
    QList<SessionAudioTrack> tracks;
    QSet<QString> missing;
    try {
        auto loading = m_repository->load();
        co_await loading;
        if (!*alive)
            co_return;
        tracks = m_repository->tracks();
        for (const SessionAudioTrack &track : tracks) {
            // A track counts as missing when the repository has no path for it and also when the
            // path no longer names a file on disk.
            auto finding = m_repository->availablePathFor(track.id());
            const std::optional<QString> path = co_await finding;
            if (!*alive)
                co_return;
            if (!path || !QFileInfo(*path).isFile())
                missing.insert(track.id());
        }
    } catch (const SessionAudioException &e) {
        // The code below still publishes what was gathered: nothing if loading failed, or the
        // tracks with the missing ones found so far if a path look-up failed.
        if (*alive)
            m_failure = e.failure();
    } catch (const std::exception &) {
        if (*alive)
            m_failure = SessionAudioFailure::invalidFile;
    }
    if (!*alive)
        co_return;
    m_tracks = tracks;
    m_missing = missing;
    // Listeners hear of the tracks before the library is asked, so a slow library does not hold
    // them back.
    notifyListeners();
    auto suggesting = refreshSuggestions();
    co_await suggesting;
}

QCoro::Task<> SessionAudioController::refreshSuggestions()
{
    const auto alive = m_alive;
    // Keys join fingerprint and stream number, so stream 1 of a file with fingerprint abc is
    // abc-1. remove names a recording to the library in the same form, and the two have to stay
    // alike.
    QSet<QString> used;
    for (const SessionAudioTrack &track : m_tracks)
        used.insert(track.fingerprint() + u'-' + QString::number(track.streamIndex()));
    // Stays empty when the library cannot be read, which clears suggestions shown before.
    QList<RecordingSuggestion> found;
    try {
        auto asking = m_runtime.library().suggestionsFor(m_session, [used](const QString &key) { return used.contains(key); });
        found = co_await asking;
    } catch (const std::exception &) {
        // The library is a convenience: without it the session's own tracks still show.
        if (*alive)
            controllerLog().debug(QStringLiteral("Recording suggestions could not be read."),
                                  Json{{"session", m_session.id.toStdString()}});
    }
    // An unchanged list ends here without a notification, so the frequent refreshes do not make
    // listeners rebuild for nothing.
    if (!*alive || found == m_suggestions)
        co_return;
    m_suggestions = found;
    notifyListeners();
}

std::optional<RecordingSuggestion> SessionAudioController::suggestionOf(const QString &id) const
{
    // The key is the id the manage table was given, so an id from an older list may no longer
    // match and gives none.
    for (const RecordingSuggestion &suggestion : m_suggestions)
        if (suggestion.entry.key() == id)
            return suggestion;
    return std::nullopt;
}

QCoro::Task<> SessionAudioController::addSuggestedRecording(QString suggestionId)
{
    const std::optional<RecordingSuggestion> suggestion = suggestionOf(suggestionId);
    if (!suggestion)
        co_return;
    // The action captures these locals and not the controller, which may be destroyed while the
    // import waits. The suggestion is copied as well, because a refresh can replace the list it
    // came from.
    SessionAudioRepository *repository = m_repository;
    SessionAudioRuntime *runtime = &m_runtime;
    const std::shared_ptr<SessionRecordingIntake> intake = m_intake;
    const SessionRecordingSummary session = m_session;
    const RecordingSuggestion chosen = *suggestion;
    auto running = run(SessionAudioActivity::importing, [repository, runtime, intake, session, chosen]() -> QCoro::Task<> {
        // A copy another session owns moves into the library's store first, so that it
        // outlives that session; both sessions then link the stored file.
        auto sharing = runtime->library().share(chosen.entry);
        const RecordingLibraryEntry shared = co_await sharing;
        SessionAudioImportOptions options;
        options.knownFingerprint = shared.fingerprint;
        // The suggestion's offset is in milliseconds and the import takes microseconds, so 2,500
        // is passed as 2,500,000.
        options.offsetUs = chosen.offsetMs * 1000;
        auto importing = repository->importFile(shared.path, false, [] { return false; }, shared.label, options);
        const QList<SessionAudioTrack> made = co_await importing;
        // One file can yield a track for more than one audio stream. Only the suggested stream is
        // switched on and placed; the others stay as the import made them.
        for (const SessionAudioTrack &track : made) {
            if (track.streamIndex() != shared.streamIndex)
                continue;
            SessionAudioTrackChanges changes;
            changes.enabled = true;
            changes.mapping = AudioTimeMapping {chosen.offsetMs * 1000};
            // The start time is passed on only if the library has it from a timecode; with any
            // other origin the track gets the offset but no recorded start.
            changes.syncSource = SessionVideoSyncSources::captureWindow.toString();
            if (shared.startSource == QLatin1String("timecode"))
                changes.recordingStartedAtMs = shared.startedAtMs;
            const SessionAudioTrack placed = track.copyWith(changes);
            auto saving = repository->update(placed);
            co_await saving;
            auto noting = intake->note(session, placed);
            co_await noting;
        }
    });
    co_await running;
}

QCoro::Task<> SessionAudioController::dismissSuggestion(QString suggestionId)
{
    const std::optional<RecordingSuggestion> suggestion = suggestionOf(suggestionId);
    if (!suggestion)
        co_return;
    SessionAudioRuntime *runtime = &m_runtime;
    const RecordingLibraryEntry entry = suggestion->entry;
    const SessionRecordingSummary session = m_session;
    // Without an activity the page is still marked busy, but no kind of work is named.
    auto running = run(std::nullopt, [runtime, entry, session]() -> QCoro::Task<> {
        auto dismissing = runtime->library().dismiss(entry, session);
        co_await dismissing;
    });
    co_await running;
}

// Finds recordings only: the id of a clip's sound gives none, which keeps the automatic sync
// methods below away from clip tracks.
std::optional<SessionAudioTrack> SessionAudioController::recordingOf(const QString &trackId) const
{
    for (const SessionAudioTrack &track : m_tracks)
        if (track.id() == trackId && track.kind() == SessionAudioKind::recording)
            return track;
    return std::nullopt;
}

QCoro::Task<std::optional<VideoAutoSyncBreakdown>> SessionAudioController::detectAutoSync(QString trackId,
    SessionVideoAutoSyncProgress progress, VideoAutoSyncMode mode, std::optional<VideoAutoSyncMethod> only)
{
    // Tested before anything is set, so a call during another action leaves that action's state
    // untouched.
    const std::optional<SessionAudioTrack> track = recordingOf(trackId);
    if (!track || !m_repository || m_busy)
        co_return std::nullopt;
    const auto alive = m_alive;
    auto finding = m_repository->availablePathFor(trackId);
    const std::optional<QString> path = co_await finding;
    // The wait for the path may have outlived the controller, so the flag is tested before a
    // member is read again for the request.
    if (!*alive || !path || !QFileInfo(*path).isFile())
        co_return std::nullopt;
    SessionRecordingAutoSyncRequest request{.session = m_session, .track = *track, .path = *path, .mode = mode,
                                            .only = only, .onMethod = std::move(progress),
                                            .activity = m_activitySignals, .loadObdSamples = {}, .isCancelled = {}};
    // Telemetry is fetched only if a method asks for it, and then from the page as it stands at
    // that moment. The rows are copied into a list of their own, so the result does not lean on
    // the playback data staying loaded. No page or no data gives an empty list.
    request.loadObdSamples = [playback = m_playback, alive]() -> QCoro::Task<QList<SessionTelemetrySample>> {
        const SessionPlaybackDataPtr data = playback && *alive ? playback() : nullptr;
        QList<SessionTelemetrySample> rows;
        if (data) {
            const TelemetrySampleList &samples = data->obdSamples();
            rows.reserve(samples.size());
            for (int i = 0; i < samples.size(); ++i)
                rows.append(samples[i]);
        }
        co_return rows;
    };
    // Closing the page cancels the run through the same flag.
    request.isCancelled = [alive] { return !*alive; };
    // The run holds what it runs on: the page may close while it listens.
    const std::shared_ptr<const SessionRecordingAutoSync> autoSync = m_autoSync;
    SessionAudioRepository *repository = m_repository;
    const std::shared_ptr<SessionRecordingIntake> intake = m_intake;
    const SessionRecordingSummary session = m_session;
    // run reports only success or failure, so the action leaves its result in this shared box.
    // Being shared, the box also stays valid if this coroutine and the action end at different
    // times.
    auto breakdown = std::make_shared<std::optional<VideoAutoSyncBreakdown>>();
    m_syncing = trackId;
    auto running = run(SessionAudioActivity::preparing,
        [autoSync, repository, intake, session, request, breakdown, alive]() -> QCoro::Task<> {
            // With a single method asked for, the result is only reported and the track stays
            // where it is; applyAutoSync can store such a place afterwards.
            auto resolving = autoSync->resolve(request);
            VideoAutoSyncBreakdown found = co_await resolving;
            if (!*alive)
                co_return;
            // A run of every method stores the place it applies before it reports it.
            if (!request.only && found.appliedResult) {
                auto placing = storeAutoSyncPlace(repository, intake, session, request.track.id(),
                                                  found.appliedResult->offsetMs, found.appliedResult->source);
                co_await placing;
            }
            *breakdown = std::move(found);
        });
    // The busy test above was made before a wait, so another action may have begun since. run
    // tests again and then gives false without calling this one.
    const bool ok = co_await running;
    if (!*alive)
        co_return std::nullopt;
    // The marker is cleared on success and failure alike, and listeners are told once more because
    // run's own refresh came before it.
    m_syncing.reset();
    notifyListeners();
    if (!ok)
        co_return std::nullopt;
    co_return copyOf(*breakdown);
}

// Stores an offset found earlier under the name of the method that found it. False means that the
// id is no recording, another action is running, or the store failed; in the last case the failure
// is kept for the page.
QCoro::Task<bool> SessionAudioController::applyAutoSync(QString trackId, qint64 offsetMs, QString source)
{
    if (!recordingOf(trackId))
        co_return false;
    SessionAudioRepository *repository = m_repository;
    const std::shared_ptr<SessionRecordingIntake> intake = m_intake;
    const SessionRecordingSummary session = m_session;
    auto running = run(std::nullopt, [repository, intake, session, trackId, offsetMs, source]() -> QCoro::Task<> {
        auto placing = storeAutoSyncPlace(repository, intake, session, trackId, offsetMs, source);
        co_await placing;
    });
    co_return co_await running;
}

QCoro::Task<bool> SessionAudioController::locate(QString trackId, QString file)
{
    // The pointer may be null here. run checks the repository before it calls the action, so the
    // action itself can use it without a test.
    SessionAudioRepository *repository = m_repository;
    auto running = run(std::nullopt, [repository, trackId, file]() -> QCoro::Task<> {
        auto relinking = repository->relink(trackId, file);
        co_await relinking;
    });
    co_return co_await running;
}

QCoro::Task<SessionAudioAutoBalanceOutcome> SessionAudioController::autoBalance(QString trackId)
{
    const auto found = std::find_if(m_tracks.cbegin(), m_tracks.cend(),
                                    [&](const SessionAudioTrack &track) { return track.id() == trackId; });
    // Balance needs two channels. A mono or unknown track is turned away before run, so an earlier
    // failure on show is not cleared.
    if (found == m_tracks.cend() || found->channels() < 2)
        co_return SessionAudioAutoBalanceOutcome::failed;
    SessionAudioRepository *repository = m_repository;
    std::shared_ptr<SessionAudioDecoder> decoder = m_runtime.decoder();
    const SessionAudioTrack track = *found;
    // Starts as failed, so each way out of the action has to state its result to be reported as
    // anything else.
    auto outcome = std::make_shared<SessionAudioAutoBalanceOutcome>(SessionAudioAutoBalanceOutcome::failed);
    auto running = run(SessionAudioActivity::preparing, [repository, decoder, track, outcome]() -> QCoro::Task<> {
        auto finding = repository->availablePathFor(track.id());
        const std::optional<QString> path = co_await finding;
        // Thrown inside the action, so run turns it into the failure the page shows.
        if (!path || !decoder)
            throw SessionAudioException(SessionAudioFailure::invalidFile);
        constexpr qint64 windowUs = 10'000'000;
        // The span is the last start that still leaves a full window: a 60 s file gives 50 s. A
        // file of 10 s or less gives 0 and is heard in one window from its beginning.
        constexpr int sampleRate = 8'000;
        // Stretches spread evenly over the file: a quiet start does not decide the balance.
        const qint64 spanUs = std::max<qint64>(0, track.durationUs() - windowUs);
        const int windows = spanUs > 0 ? kBalanceWindows : 1;
        SessionAudioChannelLoudnessMeter meter;
        for (int i = 0; i < windows; ++i) {
            // The first window starts at 0 and the last at the end of the span; five windows over
            // a 50 s span would start at 0, 12.5, 25, 37.5 and 50 s. With one window the division
            // by windows - 1 would be by zero, hence the test.
            const qint64 startUs = windows > 1 ? spanUs * i / (windows - 1) : 0;
            auto decoding = decoder->decode(*path, track.streamIndex(), startUs, windowUs, sampleRate);
            const AudioPcmWindow window = co_await decoding;
            // One meter takes in all windows, so the loudness covers them together. The rate the
            // decoder reports wins over the one asked for, unless it reports none.
            meter.addInterleaved(window.samples, window.sampleRate > 0 ? window.sampleRate : sampleRate);
        }
        const auto [left, right] = meter.loudness();
        // No levels means there was nothing to balance against. The action then ends normally and
        // the track is not saved, so the page hears silent and not a failure.
        const std::optional<std::pair<double, double>> levels = sessionAudioBalancedChannelLevels(left, right);
        if (!levels) {
            *outcome = SessionAudioAutoBalanceOutcome::silent;
            co_return;
        }
        SessionAudioTrackChanges changes;
        changes.leftGainDb = levels->first;
        changes.rightGainDb = levels->second;
        // Marks the two gains as worked out automatically; they are saved together with the mark
        // in one update.
        changes.channelLevelsAuto = true;
        auto saving = repository->update(track.copyWith(changes));
        co_await saving;
        *outcome = SessionAudioAutoBalanceOutcome::balanced;
    });
    const bool ok = co_await running;
    co_return ok ? *outcome : SessionAudioAutoBalanceOutcome::failed;
}

// Runs outside run, so drawing a waveform neither waits for an edit nor blocks one, and its result
// comes back only to the caller. An unknown or missing track gives none.
QCoro::Task<std::optional<RecordingLoudnessEnvelope>> SessionAudioController::waveform(QString trackId)
{
    const auto found = std::find_if(m_tracks.cbegin(), m_tracks.cend(),
                                    [&](const SessionAudioTrack &track) { return track.id() == trackId; });
    if (found == m_tracks.cend() || !m_repository || m_missing.contains(trackId))
        co_return std::nullopt;
    const SessionAudioTrack track = *found;
    const auto alive = m_alive;
    SessionAudioRuntime *runtime = &m_runtime;
    // One envelope per file content and stream, shared with the alignment ribbon's store.
    const QString key = QStringLiteral("track-%1-%2").arg(track.fingerprint()).arg(track.streamIndex());
    // A kept envelope is returned before the flag is tested, as that path touches no member after
    // the wait.
    auto reading = runtime->envelopes().read(key);
    if (std::optional<RecordingLoudnessEnvelope> kept = co_await reading)
        co_return kept;
    if (!*alive)
        co_return std::nullopt;
    auto finding = m_repository->availablePathFor(trackId);
    const std::optional<QString> path = co_await finding;
    if (!path || !*alive)
        co_return std::nullopt;
    // Building listens through the whole file and can take long; the flag stops it once the
    // controller is gone.
    auto building = buildRecordingLoudnessEnvelope(
        runtime->decoder(), track.durationUs(), [alive] { return !*alive; }, {}, *path, track.streamIndex());
    std::optional<RecordingLoudnessEnvelope> built = co_await building;
    // The envelope is stored only if the controller is still there, since the store is reached
    // through a runtime that only has to live as long as the controller.
    if (built && *alive) {
        auto writing = runtime->envelopes().write(key, *built);
        co_await writing;
    }
    co_return built;
}

bool SessionAudioController::isPreviewLimited() const
{
    return m_runtime.playbackStatus(m_session).value() == SessionAudioPlaybackStatus::limited;
}

// The one gate for edits. It gives false at once, without calling the action, when another is
// running or there is no repository, and false as well when the action throws or the controller
// goes away meanwhile. A caller that needs to know the cause reads the stored failure.
template <typename Action>
QCoro::Task<bool> SessionAudioController::run(std::optional<SessionAudioActivity> activity, Action action,
                                              std::optional<QString> clipGroup)
{
    if (m_busy || !m_repository)
        co_return false;
    const auto alive = m_alive;
    // Set before the first wait, so a second call made while this one is suspended already finds
    // it. The old failure is cleared here, when a new action starts, and not by a refresh, so it
    // stays on show until then.
    m_busy = true;
    m_activity = activity;
    m_progress = 0.0;
    m_failure.reset();
    m_failedClipGroup.reset();
    notifyListeners();
    bool ok = true;
    try {
        // The action is a parameter and lives in this coroutine's frame until run ends. That keeps
        // the captures of a coroutine lambda valid across its waits; an action started from a
        // temporary would lose them.
        auto acting = action();
        co_await acting;
    } catch (const SessionAudioException &e) {
        ok = false;
        // The exception may arrive after the controller was destroyed, so even the failure is
        // stored only behind the flag.
        if (*alive)
            m_failure = e.failure();
    } catch (const std::exception &) {
        ok = false;
        if (*alive)
            m_failure = SessionAudioFailure::invalidFile;
    }
    // Nothing below may run without the controller; the busy mark went with it.
    if (!*alive)
        co_return false;
    if (!ok) {
        // Ties the failure to the clip it came from, or to none, so that sessionVideoManageAudio
        // can drop it once that clip has left.
        m_failedClipGroup = clipGroup;
        controllerLog().warning(QStringLiteral("A session audio action failed."),
                                Json{{"session", m_session.id.toStdString()}});
    }
    // Cleared before the refresh, so the listeners it notifies see the page idle again, and so
    // changes that arrive during the refresh are followed up.
    m_busy = false;
    m_activity.reset();
    auto refreshing = refresh();
    co_await refreshing;
    co_return ok;
}

QCoro::Task<> SessionAudioController::setEnabled(SessionAudioTrack track, bool enabled)
{
    // The track is the caller's copy, so the saved state is that copy with the switch changed, not
    // the repository's latest.
    SessionAudioRepository *repository = m_repository;
    auto running = run(std::nullopt, [repository, track, enabled]() -> QCoro::Task<> {
        SessionAudioTrackChanges changes;
        changes.enabled = enabled;
        auto saving = repository->update(track.copyWith(changes));
        co_await saving;
    });
    co_await running;
}

QCoro::Task<> SessionAudioController::update(SessionAudioTrack track)
{
    SessionAudioRepository *repository = m_repository;
    const std::shared_ptr<SessionRecordingIntake> intake = m_intake;
    const SessionRecordingSummary session = m_session;
    auto running = run(std::nullopt, [repository, intake, session, track]() -> QCoro::Task<> {
        auto saving = repository->update(track);
        // The library is told only after the save went through, and not at all for a track without
        // a sync source, since its place says nothing about when it started.
        co_await saving;
        // A recording lined up by hand tells the library where it starts.
        if (track.syncSource()) {
            auto noting = intake->note(session, track);
            co_await noting;
        }
    });
    co_await running;
}

QCoro::Task<> SessionAudioController::remove(QString trackId)
{
    SessionAudioRepository *repository = m_repository;
    SessionAudioRuntime *runtime = &m_runtime;
    // Worked out before the action, while the track is still listed. It stays empty for a clip's
    // sound, which skips the library step below.
    std::optional<QString> entryKey;
    for (const SessionAudioTrack &track : m_tracks)
        if (track.id() == trackId && track.kind() == SessionAudioKind::recording)
            entryKey = track.fingerprint() + u'-' + QString::number(track.streamIndex());
    auto running = run(std::nullopt, [repository, runtime, trackId, entryKey]() -> QCoro::Task<> {
        // Holds a failed deletion until the end, so that the track is still removed and the
        // library still told before the action is reported as failed.
        std::exception_ptr copyFailure;
        // Only a track whose bytes the repository owns has a copy to delete; a linked file stays
        // where it is. This goes before the track's removal because the copy is found by the
        // track's id.
        if (repository->owns(trackId)) {
            try {
                auto releasing = repository->removeLocalCopy(trackId);
                co_await releasing;
            } catch (const SessionAudioException &) {
                // Held by an export or shared with another session: the bytes stay for them.
            } catch (const std::exception &e) {
                // The track goes all the same; the copy that could not be deleted is reported.
                controllerLog().warning(QStringLiteral("Audio copy not deleted"), Json{{"error", e.what()}});
                copyFailure = std::current_exception();
            }
        }
        auto removing = repository->remove(trackId);
        co_await removing;
        if (entryKey) {
            // A library that cannot be updated is logged only: the track is gone from the session
            // by then, so the removal counts as done.
            try {
                // The last session to let the recording go lets the library reclaim a shared copy.
                auto noting = runtime->library().noteRemoved(*entryKey);
                co_await noting;
            } catch (const std::exception &e) {
                controllerLog().warning(QStringLiteral("Recording library not updated"), Json{{"error", e.what()}});
            }
        }
        // run catches this and stores it as an invalid file, although the track itself has been
        // removed.
        if (copyFailure)
            std::rethrow_exception(copyFailure);
    });
    co_await running;
}

// Imports a file and then places each track it yielded, one after another. The result is false
// when the import or a placing failed, another action was running or the page closed.
QCoro::Task<bool> SessionAudioController::importRecording(QString file, bool copy)
{
    SessionAudioRepository *repository = m_repository;
    const std::shared_ptr<SessionRecordingIntake> intake = m_intake;
    const SessionRecordingSummary session = m_session;
    const SessionRecordingIntake::ActivitySignals activity = m_activitySignals;
    const auto alive = m_alive;
    const std::function<bool()> cancelled = [alive] { return !*alive; };
    // Unlike most actions this one captures the controller, to show which track is being placed,
    // so the flag has to be tested before each use of it.
    auto running = run(SessionAudioActivity::importing, [this, repository, intake, session, activity, cancelled, file,
                                                         copy, alive]() -> QCoro::Task<> {
        auto importing = repository->importFile(file, copy, cancelled, QFileInfo(file).fileName());
        const QList<SessionAudioTrack> made = co_await importing;
        for (const SessionAudioTrack &track : made) {
            // Each placing may wait long; once the page has closed, the tracks not yet reached
            // stay imported but unplaced.
            if (!*alive)
                co_return;
            m_syncing = track.id();
            notifyListeners();
            auto placing = intake->place(session, track, activity, cancelled);
            co_await placing;
        }
    });
    const bool ok = co_await running;
    if (!*alive)
        co_return false;
    // The last track placed is still marked at this point, after run's refresh, so the mark is
    // taken off and listeners are told again.
    m_syncing.reset();
    notifyListeners();
    co_return ok;
}

// Reads the repository directly and not m_tracks, so tracks saved since the last refresh are
// found. It uses the repository without a test; callers must have made sure there is one.
QList<SessionAudioTrack> SessionAudioController::clipTracksOf(const QString &groupId) const
{
    QList<SessionAudioTrack> found;
    for (const SessionAudioTrack &track : m_repository->tracks())
        if (track.kind() == SessionAudioKind::video && track.videoGroupId() == groupId)
            found.append(track);
    return found;
}

QList<SessionVideoClip> SessionAudioController::chaptersToVoice(const QList<SessionAudioTrack> &existing,
                                                                const QString &groupId) const
{
    // A group with any track gets no chapters, so its sound is not imported a second time. Without
    // a chapter source the list is empty as well.
    return existing.isEmpty() && m_chapters ? m_chapters(groupId) : QList<SessionVideoClip>{};
}

// Switching off needs a track to carry the choice, so a clip without any first gets its chapters
// imported and these are then disabled. Switching on such a clip makes and saves nothing, though
// run still refreshes.
QCoro::Task<> SessionAudioController::setClipEnabled(QString groupId, bool enabled)
{
    if (!m_repository)
        co_return;
    SessionAudioRepository *repository = m_repository;
    const QList<SessionAudioTrack> existing = clipTracksOf(groupId);
    // Turning a clip's sound on needs no tracks of its own: a clip without any is heard.
    const QList<SessionVideoClip> chapters = enabled ? QList<SessionVideoClip>{} : chaptersToVoice(existing, groupId);
    auto running = run(SessionAudioActivity::preparing, [repository, groupId, enabled, existing, chapters]() -> QCoro::Task<> {
        QList<SessionAudioTrack> tracks = existing;
        if (tracks.isEmpty()) {
            auto making = makeClipTracks(repository, groupId, chapters);
            tracks = co_await making;
        }
        for (const SessionAudioTrack &track : tracks) {
            // Tracks already in the wanted state are not saved again: turning off a group whose
            // first of two chapters is off writes only the second.
            if (track.enabled() == enabled)
                continue;
            SessionAudioTrackChanges changes;
            changes.enabled = enabled;
            auto saving = repository->update(track.copyWith(changes));
            co_await saving;
        }
    }, groupId);
    co_await running;
}

// Gives the track that stands for a clip's sound, for its settings, and makes the group's tracks
// if there are none yet. Unlike setClipEnabled it leaves their switches as they are.
QCoro::Task<std::optional<SessionAudioTrack>> SessionAudioController::clipSoundTrack(QString groupId)
{
    if (!m_repository)
        co_return std::nullopt;
    SessionAudioRepository *repository = m_repository;
    const QList<SessionAudioTrack> existing = clipTracksOf(groupId);
    const QList<SessionVideoClip> chapters = chaptersToVoice(existing, groupId);
    // Filled with the existing tracks at the start, so the action has nothing to do for a clip
    // that has some, and the result is read from the same box either way.
    auto tracks = std::make_shared<QList<SessionAudioTrack>>(existing);
    auto running = run(SessionAudioActivity::preparing, [repository, groupId, chapters, tracks]() -> QCoro::Task<> {
        if (!tracks->isEmpty())
            co_return;
        auto making = makeClipTracks(repository, groupId, chapters);
        *tracks = co_await making;
    }, groupId);
    const bool ran = co_await running;
    // Empty after a successful run means that none of the chapters has sound, or that no chapters
    // were found.
    if (!ran || tracks->isEmpty())
        co_return std::nullopt;
    const SessionAudioTrack first = tracks->front();
    co_return first;
}

bool SessionAudioController::explicitMix() const { return m_repository && m_repository->explicitMix(); }

std::optional<QString> SessionAudioController::boundPathFor(const QString &trackId) const
{
    return m_repository ? m_repository->pathFor(trackId) : std::nullopt;
}

// Takes a snapshot of the controller for the manage table: lists, busy state and failure are
// copied now and need a new call after each change, while the callbacks act on the controller when
// used. They hold it as a plain pointer, so it has to outlive the table's inputs.
SessionVideoManageAudio sessionVideoManageAudio(SessionAudioController &controller, const QStringList &clipGroups,
    std::function<void(const SessionAudioTrack &)> openTrackSettings, const std::optional<QString> &selectedGroup)
{
    SessionVideoManageAudio audio;
    audio.recordings = controller.recordings();
    audio.missing = controller.missing();
    audio.busy = controller.isBusy();
    // A mix of the session's own plays exactly its enabled clip sounds; otherwise the stage
    // plays the sound of the clip being worked on only.
    if (controller.explicitMix()) {
        // A group is audible as soon as one of its chapters is enabled, while a mix with all clip
        // sounds off leaves the set empty.
        for (const SessionAudioTrack &track : controller.tracks()) {
            if (track.kind() == SessionAudioKind::video && track.enabled() && track.videoGroupId())
                audio.audibleGroups.insert(*track.videoGroupId());
        }
    } else if (selectedGroup) {
        audio.audibleGroups.insert(*selectedGroup);
    } else if (!clipGroups.isEmpty()) {
        audio.audibleGroups.insert(clipGroups.front());
    }
    SessionAudioController *c = &controller;
    // The edits start detached and report nothing back here; their outcome reaches the table
    // through the controller's next notification.
    audio.setClipAudible = [c](const SessionVideoSegment &segment, bool audible) {
        startDetached(c->setClipEnabled(segment.groupId, audible));
    };
    audio.setTrackEnabled = [c](const SessionAudioTrack &track, bool enabled) { startDetached(c->setEnabled(track, enabled)); };
    audio.removeTrack = [c](const SessionAudioTrack &track) { startDetached(c->remove(track.id())); };
    audio.openTrackSettings = std::move(openTrackSettings);
    // The entry's key serves as the id, the value by which the controller finds the suggestion
    // again when the table hands it back.
    for (const RecordingSuggestion &suggestion : controller.suggestions())
        audio.suggestions.append({suggestion.entry.key(), suggestion.entry.label});
    audio.acceptSuggestion = [c](const SessionVideoManageAudioSuggestion &suggestion) {
        startDetached(c->addSuggestedRecording(suggestion.id));
    };
    audio.dismissSuggestion = [c](const SessionVideoManageAudioSuggestion &suggestion) {
        startDetached(c->dismissSuggestion(suggestion.id));
    };
    audio.activity = controller.activity();
    audio.progress = controller.progress();
    audio.syncingTrack = controller.syncingTrack();
    // A clip's failure goes with the clip when it leaves the session.
    const std::optional<QString> failedGroup = controller.failedClipGroup();
    if (!failedGroup || clipGroups.contains(*failedGroup))
        audio.failure = controller.failure();
    return audio;
}

// Works out what the sound covers for the selected clip group. None when no group is selected or
// the group has no segment left.
std::optional<SessionAudioCoverage> sessionVideoManageAudioCoverage(const SessionAudioController &controller,
                                                                    const SessionVideoAlignment &alignment,
                                                                    const std::optional<QString> &selectedGroup,
                                                                    const QList<SessionVideoSegment> &segments)
{
    if (!selectedGroup)
        return std::nullopt;
    // The group's earliest segment is the reference: with starts at 5,000 and 2,000 ms the second
    // is taken, and of two equal starts the first listed.
    std::optional<SessionVideoSegment> reference;
    for (const SessionVideoSegment &segment : segments) {
        if (segment.groupId == *selectedGroup && (!reference || segment.sessionStartMs < reference->sessionStartMs))
            reference = segment;
    }
    if (!reference)
        return std::nullopt;
    // The two tests below refer to this local set and to the controller, so they are good only for
    // the duration of the coverage call. A track has to be enabled and present on disk to count as
    // heard.
    const QSet<QString> missing = controller.missing();
    const SessionAudioTrackTest audible = [&missing](const SessionAudioTrack &track) {
        return track.enabled() && !missing.contains(track.id());
    };
    const SessionAudioBoundPath boundPath = [&controller](const SessionAudioTrack &track) {
        return controller.boundPathFor(track.id());
    };
    return sessionAudioCoverage(alignment, controller.explicitMix(), audible, boundPath, reference, segments,
                                controller.tracks());
}

} // namespace quintrel

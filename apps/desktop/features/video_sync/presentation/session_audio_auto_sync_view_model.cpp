/*
 * Keeps automatic sync of one audio recording in step with the session's audio and carries runs,
 * applies and restores to it. A change of the audio leads to configure(), which reads the
 * recording again and gives the controller a fresh selection; the controller's own changes are
 * passed on to this object's listeners. Runs and applies go through the controller, which reaches
 * the audio by two callbacks, while a restore calls the audio directly. The audio can go before
 * this object does, so those paths look at a shared flag before they touch it.
 */
#include "apps/desktop/features/video_sync/presentation/session_audio_auto_sync_view_model.h"

namespace quintrel {

namespace {

// Work on the session's audio that the view model waited for is dropped once the audio went.
SessionVideoAutoSyncController::Detect recordingDetect(SessionAudioRecordingSync *audio,
                                                       std::shared_ptr<const bool> alive)
{
    // The callback holds a plain pointer to the audio and a share of the flag, so the flag can
    // still be read after the audio itself is gone.
    return [audio, alive](QString trackId, SessionVideoAutoSyncProgress progress, VideoAutoSyncMode mode,
                          std::optional<VideoAutoSyncMethod> only) -> QCoro::Task<std::optional<VideoAutoSyncBreakdown>> {
        if (!*alive)
            co_return std::nullopt;
        auto detecting = audio->detectAutoSync(std::move(trackId), std::move(progress), mode, only);
        co_return co_await detecting;
    };
}

SessionVideoAutoSyncController::Apply recordingApply(SessionAudioRecordingSync *audio, std::shared_ptr<const bool> alive)
{
    return [audio, alive](QString trackId, qint64 offsetMs, QString source) -> QCoro::Task<bool> {
        if (!*alive)
            co_return false;
        auto applying = audio->applyAutoSync(std::move(trackId), offsetMs, std::move(source));
        co_return co_await applying;
    };
}

} // namespace

// The callbacks take a copy of m_audioAlive, so that member has to stay declared before
// m_autoSync, as members are initialised in declaration order.
SessionAudioAutoSyncViewModel::SessionAudioAutoSyncViewModel(SessionAudioRecordingSync &audio, QString trackId)
    : m_audio(audio)
    , m_audioAlive(audio.aliveToken())
    , m_trackId(std::move(trackId))
    , m_autoSync(recordingApply(&audio, m_audioAlive), recordingDetect(&audio, m_audioAlive))
{
    // The recording moves when a run or an apply stores it, and when it is dragged on the ribbon.
    m_audioChanges = m_audio.watchRecordings([this] { configure(); });
    m_autoSyncChanges = m_autoSync.addListener([this] { notifyListeners(); });
    // The watcher reports later changes only, so the recording as it stands now has to be read
    // here once.
    configure();
}

SessionAudioAutoSyncViewModel::~SessionAudioAutoSyncViewModel()
{
    // Cancelled before the dispose, so nothing the controller reports while it shuts down reaches
    // this object's listeners.
    m_autoSyncChanges.cancel();
    m_autoSync.dispose();
}

const std::vector<VideoAutoSyncMethod> &SessionAudioAutoSyncViewModel::methods()
{
    static const std::vector<VideoAutoSyncMethod> rows {VideoAutoSyncMethod::chirp, VideoAutoSyncMethod::rpm,
        VideoAutoSyncMethod::soundMatch, VideoAutoSyncMethod::recordingClock, VideoAutoSyncMethod::loudness};
    return rows;
}

SessionVideoSyncStatus SessionAudioAutoSyncViewModel::status() const
{
    return sessionAudioSyncStatus(m_track ? m_track->syncSource() : std::nullopt);
}

void SessionAudioAutoSyncViewModel::configure()
{
    if (!audioAlive() || isDisposed())
        return;
    // A copy, empty once the recording left the session; the selection then stays at its defaults,
    // with no group and no methods.
    m_track = m_audio.recordingOf(m_trackId);
    SessionVideoAutoSyncSelection selection;
    if (m_track) {
        selection.groupId = m_trackId;
        for (const VideoAutoSyncMethod method : methods()) {
            if (method != VideoAutoSyncMethod::rpm || m_audio.offersEngineRevs())
                selection.availableMethods.insert(method);
        }
        selection.storedSource = m_track->syncSource();
        // Microseconds to whole milliseconds, cut towards zero: 1999 becomes 1 and -1999 becomes
        // -1.
        selection.workingOffsetMs = m_track->mapping().offsetUs / 1000;
        // Where automatic sync last placed the recording, when a method placed it.
        if (m_track->autoOffsetUs() && videoAutoSyncMethodForSource(m_track->autoSyncSource())) {
            selection.detectedOffsetMs = *m_track->autoOffsetUs() / 1000;
            selection.detectedSource = m_track->autoSyncSource();
        }
    }
    m_autoSync.configureSelection(selection);
}

QCoro::Task<> SessionAudioAutoSyncViewModel::runAutoSync()
{
    auto running = run(std::nullopt);
    co_await running;
}

QCoro::Task<> SessionAudioAutoSyncViewModel::runMethod(VideoAutoSyncMethod method)
{
    auto running = run(method);
    co_await running;
}

QCoro::Task<> SessionAudioAutoSyncViewModel::run(std::optional<VideoAutoSyncMethod> only)
{
    // Holds this object until the coroutine ends, past the co_await. It needs an owning shared
    // pointer to exist, or shared_from_this() throws.
    const std::shared_ptr<SessionAudioAutoSyncViewModel> self = shared_from_this();
    if (isDisposed())
        co_return;
    // The old result is cleared and announced before the run starts, so listeners don't show it
    // beside a run in progress.
    m_lastResult.reset();
    m_applyFailed = false;
    notifyListeners();
    auto running = m_autoSync.run(only);
    const SessionVideoAutoSyncRunResult result = co_await running;
    // A run refused or overtaken leaves what the last one said.
    if (result == SessionVideoAutoSyncRunResult::superseded || result == SessionVideoAutoSyncRunResult::unavailable)
        co_return;
    m_lastResult = result;
    notifyListeners();
}

QCoro::Task<> SessionAudioAutoSyncViewModel::applyOutcome(VideoAutoSyncMethodOutcome outcome)
{
    const std::shared_ptr<SessionAudioAutoSyncViewModel> self = shared_from_this();
    if (isDisposed())
        co_return;
    // An apply leaves lastResult() empty when it ends; its outcome is read from lastApplyFailed().
    m_lastResult.reset();
    m_applyFailed = false;
    auto applying = m_autoSync.applyMethod(std::move(outcome));
    const bool applied = co_await applying;
    m_applyFailed = !applied;
    notifyListeners();
}

QCoro::Task<> SessionAudioAutoSyncViewModel::restoreAuto()
{
    const std::shared_ptr<SessionAudioAutoSyncViewModel> self = shared_from_this();
    const std::optional<QString> source = m_autoSync.detectedSource();
    const std::optional<qint64> offset = m_autoSync.restoreAutoOffset();
    // With no detected place to return to, or with the audio gone, the last result and the failure
    // mark stay as they were.
    if (!offset || !source || !audioAlive())
        co_return;
    m_lastResult.reset();
    auto applying = m_audio.applyAutoSync(m_trackId, *offset, *source);
    const bool applied = co_await applying;
    m_applyFailed = !applied;
    notifyListeners();
}

} // namespace quintrel

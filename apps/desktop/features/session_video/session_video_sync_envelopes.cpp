/*
 * Loads sound envelopes in the background and keeps the latest window and overview for the ribbon
 * to read. The ensure methods decide whether a load is needed and start it detached; the load
 * coroutines store the result and call the changed callback. Because a load can outlive the
 * selection or the object itself, each one checks both before it touches a member again.
 */
#include "apps/desktop/features/session_video/session_video_sync_envelopes.h"

#include "quintrel_core/features/video_sync/data/video_audio_extractor.h"
#include "quintrel_core/features/video_sync/domain/engine_pitch_tracker.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"
#include "quintrel_core/platform/start_detached.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quintrel {

namespace {

AppLogger &envelopeLog()
{
    return AppLog::of("desktop.video.sync");
}

} // namespace

SessionVideoSyncEnvelopes::SessionVideoSyncEnvelopes(const VideoAudioExtractor *extractor, std::function<void()> changed)
    : m_extractor(extractor)
    , m_changed(std::move(changed))
{
}

SessionVideoSyncEnvelopes::~SessionVideoSyncEnvelopes()
{
    *m_alive = false;
}

void SessionVideoSyncEnvelopes::clear()
{
    // Loads cannot be cancelled here, so a new generation makes those still running drop their
    // result.
    ++m_generation;
    m_window.reset();
    m_overview.reset();
    m_windowLoading.reset();
    m_windowSilent.reset();
    m_windowGap.reset();
    m_overviewKey.reset();
}

// Cheap to call often: it returns early while a load runs, for a silent file, for a covered
// centre, and near a stretch that gave nothing. With a gap at 300000 ms, starts less than 50000 ms
// away (60000 - 10000) are skipped.
void SessionVideoSyncEnvelopes::ensureWindow(const QString &key, const QString &path, qint64 centreMs)
{
    if (!m_extractor || m_windowLoading == key || m_windowSilent == key)
        return;
    if (m_window && m_window->id() == key && m_window->covers(centreMs))
        return;
    // A centre at 200000 gives the window 140000 to 260000; a centre at 30000 is held at 0 and
    // gives 0 to 120000.
    const qint64 startMs = std::max<qint64>(0, centreMs - kLeadMs);
    // Near the file's start a window from 0 is all there is: it stays until the centre leaves it.
    if (m_window && m_window->id() == key && m_window->startMs() == startMs)
        return;
    // A stretch that gave nothing (past the file's end, most likely) is asked again only once the
    // centre left it by the margin a held window keeps.
    if (m_windowGap && m_windowGap->key == key && std::llabs(startMs - m_windowGap->startMs) < kLeadMs - kMarginMs)
        return;
    // Marked before the call, because the coroutine starts running at once and clears the mark
    // itself when it ends.
    m_windowLoading = key;
    startDetached(loadWindow(key, path, startMs));
}

QCoro::Task<> SessionVideoSyncEnvelopes::loadWindow(QString key, QString path, qint64 startMs)
{
    // The weak pointer expires when the object is destroyed; it and the generation are taken
    // before the first suspension and compared after the last.
    const std::weak_ptr<bool> alive = m_alive;
    const int generation = m_generation;
    std::optional<VideoAudioWindow> audio;
    bool failed = false;
    try {
        auto extracting = m_extractor->extract({path, startMs, kWindowMs, kSampleRate}, {});
        audio = co_await std::move(extracting);
    } catch (...) {
        failed = true;
        if (!alive.expired())
            envelopeLog().warning(QStringLiteral("Alignment ribbon sound not read."),
                Json {{"clip", clipLogName(path)}, {"type", ErrorInfo::current().typeName}});
    }
    std::optional<ClipAudioAnalysis> analysis;
    if (audio && !audio->isEmpty()) {
        auto job = [samples = audio->samples, rate = audio->sampleRate] {
            return analyzeClipAudio({std::vector<float>(samples->begin(), samples->end()), rate, kBinMs});
        };
        auto analysing = runOnWorker(std::move(job));
        analysis = co_await std::move(analysing);
    }
    // A dropped load leaves m_windowLoading alone too, since the mark may by now belong to a newer
    // load.
    if (alive.expired() || generation != m_generation)
        co_return;
    m_windowLoading.reset();
    // A read that failed says nothing of the file: the next request tries again.
    if (failed)
        co_return;
    if (!analysis || analysis->envelope.empty()) {
        // Nothing from the file's start: the file has no sound. Further in, the window may only lie
        // past its end.
        if (startMs == 0)
            m_windowSilent = key;
        else
            m_windowGap = Stretch {key, startMs};
        co_return;
    }
    m_windowGap.reset();
    const qint64 windowStartMs = audio->startMs;
    m_window = std::make_shared<const SessionVideoAlignmentAudioEnvelope>(key, int(windowStartMs), kBinMs,
        std::move(analysis->envelope), std::move(analysis->pitchHz), int(startMs + kWindowMs));
    if (m_changed)
        m_changed();
}

void SessionVideoSyncEnvelopes::ensureOverview(const QString &key, LoadLoudness load)
{
    if (m_overviewKey == key || !load)
        return;
    // The key stays even when the load gives nothing, so the same recording is not asked again
    // until another key or clear() comes between.
    m_overviewKey = key;
    m_overview.reset();
    startDetached(loadOverview(key, std::move(load)));
}

QCoro::Task<> SessionVideoSyncEnvelopes::loadOverview(QString key, LoadLoudness load)
{
    const std::weak_ptr<bool> alive = m_alive;
    const int generation = m_generation;
    auto loading = load();
    const std::optional<RecordingLoudnessEnvelope> loudness = co_await std::move(loading);
    // Switching recordings does not raise the generation, so the key is compared as well: a late
    // result for the earlier recording must not replace the new one's.
    if (alive.expired() || generation != m_generation || m_overviewKey != key || !loudness)
        co_return;
    m_overview = std::make_shared<const SessionVideoAlignmentAudioEnvelope>(
        SessionVideoAlignmentAudioEnvelope::fromRecordingLoudness(*loudness, key));
    if (m_changed)
        m_changed();
}

} // namespace quintrel

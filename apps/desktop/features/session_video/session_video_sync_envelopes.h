#pragma once

#include "apps/desktop/features/video_sync/presentation/session_video_alignment_audio_envelope.h"
#include "quintrel_core/features/session_audio/data/recording_loudness_envelope.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class VideoAudioExtractor;

// The sound the alignment ribbon shows under the clip or recording being aligned: its loudness
// and engine pitch over a two-minute window around the ribbon's centre, analysed on a worker,
// and for a recording its loudness over the whole file. One load of each runs at a time; what
// arrives for a selection that was dropped meanwhile is not used. Runs on the UI loop.
class SessionVideoSyncEnvelopes {
public:
    static constexpr qint64 kWindowMs = 120'000;
    static constexpr qint64 kLeadMs = 60'000;
    static constexpr int kSampleRate = 8000;
    static constexpr int kBinMs = 25;
    // How far inside a window its centre must stay for the window to serve it.
    static constexpr qint64 kMarginMs = 10'000;

    using LoadLoudness = std::function<QCoro::Task<std::optional<RecordingLoudnessEnvelope>>()>;

    // changed runs whenever an envelope arrived. Without an extractor no window is loaded.
    SessionVideoSyncEnvelopes(const VideoAudioExtractor *extractor, std::function<void()> changed);
    ~SessionVideoSyncEnvelopes();
    SessionVideoSyncEnvelopes(const SessionVideoSyncEnvelopes &) = delete;
    SessionVideoSyncEnvelopes &operator=(const SessionVideoSyncEnvelopes &) = delete;

    // Loads the window of the file around centreMs (its own time) unless the one held covers it
    // or a load for the same key runs. A key whose file gave no sound from its start is not tried
    // again; a window further in that gave none is tried again once the centre left it, and a
    // failed read at the next request.
    void ensureWindow(const QString &key, const QString &path, qint64 centreMs);
    // Loads a recording's whole loudness once per key.
    void ensureOverview(const QString &key, LoadLoudness load);
    // Forgets both envelopes and their keys.
    void clear();

    const SessionVideoAlignmentAudioEnvelopePtr &window() const { return m_window; }
    const SessionVideoAlignmentAudioEnvelopePtr &overview() const { return m_overview; }

private:
    QCoro::Task<> loadWindow(QString key, QString path, qint64 startMs);
    QCoro::Task<> loadOverview(QString key, LoadLoudness load);

    const VideoAudioExtractor *m_extractor;
    std::function<void()> m_changed;
    SessionVideoAlignmentAudioEnvelopePtr m_window;
    SessionVideoAlignmentAudioEnvelopePtr m_overview;
    std::optional<QString> m_windowLoading;
    struct Stretch {
        QString key;
        qint64 startMs = 0;
    };
    std::optional<QString> m_windowSilent;
    std::optional<Stretch> m_windowGap;
    std::optional<QString> m_overviewKey;
    // Bumped by clear(): loads begun before it are dropped when they land.
    int m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel

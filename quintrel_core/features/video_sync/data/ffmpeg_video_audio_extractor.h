#pragma once

// Clip audio windows read by the ffmpeg program: one child per window, seeking before the
// input, mono 32-bit float samples at the requested rate streamed through standard output.
// Every failure is a logged none; callers read it as no audio in that window.

#include "quintrel_core/features/video_sync/data/video_audio_extractor.h"
#include "quintrel_core/platform/ffmpeg_process.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <optional>

namespace quintrel {

class TimerService;

// Runs ffmpeg (program, arguments) to its end within the time limit (ms).
using FfmpegAudioWindowRunner
    = std::function<QCoro::Task<FfmpegRunResult>(QString program, QStringList arguments, qint64 timeLimitMs)>;

QStringList ffmpegAudioWindowArguments(const QString &path, qint64 startMs, qint64 durationMs, int sampleRate);

class FfmpegVideoAudioExtractor final : public VideoAudioExtractor {
public:
    // A stalled drive or a hung decode must not hold a sync run for ever.
    static constexpr qint64 kBaseTimeLimitMs = 30'000;
    static qint64 timeLimitMsFor(qint64 durationMs) { return kBaseTimeLimitMs + 2 * durationMs; }

    // The default runner: the one ffmpeg runner of the platform, served by these timers.
    static FfmpegAudioWindowRunner runProcess(TimerService &timers);

    FfmpegVideoAudioExtractor(QString ffmpegPath, FfmpegAudioWindowRunner runner);

    // Scopes are ignored: this extractor decodes every window it is asked for.
    QCoro::Task<std::optional<VideoAudioWindow>> extract(
        VideoAudioRequest request, ClipAudioScopes scopes = {}) const override;

private:
    QString m_ffmpegPath;
    FfmpegAudioWindowRunner m_runner;
};

} // namespace quintrel

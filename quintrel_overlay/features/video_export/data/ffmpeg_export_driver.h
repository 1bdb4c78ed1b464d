#pragma once

#include "quintrel_overlay/features/video_export/data/ffmpeg_export_command.h"
#include "quintrel_overlay/features/video_export/data/ffmpeg_video_encoder.h"

#include "quintrel_core/platform/cancel_token.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtCore/QByteArray>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace quintrel {

// ffmpeg exited with a code other than 0, or fell short of its frames.
class FfmpegExportException : public std::runtime_error {
public:
    FfmpegExportException(int exitCode, QString stderrTail);
    // Keeps the last 40 lines, with every path of the command and every absolute path redacted.
    static FfmpegExportException fromStderr(int exitCode, const QStringList &command, const QStringList &lines);

    int exitCode() const { return m_exitCode; }
    const QString &stderrTail() const { return m_stderrTail; }
    // The last line of the tail that is not blank, or empty.
    QString finalLine() const;
    // ffmpeg said the disk (or the quota) is full.
    bool isStorageFull() const;
    // ffmpeg could not read one of its inputs as media: a damaged, cut-off or non-video file.
    bool isUnreadableInput() const;

private:
    int m_exitCode;
    QString m_stderrTail;
};

// The run was stopped by its cancel signal.
class FfmpegExportAborted : public std::runtime_error {
public:
    FfmpegExportAborted() : std::runtime_error("FfmpegExportAborted") {}
};

struct FfmpegEncoderTrialCommand {
    FfmpegVideoEncoder encoder = FfmpegVideoEncoder::x264;
    int width = 0;
    int height = 0;

    QStringList toArguments() const;
};

// Pixels as displayed, after the stream's rotation.
struct FfmpegFrameSize {
    int sourceWidth = 0;
    int sourceHeight = 0;

    bool operator==(const FfmpegFrameSize &) const = default;
    QString toString() const;
};

struct FfmpegMediaInfo {
    std::optional<FfmpegFrameSize> frameSize;
    bool hasAudio = false;
    std::optional<qint64> durationUs; // a zero length is none

    bool operator==(const FfmpegMediaInfo &) const = default;
};

// The failure code of an export that ran out of disk or quota, in ffmpeg or in our own writes.
inline constexpr const char *kVideoExportStorageFull = "video-export-storage-full";
bool isStorageFullFailure(std::exception_ptr failure);
// The export's failure code for an ffmpeg failure a driver can act on; none for any other.
std::optional<QString> ffmpegFailureCodeFor(std::exception_ptr failure);

// 20 Mbit/s at 1920 × 1080 scaled by the pixel count, 20..80, times 0.6 for hevc: "20M".
QString exportVideoBitrate(FfmpegVideoCodec codec, int width, int height);

// The input description ffmpeg prints for "-i"; none when it could not open the file.
std::optional<FfmpegMediaInfo> parseFfmpegMediaInfo(const QString &text);

// Renders frames 0..count-1 in order, up to six ahead of the one being written.
class FfmpegPipelinedFrames {
public:
    using Render = std::function<QCoro::Task<QByteArray>(int index)>;
    static constexpr int kAhead = 6;

    FfmpegPipelinedFrames(int count, Render render);
    // The next frame, or none at the end; a failed render throws its error.
    QCoro::Task<std::optional<QByteArray>> next();
    int count() const { return m_count; }

private:
    void fill();

    int m_count;
    Render m_render;
    int m_nextIndex = 0;
    std::deque<SharedFuture<QByteArray>> m_pending;
};

// What the encoder choice asks of ffmpeg; the driver serves it.
class FfmpegEncoderProbe {
public:
    virtual ~FfmpegEncoderProbe() = default;
    virtual QCoro::Task<QSet<QString>> probeEncoders() = 0;
    virtual QCoro::Task<FfmpegEncoderTrial> tryEncoder(FfmpegVideoEncoder encoder, CancelToken cancel, int width,
                                                       int height) = 0;
};

// The only place the export engine starts ffmpeg.
class FfmpegExportDriver final : public FfmpegEncoderProbe {
public:
    FfmpegExportDriver(QString ffmpegPath, TimerService &timers);

    const QString &ffmpegPath() const { return m_ffmpegPath; }

    // Encodes one chunk with the overlay frames piped in; gives the elapsed ms.
    QCoro::Task<qint64> run(FfmpegExportCommand command, FfmpegPipelinedFrames &frames, CancelToken cancel,
                            int expectedFrames, std::function<void(int framesWritten)> onFrame = {});
    // A fixed command (join, audio part) to its end.
    QCoro::Task<> runArguments(QStringList arguments);
    QCoro::Task<QSet<QString>> probeEncoders() override;
    // Five black frames at that size; never throws for ffmpeg's own failures.
    QCoro::Task<FfmpegEncoderTrial> tryEncoder(FfmpegVideoEncoder encoder, CancelToken cancel, int width,
                                               int height) override;
    QCoro::Task<std::optional<FfmpegMediaInfo>> probeMedia(QString path);

    static constexpr qint64 kTrialLimitMs = 20'000;
    static constexpr qint64 kListingLimitMs = 20'000;
    static constexpr qint64 kProbeLimitMs = 30'000;

private:
    void logFailure(const FfmpegExportException &failure, std::optional<int> framesWritten = std::nullopt) const;

    QString m_ffmpegPath;
    TimerService &m_timers;
};

} // namespace quintrel

/*
 * Gathers a video file's length, creation time, size and display dimensions, and works out where a
 * phone clip's span should start. The probe awaits the container reading first and the file size
 * second, then merges both into one VideoFileMetadata. phoneClipAtFirstFrame is a pure calculation
 * that takes such a result and uses only its duration.
 */
#include "quintrel_core/features/session_video/data/video_metadata_probe.h"

#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <sys/stat.h>

#include <limits>

namespace quintrel {

namespace {

std::optional<qint64> videoMetadataFileSize(const QString &path)
{
    struct stat info {};
    // stat follows symbolic links, so a link reports the size of its target.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return static_cast<qint64>(info.st_size);
}

} // namespace

Mp4VideoMetadataProbe::Mp4VideoMetadataProbe(std::shared_ptr<const Mp4DisplayFrameProbe> frameProbe)
    : m_frameProbe(std::move(frameProbe))
{
}

QCoro::Task<VideoFileMetadata> Mp4VideoMetadataProbe::probe(QString path) const
{
    auto probing = m_frameProbe->probeMediaResolvingClock(path);
    const Mp4MediaClockProbe r = co_await probing;
    // The job holds its own copy of the path, so it does not depend on this coroutine's parameter.
    auto sizeJob = [path] { return videoMetadataFileSize(path); };
    const std::optional<qint64> size = co_await runOnWorker(std::move(sizeJob));

    VideoFileMetadata metadata;
    metadata.durationUs = r.durationUs;
    // The camera clock's start is only a fallback for a container without a creation time.
    metadata.creationTimeMs = r.time.createdAtMs ? r.time.createdAtMs : r.time.cameraClockStartedAtMs;
    metadata.sizeBytes = size;
    if (r.frame) {
        metadata.displayWidth = r.frame->width;
        metadata.displayHeight = r.frame->height;
    }

    Json fields;
    fields["durationMs"] = metadata.durationUs ? Json(*metadata.durationUs / 1000) : Json(nullptr);
    fields["hasCreationTime"] = metadata.creationTimeMs.has_value();
    // These two keys are absent when no check was made, whereas other unknown values are logged as
    // null.
    if (r.time.goProCheck) {
        fields["goProFamily"] = r.time.goProCheck->family;
        fields["goProGpsOffsetMinutes"] =
            r.time.goProCheck->offsetMinutes ? Json(*r.time.goProCheck->offsetMinutes) : Json(nullptr);
    }
    fields["frame"] = r.frame ? Json(r.frame->text()) : Json(nullptr);
    fields["sizeBytes"] = size ? Json(*size) : Json(nullptr);
    AppLog::of("mp4_probe").debug("Probed video metadata from the container", fields);
    co_return metadata;
}

std::optional<PhoneClipFirstFrame> phoneClipAtFirstFrame(QStringView cameraSourceId, qint64 sessionStartMs,
                                                         qint64 sessionEndMs,
                                                         std::optional<qint64> captureStartedAtMs,
                                                         const VideoFileMetadata &metadata)
{
    if (!CameraSourceIds::isPhone(cameraSourceId) || !metadata.durationUs)
        return std::nullopt;
    // Division drops the fraction, so a file shorter than 1000 microseconds becomes 0 ms and is
    // turned away below.
    const qint64 durationMs = *metadata.durationUs / 1000;
    if (durationMs <= 0)
        return std::nullopt;
    // Spans come from stored files; keep the subtraction inside 64 bits.
    if (sessionEndMs < sessionStartMs
        || sessionStartMs < std::numeric_limits<qint64>::min() / 4 || sessionEndMs > std::numeric_limits<qint64>::max() / 4)
        return std::nullopt;
    // A span of 10000 to 20000 ms with a 9400 ms file leaves a gap of 600. The start then moves to
    // 10600 and the end stays at 20000. Both limits of the band are inclusive.
    const qint64 gap = (sessionEndMs - sessionStartMs) - durationMs;
    if (gap < kPhoneClipMinFirstFrameGapMs || gap > kPhoneClipMaxFirstFrameGapMs)
        return std::nullopt;
    PhoneClipFirstFrame moved;
    moved.sessionStartMs = sessionEndMs - durationMs;
    moved.durationMs = durationMs;
    if (captureStartedAtMs) {
        // The shift equals the gap, so it is positive here. That is why only the upper limit needs
        // an overflow check, and why subtracting it from the maximum cannot overflow. In the
        // example above, the capture start also moves 600 ms later.
        const qint64 shift = moved.sessionStartMs - sessionStartMs;
        if (*captureStartedAtMs > std::numeric_limits<qint64>::max() - shift)
            return std::nullopt;
        moved.captureStartedAtMs = *captureStartedAtMs + shift;
    }
    return moved;
}

} // namespace quintrel

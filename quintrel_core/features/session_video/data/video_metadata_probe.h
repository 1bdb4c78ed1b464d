#pragma once

// The one-call probe used when clips are linked or imported, and the placement of a phone
// clip at its first frame when its link span is a little longer than the file.

#include "quintrel_core/features/session_video/data/mp4_display_frame_probe.h"
#include "quintrel_core/features/session_video/domain/video_media_format.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <memory>
#include <optional>

namespace quintrel {

struct VideoFileMetadata {
    std::optional<qint64> durationUs;
    std::optional<qint64> creationTimeMs;
    std::optional<qint64> sizeBytes;
    std::optional<int> displayWidth;
    std::optional<int> displayHeight;

    bool hasDisplaySize() const { return displayWidth || displayHeight; }
    // Only the display size is known from the header; every other format field stays none.
    VideoMediaFormat format() const
    {
        VideoMediaFormat f;
        if (displayWidth)
            f.displayWidth = *displayWidth;
        if (displayHeight)
            f.displayHeight = *displayHeight;
        return f;
    }
    bool operator==(const VideoFileMetadata &) const = default;
};

class Mp4VideoMetadataProbe {
public:
    explicit Mp4VideoMetadataProbe(std::shared_ptr<const Mp4DisplayFrameProbe> frameProbe);

    // Never fails for file trouble: what could not be read stays none.
    QCoro::Task<VideoFileMetadata> probe(QString path) const;

private:
    std::shared_ptr<const Mp4DisplayFrameProbe> m_frameProbe;
};

// Where a phone clip's span moves when the file is 150 ms to 15 s shorter than it: the file
// is taken to end where the span ends. The caller clears the clip's footage start.
struct PhoneClipFirstFrame {
    qint64 sessionStartMs = 0;
    qint64 durationMs = 0;
    std::optional<qint64> captureStartedAtMs;
    bool operator==(const PhoneClipFirstFrame &) const = default;
};

inline constexpr qint64 kPhoneClipMinFirstFrameGapMs = 150;
inline constexpr qint64 kPhoneClipMaxFirstFrameGapMs = 15'000;

// None when the clip stays where it is (not a phone camera, no length, or a gap outside the band).
std::optional<PhoneClipFirstFrame> phoneClipAtFirstFrame(QStringView cameraSourceId, qint64 sessionStartMs,
                                                         qint64 sessionEndMs,
                                                         std::optional<qint64> captureStartedAtMs,
                                                         const VideoFileMetadata &metadata);

} // namespace quintrel

#pragma once

#include "quintrel_core/features/session_video/domain/camera_source_id.h"
#include "quintrel_core/features/session_video/domain/video_media_format.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

// Stored names of how a clip's offset was found, and how they are classified.
namespace SessionVideoSyncSources {
inline constexpr QStringView chirp = u"chirp";
inline constexpr QStringView goproGps = u"goproGps";
inline constexpr QStringView rpm = u"rpm";
inline constexpr QStringView captureWindow = u"captureWindow";
inline constexpr QStringView phoneClock = u"phoneClock";
inline constexpr QStringView manual = u"manual";
inline constexpr QStringView soundMatch = u"soundMatch";
inline constexpr QStringView recordingClock = u"recordingClock";
inline constexpr QStringView loudness = u"loudness";

bool isMeasured(QStringView name);
// Audio tracks matched by sound count as measured too.
bool isMeasuredRecording(QStringView name);
// Tracks other recordings may be matched to by sound.
bool isSoundMatchReference(QStringView name);

inline bool isMeasured(const std::optional<QString> &name) { return name && isMeasured(QStringView(*name)); }
inline bool isMeasuredRecording(const std::optional<QString> &name)
{
    return name && isMeasuredRecording(QStringView(*name));
}
inline bool isSoundMatchReference(const std::optional<QString> &name)
{
    return name && isSoundMatchReference(QStringView(*name));
}
} // namespace SessionVideoSyncSources

// Pages map these by position: keep the order.
enum class SessionVideoClipSyncStatus { autoMeasured, manual, estimated, nativelyAligned, unsynced };

// The status table shared by one clip and by a whole clip group.
SessionVideoClipSyncStatus sessionVideoClipSyncStatusFor(const std::optional<QString> &syncSource,
    const std::optional<QString> &restorableAutoSyncSource, const QString &sourceId);

// One video file linked to a session: where it is, which camera, recording (clip group) and
// chapter it is, its span on the session timeline, its sync, framing, format and proxy.
// Change it through copyWith; fields that copyWith does not take are changed by building a new record.
struct SessionVideoSegment {
    QString localPath; // absolute in memory; empty when the clip has no local file
    std::optional<QString> sourceFolder;
    std::optional<QString> sourceFileName;
    QString sourceId = CameraSourceIds::gopro.toString();
    QString groupId;
    qint64 chapterIndex = 1; // from 1 within the group
    qint64 sessionStartMs = 0;
    qint64 sessionEndMs = 0;
    std::optional<QDateTime> captureStartedAt;
    std::optional<QDateTime> captureEndedAt;
    std::optional<qint64> durationMs;
    std::optional<qint64> fileSizeBytes;
    std::optional<qint64> syncOffsetMs;
    std::optional<QString> syncSource;
    std::optional<qint64> autoSyncOffsetMs;
    std::optional<QString> autoSyncSource;
    std::optional<QString> summaryAlignmentId;
    qint64 rotationQuarterTurns = 0; // clockwise, 0..3
    double zoomScale = 1.0;
    double panX = 0.0;
    double panY = 0.0;
    bool mirrorImage = false;
    QString boxAspect; // camera box aspect wire name; empty is free
    std::optional<double> boxX;
    std::optional<double> boxY;
    std::optional<double> boxWidth;
    std::optional<double> boxHeight;
    std::optional<VideoMediaFormat> format;
    std::optional<QString> proxyPath;
    std::optional<qint64> proxySizeBytes;
    std::optional<qint64> proxySourceSizeBytes;
    qint64 proxyOffsetMs = 0;
    std::optional<qint64> proxyDurationMs;
    std::optional<QString> footageStart; // carried unchanged; cleared when the start moves to the first frame

    bool operator==(const SessionVideoSegment &) const = default;

    // copyWith arguments in alphabetical order for designated initialisers. None keeps a
    // field; an optional field is emptied only through its clear flag, which wins.
    struct Changes {
        std::optional<qint64> autoSyncOffsetMs {};
        std::optional<QString> autoSyncSource {};
        std::optional<QDateTime> captureStartedAt {};
        std::optional<qint64> chapterIndex {};
        bool clearFootageStart = false;
        bool clearSummaryAlignmentId = false;
        bool clearSyncOffset = false;
        std::optional<qint64> durationMs {};
        std::optional<VideoMediaFormat> format {};
        std::optional<QString> groupId {};
        std::optional<QString> localPath {};
        std::optional<bool> mirrorImage {};
        std::optional<double> panX {};
        std::optional<double> panY {};
        std::optional<qint64> rotationQuarterTurns {};
        std::optional<qint64> sessionEndMs {};
        std::optional<qint64> sessionStartMs {};
        std::optional<QString> summaryAlignmentId {};
        std::optional<qint64> syncOffsetMs {};
        std::optional<QString> syncSource {};
        std::optional<double> zoomScale {};
    };
    SessionVideoSegment copyWith(const Changes &changes) const;

    // zoomScale clamped to 1..8.
    double effectiveZoomScale() const;
    bool hasFraming() const;
    // sessionEndMs - sessionStartMs, at least 0.
    qint64 sessionDurationMs() const;
    // Display width over height, inverted for odd quarter turns; none without a positive size.
    std::optional<double> frameAspect() const;
    // A measured sync source or the capture window.
    bool syncSourceIsAutomatic() const;
    std::optional<QString> restorableAutoSyncSource() const;
    SessionVideoClipSyncStatus clipSyncStatus() const;
};

// The clips ordered by where their clip group stands in the composition's clip order;
// groups not in it follow all others. An empty order or fewer than two clips leaves them as given.
QList<SessionVideoSegment> sessionVideoSegmentsInArrivalOrder(
    const QStringList &clipOrder, const QList<SessionVideoSegment> &clips);

} // namespace quintrel

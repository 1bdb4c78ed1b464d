#pragma once

#include "quintrel_core/features/session_video/domain/session_video_export_target.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace quintrel {

// Declaration order matters: the last three states are terminal.
enum class SessionVideoExportJobState { queued, running, paused, completed, failed, cancelled };
enum class SessionVideoExportProgressPhase { preparing, generatingOverlay, rendering, concatenating, savingToPhotos, paused };
enum class SessionVideoExportDestination { file, photos };
enum class SessionVideoExportFailureReason { lapVideoUnavailable, sourceVideoMissing, exportFailed, storageFull };
// The phase of a queue entry; the last three are terminal.
enum class VideoExportQueuePhase { queued, generatingMap, encoding, completed, failed, cancelled };
// The phases the queue file keeps.
enum class VideoExportQueuePersistedPhase { queued, generatingMap, encoding };

bool isTerminal(SessionVideoExportJobState state);
bool isTerminal(VideoExportQueuePhase phase);

// Stored texts: the value's own name.
QString sessionVideoExportJobStateName(SessionVideoExportJobState state);
QString sessionVideoExportTargetTypeName(SessionVideoExportTargetType type);
QString sessionVideoExportFailureReasonName(SessionVideoExportFailureReason reason);
QString sessionVideoExportDestinationName(SessionVideoExportDestination destination);
QString sessionVideoExportProgressPhaseName(SessionVideoExportProgressPhase phase);
QString videoExportQueuePhaseName(VideoExportQueuePhase phase);
QString videoExportQueuePersistedPhaseName(VideoExportQueuePersistedPhase phase);
std::optional<SessionVideoExportDestination> sessionVideoExportDestinationNamed(const QString &name);
std::optional<SessionVideoExportTargetType> sessionVideoExportTargetTypeNamed(const QString &name);

// Text forms for logs: the enumeration's name, a dot and the value's name.
QString toString(SessionVideoExportJobState state);
QString toString(SessionVideoExportTargetType type);
QString toString(SessionVideoExportFailureReason reason);
QString toString(SessionVideoExportDestination destination);
QString toString(SessionVideoExportProgressPhase phase);
QString toString(VideoExportQueuePhase phase);
QString toString(VideoExportQueuePersistedPhase phase);

// Footage does not cover what is asked, or the source is gone. The message is the user's text;
// the reason's name becomes the job's error code.
class SessionVideoExportFailure : public std::runtime_error {
public:
    explicit SessionVideoExportFailure(SessionVideoExportFailureReason reason);
    SessionVideoExportFailureReason reason() const { return m_reason; }
    static QString messageFor(SessionVideoExportFailureReason reason);

private:
    SessionVideoExportFailureReason m_reason;
};

struct SessionVideoExportProgress {
    SessionVideoExportProgressPhase phase = SessionVideoExportProgressPhase::preparing;
    std::optional<double> fraction;
    std::optional<int> completed;
    std::optional<int> total;
    std::optional<int> chunk; // from 1
    std::optional<int> chunkCount;

    bool operator==(const SessionVideoExportProgress &) const = default;
};

struct SessionVideoExport {
    QString path;
    QString fileName;

    bool operator==(const SessionVideoExport &) const = default;
};

// A present value of the wrong kind, or a start no time can hold, in a metadata map.
class SessionVideoExportMetadataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SessionVideoExportJobMetadata {
    QString sessionId;
    QString sessionTrackName;
    std::optional<QDateTime> sessionStartedAt;
    SessionVideoExportTargetType targetType = SessionVideoExportTargetType::wholeVideo;
    std::optional<int> lapNumber;
    std::optional<QString> sourceAssignmentKey; // the scope key

    // Readings of the scope key; an absent key reads as empty.
    bool isDayOptimal() const;
    bool startsWithIntroTitle() const;
    bool isTimedLapsOnly() const;
    std::optional<SessionVideoExportLapRange> lapRange() const;
    // Same session, target, lap, trim, lap range and intro; render segments, the day-optimal
    // prefix and the source-assignment key are not compared.
    bool rendersSameScopeAs(const SessionVideoExportJobMetadata &other) const;

    Json toPlatformMap() const;
    // Throws SessionVideoExportMetadataError.
    static SessionVideoExportJobMetadata fromPlatformMap(const Json &map);
    bool operator==(const SessionVideoExportJobMetadata &) const = default;
};

struct SessionVideoExportJobText {
    QString title;
    QString subtitle;
    QString queuedSubtitle;
    QString renderingSubtitle;
    QString savingToPhotosSubtitle;
    QString completedSubtitle;
    QString failedSubtitle;
    QString cancelledSubtitle;
    QString cancelActionLabel;
    QString pausedSubtitle;

    Json toPlatformMap() const;
    bool operator==(const SessionVideoExportJobText &) const = default;
};

struct SessionVideoExportCapabilities {
    bool supportsHevc = false;
    bool fastExport = false;

    bool operator==(const SessionVideoExportCapabilities &) const = default;
};

struct SessionVideoExportJobSnapshot {
    QString id;
    SessionVideoExportDestination destination = SessionVideoExportDestination::file;
    SessionVideoExportJobState state = SessionVideoExportJobState::queued;
    bool queueOnly = false;
    std::optional<SessionVideoExportProgress> progress;
    std::optional<SessionVideoExport> result;
    std::optional<QString> errorCode;
    std::optional<QString> errorMessage;
    std::optional<qint64> revision;
    SessionVideoExportJobMetadata metadata;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> finishedAt;

    bool isTerminal() const { return quintrel::isTerminal(state); }
    bool operator==(const SessionVideoExportJobSnapshot &) const = default;
};

// Some job is unfinished and every unfinished job is paused.
struct SessionVideoExportJobSnapshotsPausing {
    static bool isExportingPaused(const QList<SessionVideoExportJobSnapshot> &jobs);
};

// Whether a thrown value says the disk is full: its text carries "video-export-storage-full".
bool isSessionVideoExportStorageFull(const std::exception_ptr &error);

// Failure codes of queue entries and jobs that readers compare.
inline constexpr const char *kVideoExportStorageFullCode = "video-export-storage-full";
inline constexpr const char *kVideoExportRenderFailedCode = "render_failed";
// ffmpeg could not read a clip of the export (damaged, cut off, or no video).
inline constexpr const char *kVideoExportSourceUnreadableCode = "video-export-source-unreadable";

} // namespace quintrel

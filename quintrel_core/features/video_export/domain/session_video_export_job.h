#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

namespace quintrel {

// Declaration order matters: the last three states are terminal.
enum class SessionVideoExportJobState { queued, running, paused, completed, failed, cancelled };
enum class SessionVideoExportProgressPhase { preparing, generatingOverlay, rendering, concatenating, savingToPhotos, paused };
enum class SessionVideoExportDestination { file, photos };
enum class SessionVideoExportTargetType { wholeVideo, lap, optimalLap };
enum class SessionVideoExportFailureReason { sourceVideoMissing, lapVideoUnavailable, storageFull, exportFailed };

bool isTerminal(SessionVideoExportJobState state);
QString sessionVideoExportJobStateName(SessionVideoExportJobState state);
QString sessionVideoExportTargetTypeName(SessionVideoExportTargetType type);
QString sessionVideoExportFailureReasonName(SessionVideoExportFailureReason reason);

// The render path cannot make this export; the reason's name becomes the job's error code.
class SessionVideoExportFailure : public std::runtime_error {
public:
    explicit SessionVideoExportFailure(SessionVideoExportFailureReason reason);
    SessionVideoExportFailureReason reason() const { return m_reason; }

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
    std::optional<QString> sourceAssignmentKey;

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

// Failure codes of queue entries and jobs that readers compare.
inline constexpr const char *kVideoExportStorageFullCode = "video-export-storage-full";
inline constexpr const char *kVideoExportRenderFailedCode = "render_failed";

} // namespace quintrel

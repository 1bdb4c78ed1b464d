/*
 * Holds the plain values exchanged around a video stage: a demand says what to play and where, and
 * the lifecycle and playhead snapshots say what the stage does now. They carry defaulted equality,
 * so a holder can tell a real change from a repeat by comparing whole values.
 */
#pragma once

#include "quintrel_core/features/video_playback/domain/session_video_mapping_plan.h"

#include <QtCore/QString>

#include <memory>
#include <optional>
#include <variant>

namespace quintrel {

// A forward declaration is enough, because the snapshot holds the surface only through a
// shared_ptr.
class SessionVideoRenderSurface;

// Show this telemetry time.
struct SeekToTelemetry {
    qint64 telemetryMs = 0;
    bool operator==(const SeekToTelemetry &) const = default;
};
// Keep the position the stage shows now.
struct PreserveCurrentPosition {
    bool operator==(const PreserveCurrentPosition &) const = default;
};
using SessionVideoPositionIntent = std::variant<SeekToTelemetry, PreserveCurrentPosition>;

enum class SessionVideoStageRole { view };

// What the page wants the stage to play.
struct SessionVideoStageDemand {
    SessionVideoStageRole role = SessionVideoStageRole::view;
    SessionVideoSourcePlan source;
    // A demand that names no position keeps the present one, so changing the source alone causes
    // no jump to time 0.
    SessionVideoPositionIntent position = PreserveCurrentPosition{};
    bool playWhenReady = false;
    bool monitoringMuted = false;

    // The source carries over to the copy; leaving playWhenReady out keeps the current choice.
    SessionVideoStageDemand copyWith(SessionVideoPositionIntent position,
                                     std::optional<bool> playWhenReady = std::nullopt) const;
    bool operator==(const SessionVideoStageDemand &) const = default;
};

enum class SessionVideoStagePhase { idle, waitingForMedia, initializing, ready, releasing, error, closing, disposed };
enum class SessionVideoFailureCategory { mapping, disposal, mediaReservation, initialization, command };
enum class SessionVideoActivationResult { ready, superseded, error, closed };

// "SessionVideoStagePhase.ready" and so on.
QString toString(SessionVideoStageRole role);
QString toString(SessionVideoStagePhase phase);
QString toString(SessionVideoFailureCategory category);
QString toString(SessionVideoActivationResult result);
// The member name alone, as logs give it.
QString nameOf(SessionVideoStagePhase phase);
QString nameOf(SessionVideoFailureCategory category);

struct SessionVideoStageSnapshot {
    SessionVideoStagePhase phase = SessionVideoStagePhase::idle;
    qint64 demandGeneration = 0;
    qint64 playerEpoch = 0;
    // Role and source key are empty, not a default value, until one is set.
    std::optional<SessionVideoStageRole> role;
    std::optional<QString> sourceKey;
    bool playing = false;
    std::shared_ptr<SessionVideoRenderSurface> renderSurface; // compared by identity
    std::optional<SessionVideoFailureCategory> failureCategory;

    bool operator==(const SessionVideoStageSnapshot &) const = default;
};

// Gives one moment on two scales: telemetryMs is session time, while filePositionMs and
// fileDurationMs belong to the file. The entry key is empty when no entry is named.
struct SessionVideoPlayheadSnapshot {
    qint64 telemetryMs = 0;
    qint64 filePositionMs = 0;
    qint64 fileDurationMs = 0;
    std::optional<SessionVideoMappingEntryKey> entryKey;

    bool operator==(const SessionVideoPlayheadSnapshot &) const = default;
};

// The demand current at suspension, set to keep its position.
struct SessionVideoSuspensionToken {
    SessionVideoStageDemand demand;
    bool operator==(const SessionVideoSuspensionToken &) const = default;
};

} // namespace quintrel

#pragma once

#include "quintrel_core/features/video_playback/domain/session_video_mapping_plan.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_mapping_plan.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace quintrel {

// One file of a stage plan placed on the telemetry timeline.
struct SessionVideoFileSpan {
    SessionVideoFileIdentity file;
    qint64 startMs = 0;
    qint64 endMs = 0; // exclusive
    qint64 fileStartMs = 0;
    SessionVideoMappingEntryKey entryKey;

    bool operator==(const SessionVideoFileSpan &) const = default;
};

struct SessionVideoCompositionWindow {
    SessionVideoFileIdentity file;
    qint64 fileStartMs = 0;
    qint64 durationMs = 0;
    qint64 compositionStartMs = 0;

    bool operator==(const SessionVideoCompositionWindow &) const = default;
};
size_t qHash(const SessionVideoCompositionWindow &window, size_t seed = 0) noexcept;

// No tile is composited into the stage video; the type keeps the composition's shape.
struct SessionVideoCompositionTile {
    QString key;
    bool proxy = false;
    bool operator==(const SessionVideoCompositionTile &) const = default;
};
size_t qHash(const SessionVideoCompositionTile &tile, size_t seed = 0) noexcept;

// A chaptered recording played as one video: consecutive windows on one timeline.
class SessionVideoStageComposition {
public:
    SessionVideoStageComposition(QString stageKey, QList<SessionVideoCompositionWindow> windows,
                                 QList<SessionVideoCompositionTile> tiles = {});

    const QString &stageKey() const { return m_stageKey; }
    const QList<SessionVideoCompositionWindow> &windows() const { return m_windows; }
    const QList<SessionVideoCompositionTile> &tiles() const { return m_tiles; }
    // "quintrel-composition:<hash>", the windows' total size, modified 0.
    const SessionVideoFileIdentity &identity() const { return m_identity; }
    qint64 durationMs() const;
    Json diagnosticFields() const;
    // The window shown at a composition position; the last one past the end.
    qsizetype chapterAt(qint64 positionMs) const;

    bool operator==(const SessionVideoStageComposition &other) const
    {
        return m_stageKey == other.m_stageKey && m_windows == other.m_windows && m_tiles == other.m_tiles;
    }

private:
    QString m_stageKey;
    QList<SessionVideoCompositionWindow> m_windows;
    QList<SessionVideoCompositionTile> m_tiles;
    SessionVideoFileIdentity m_identity;
};
size_t qHash(const SessionVideoStageComposition &composition, size_t seed = 0) noexcept;

// Spans of a file-by-file plan sorted by telemetry start; none for another kind of plan.
std::optional<QList<SessionVideoFileSpan>> sessionVideoFileSpansFor(const SessionVideoMappingPlan &plan);
std::optional<SessionVideoStageComposition> buildSessionVideoStageComposition(const SessionVideoSourcePlan &source);
// The time the stage's controls show while the plan plays this time of the session: the
// position in the one video of a composition, or in the recording's chapters one after another,
// held inside the footage as a seek there is. Throws std::out_of_range on a plan without files.
qint64 sessionVideoStageClockMs(const SessionVideoMappingPlan &plan, qint64 telemetryMs);

class SessionVideoCompositionMappingPlan final : public SessionVideoMappingPlan {
public:
    // Throws std::invalid_argument when the plan's spans do not pair with the windows.
    SessionVideoCompositionMappingPlan(SessionVideoStageComposition composition,
                                       std::shared_ptr<const SessionVideoTimelineMappingPlan> stagePlan);

    const SessionVideoStageComposition &composition() const { return m_composition; }
    const std::shared_ptr<const SessionVideoTimelineMappingPlan> &stagePlan() const { return m_stagePlan; }
    const QList<SessionVideoFileSpan> &spans() const { return m_spans; }
    SessionVideoMappingEntryKey entryKeyAt(qint64 compositionPositionMs) const;

    qint64 telemetryFor(const SessionVideoFilePosition &position) const override;
    SessionVideoFileTarget resolve(qint64 telemetryMs) const override;
    bool covers(qint64 telemetryMs) const override;
    std::optional<qint64> nextChapterTelemetryAfter(const SessionVideoFilePosition &position) const override;
    std::optional<qint64> firstCoveredAfter(qint64 telemetryMs) const override;

private:
    SessionVideoStageComposition m_composition;
    std::shared_ptr<const SessionVideoTimelineMappingPlan> m_stagePlan;
    QList<SessionVideoFileSpan> m_spans;
};

} // namespace quintrel

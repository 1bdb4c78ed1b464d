#pragma once

#include "quintrel_core/features/canbus/domain/session_can_bus_channel_data.h"
#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"
#include "quintrel_core/features/video_export/domain/day_optimal_video_export_request_data.h"
#include "quintrel_core/features/video_export/domain/optimal_lap_video_plan.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class SessionStreamSource;
struct SessionVideoLayoutDocument;

// Why a day-optimal preparation has no plan.
enum class DayOptimalVideoExportIssue { analysisUnavailable, planUnavailable, footageUnavailable, sourceVideoMissing };

QString dayOptimalVideoExportIssueName(DayOptimalVideoExportIssue issue);

// Reads contributing sessions' extra channels on demand: one load per session while it is
// pending or has found channels; a load that found none is forgotten so the next one retries.
// Shared by a preparation and its copies.
class DayOptimalExtraChannelLoader {
public:
    using Load = std::function<QCoro::Task<SessionCanBusChannelData>(SessionRecordingSummary)>;

    explicit DayOptimalExtraChannelLoader(Load load);
    // Loads through the repository, which must outlive the loader; failures give no channels.
    static std::shared_ptr<DayOptimalExtraChannelLoader> over(SessionStreamSource &repository);

    QCoro::Task<SessionCanBusChannelData> load(SessionRecordingSummary summary);
    bool holds(const SessionRecordingSummary &summary) const;

private:
    Load m_load;
    QHash<QString, SharedFuture<SessionCanBusChannelData>> m_loads;
};

// The numbers the dialogs headline for a day-optimal lap.
struct DayOptimalVideoComposite {
    OptimalLapVideoPlan plan;
    QList<DayOptimalVideoSubstitution> substitutions;
    qint64 dayOptimalLapTimeMs = 0;
    QHash<QString, QDateTime> sessionStartTimes;

    // With substitutions the spliced lap is longer than the day-optimal time: show what plays.
    qint64 headlineLapDurationMs() const { return substitutions.isEmpty() ? dayOptimalLapTimeMs : plan.lapDurationMs(); }
    std::optional<std::chrono::microseconds> lostTime() const { return totalDayOptimalLostTime(substitutions); }

    bool operator==(const DayOptimalVideoComposite &) const = default;
};

// A day-optimal plan with its loaded sessions, or the issue that says why there is none.
struct DayOptimalVideoExportPreparation {
    std::shared_ptr<DayOptimalExtraChannelLoader> extraChannelLoader; // none on failure
    QHash<QString, QDateTime> sessionStartTimes;
    std::optional<DayOptimalLapAnalysis> analysis;
    std::optional<OptimalLapVideoPlan> plan;
    std::optional<qint64> dayOptimalLapTimeMs;
    QList<DayOptimalVideoSubstitution> substitutions;
    DayOptimalExportSessions sessions; // every session key of the plan
    std::optional<DayOptimalExportSession> dayBestSession; // only when not among sessions
    std::optional<DayOptimalVideoExportIssue> issue; // exactly when there is no plan

    static DayOptimalVideoExportPreparation failed(DayOptimalVideoExportIssue issue,
                                                   std::optional<DayOptimalLapAnalysis> analysis);

    std::optional<DayOptimalVideoComposite> composite() const;
    // Only when some sector was substituted: the video-optimal lap then differs.
    std::optional<DayOptimalVideoComposite> videoOptimalComposite() const;
    int contributingSessionCount() const;
    std::optional<qint64> optimalLapTimeMs() const;
    std::optional<std::chrono::microseconds> lostToUnfilmedSectors() const { return totalDayOptimalLostTime(substitutions); }
};

// The preparation whose sessions carry the extra channels the layout reads; the same one when
// the layout reads none or every session has them. Loads never fail: a failed one gives none.
QCoro::Task<DayOptimalVideoExportPreparation>
withOverlayChannelsFor(DayOptimalVideoExportPreparation preparation, std::shared_ptr<const SessionVideoLayoutDocument> layout);

// Not complete for want of a corner model: such analyses are retried, never cached.
bool isTransientDayOptimalAnalysis(const DayOptimalLapAnalysis &analysis);

// "1.23s" for 1234 ms; the sign is dropped.
QString formatDayOptimalLostTime(std::chrono::microseconds lost);

} // namespace quintrel

#pragma once

#include "quintrel_core/features/laps/domain/session_analysis_report.h"
#include "quintrel_core/features/laps/domain/session_video_sector_overlay.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_playback/domain/session_playback_data.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

// What the review reads of the session's video: the loaded playback data, the playable
// footage, and a call whenever either changes.
class SessionReviewVideoInput {
public:
    virtual ~SessionReviewVideoInput() = default;
    virtual SessionPlaybackDataPtr playbackData() const = 0;
    virtual std::vector<SessionVideoSegment> playableSegments() const = 0;
    [[nodiscard]] virtual Subscription listen(std::function<void()> onChange) = 0;
    // Sector times need the track's split lines; an input without them has none.
    virtual void requestSectorTiming() {}
    virtual std::optional<SessionVideoSectorTimingSnapshot> sectorTiming() const { return std::nullopt; }
};

class SessionStreamSource;

// The review's input until the session's video is open: the session's samples read once
// through the library's playback source, and no footage.
class PlaybackSourceReviewInput final : public SessionReviewVideoInput, private ChangeNotifier {
public:
    // The source must outlive this input.
    PlaybackSourceReviewInput(SessionStreamSource &source, SessionRecordingSummary session);
    ~PlaybackSourceReviewInput() override;

    // Reads the samples and tells the listeners; a failed read is logged and leaves no data.
    QCoro::Task<> load();

    SessionPlaybackDataPtr playbackData() const override { return m_data; }
    std::vector<SessionVideoSegment> playableSegments() const override { return {}; }
    Subscription listen(std::function<void()> onChange) override { return addListener(std::move(onChange)); }

private:
    SessionStreamSource &m_source;
    SessionRecordingSummary m_session;
    SessionPlaybackDataPtr m_data;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

enum class SessionLapFootageCoverage { full, partial, none, unknown };

struct SessionReviewLapRow {
    SessionLapSummary lap;
    std::optional<qint64> deltaToBestMs;
    bool isOutlier = false;
    std::optional<double> topSpeedKph;
    // One entry per sector of the layout; none without sector timing and for out and in laps.
    std::optional<SectorMicrosList> sectorTimesMicros;
    SessionLapFootageCoverage footageCoverage = SessionLapFootageCoverage::unknown;
    bool operator==(const SessionReviewLapRow &) const = default;
};

// The laps of one open session for the lap table, trend chart, map card and inspector, and
// the lap selected in any of them. Rows show the summary at once and gain the analysis
// report when the session's playback data arrives; large sessions are analysed off the UI
// thread, one analysis at a time. Lives on the UI thread.
class SessionReviewModel final : public ChangeNotifier {
public:
    using Analysis = std::function<SessionAnalysisReport()>;
    using OffThread = std::function<QCoro::Task<SessionAnalysisReport>(Analysis)>;

    // From this many GPS, vehicle and heart-rate samples together a worker pays for itself.
    static constexpr int kOffThreadSampleCount = 6000;

    SessionReviewModel(std::optional<qint64> allTimeBestLapDurationMs, bool ownsAllTimeBestLap, SessionRecordingSummary session,
                       OffThread offThread = defaultOffThread());
    ~SessionReviewModel() override;

    // Runs the analysis on a pool worker.
    static OffThread defaultOffThread();

    // The input must outlive its attachment; none detaches.
    void attach(SessionReviewVideoInput *input);
    void selectLap(const SessionLapSummary &lap);
    // A newer summary of the same session (a note saved, laps re-timed or added) and the
    // standing against the layout's all-time best: the selection stays while its lap does, and
    // the analysis is run again over the laps that changed. False, and nothing changes, for
    // another session.
    bool renewSession(const SessionRecordingSummary &session, std::optional<qint64> allTimeBestLapDurationMs, bool ownsAllTimeBestLap);
    void dispose() override;

    const SessionRecordingSummary &session() const { return m_session; }
    const std::vector<SessionReviewLapRow> &rows() const { return m_rows; }
    const std::optional<SessionAnalysisReport> &report() const { return m_report; }
    const SessionPlaybackDataPtr &analysedData() const { return m_analysedData; }
    const std::optional<QString> &selectedLapKey() const { return m_selectedLapKey; }
    // Counts selectLap's moves: a selection that falls back after a renewal adds none.
    quint64 lapChoiceCount() const { return m_lapChoices; }
    std::optional<qint64> allTimeBestLapDurationMs() const { return m_allTimeBestLapDurationMs; }
    bool ownsAllTimeBestLap() const { return m_ownsAllTimeBestLap; }
    bool building() const { return m_building; }
    bool hasFootage() const { return !m_footageSegments.empty(); }
    const std::optional<SessionVideoSectorTimingSnapshot> &sectorTiming() const { return m_sectorTiming; }
    // The final status of each sector of the lap; none without sector timing or an entry for it.
    std::optional<std::vector<SessionVideoSectorStatus>> sectorStatusesFor(const SessionLapSummary &lap) const;

    const SessionReviewLapRow *selectedRow() const;
    std::optional<SessionLapSummary> bestLap() const;
    std::optional<SessionLapSummary> previousTimedLap(const SessionLapSummary &lap) const;

    // Full when at most 500 ms of the lap lack footage; unknown without any footage.
    static SessionLapFootageCoverage coverageOf(const SessionLapSummary &lap, const std::vector<SessionVideoSegment> &segments);

private:
    void syncFromInput();
    QCoro::Task<> buildReport(SessionPlaybackDataPtr data);
    void rebuildRows();
    std::vector<SessionLapSummary> lapsInSessionOrder() const;

    SessionRecordingSummary m_session;
    std::optional<qint64> m_allTimeBestLapDurationMs;
    bool m_ownsAllTimeBestLap = false;
    OffThread m_offThread;
    SessionReviewVideoInput *m_input = nullptr;
    Subscription m_inputSubscription;
    std::optional<SessionAnalysisReport> m_report;
    SessionPlaybackDataPtr m_analysedData;
    std::vector<SessionVideoSegment> m_footageSegments;
    std::optional<SessionVideoSectorTimingSnapshot> m_sectorTiming;
    // Worked out on first use and kept until the snapshot changes.
    mutable std::optional<std::map<int, std::vector<SessionVideoSectorStatus>>> m_finalSectorStatuses;
    bool m_building = false;
    bool m_disposed = false;
    std::optional<QString> m_selectedLapKey;
    quint64 m_lapChoices = 0;
    std::vector<SessionReviewLapRow> m_rows;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel

/*
 * Joins a session's laps with an analysis of its samples, its sector times and its video footage
 * into one row per lap, and keeps the selected lap. PlaybackSourceReviewInput reads the samples
 * and tells its listeners; SessionReviewModel listens to the attached input, and syncFromInput
 * compares what the input offers with what the model holds. New sample data goes to buildReport,
 * which works inline or on a worker and then rebuilds the rows. m_building allows one report at a
 * time, and whatever changed meanwhile is caught when it ends. Rows are first built from the
 * summary alone, so they exist before any report does.
 */
#include "apps/desktop/features/sessions/session_review_model.h"

#include "quintrel_core/platform/start_detached.h"

#include "apps/desktop/features/sessions/sessions_page_places.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/session_recording_repository.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <algorithm>
#include <map>
#include <typeinfo>

namespace quintrel {
namespace {

AppLogger &reviewLog()
{
    return AppLog::of(QStringLiteral("desktop.session.review"));
}

// Wraps the direct call in a task so that buildReport can await either path alike, and a throw
// surfaces at the await in both.
QCoro::Task<SessionAnalysisReport> analyseInline(SessionReviewModel::Analysis analysis)
{
    co_return analysis();
}

bool sameSegments(const std::vector<SessionVideoSegment> &a, const std::vector<SessionVideoSegment> &b)
{
    // Lists of different length are unequal. Changes in other fields of a segment do not count,
    // since coverage needs only the times.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SessionVideoSegment &x, const SessionVideoSegment &y) {
        return x.groupId == y.groupId && x.sessionStartMs == y.sessionStartMs && x.sessionEndMs == y.sessionEndMs;
    });
}

// Whole tables cross to the worker as shared immutable values; a cut-down list has no table
// and is left out of the report.
template <typename List>
auto wholeTableOf(const List &list)
{
    // The other branch is an empty value of the same type, whose get() hands a null table to the
    // report.
    return list.table() ? list.sourceTable() : std::decay_t<decltype(list.sourceTable())>{};
}

ErrorInfo describeReviewFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        return ErrorInfo::current();
    }
}

} // namespace

PlaybackSourceReviewInput::PlaybackSourceReviewInput(SessionStreamSource &source, SessionRecordingSummary session)
    : m_source(source)
    , m_session(std::move(session))
{
}

PlaybackSourceReviewInput::~PlaybackSourceReviewInput()
{
    *m_alive = false;
}

QCoro::Task<> PlaybackSourceReviewInput::load()
{
    const std::shared_ptr<bool> alive = m_alive;
    SessionPlaybackDataPtr data;
    std::exception_ptr failure;
    try {
        // The three reads run one after another. This object may be destroyed during any of them,
        // so the flag is tested before the next read uses m_source.
        auto gpsRead = m_source.loadGpsSamples(m_session);
        GpsSampleList gps = co_await std::move(gpsRead);
        if (!*alive)
            co_return;
        auto obdRead = m_source.loadObdSamples(m_session);
        TelemetrySampleList obd = co_await std::move(obdRead);
        if (!*alive)
            co_return;
        auto heartRateRead = m_source.loadHeartRateSamples(m_session);
        HeartRateSampleList heartRate = co_await std::move(heartRateRead);
        if (!*alive)
            co_return;
        // Reached only when all three reads succeeded; one failure leaves m_data as it was and
        // calls no listener.
        data = SessionPlaybackData::fromRecording({}, std::move(gps), std::move(heartRate), obd, m_session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure) {
        reviewLog().warning(QStringLiteral("Could not read the session's samples for the lap table; showing the summary alone."),
                            {{"sessionId", m_session.id}, {"error", describeReviewFailure(failure).typeName}});
        co_return;
    }
    m_data = std::move(data);
    notifyListeners();
}

SessionReviewModel::SessionReviewModel(std::optional<qint64> allTimeBestLapDurationMs, bool ownsAllTimeBestLap,
                                       SessionRecordingSummary session, OffThread offThread)
    : m_session(std::move(session))
    , m_allTimeBestLapDurationMs(allTimeBestLapDurationMs)
    , m_ownsAllTimeBestLap(ownsAllTimeBestLap)
    , m_offThread(std::move(offThread))
{
    // No report exists yet, so these rows carry only what the summary gives.
    rebuildRows();
}

SessionReviewModel::~SessionReviewModel()
{
    // Two states matter to a running report: a disposed model still exists and may have its
    // members read, while a cleared m_alive means it may not be touched at all.
    dispose();
    *m_alive = false;
}

SessionReviewModel::OffThread SessionReviewModel::defaultOffThread()
{
    return [](Analysis analysis) { return runOnWorker(std::move(analysis)); };
}

void SessionReviewModel::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that a late callback returns early. A running analysis is not stopped;
    // buildReport drops its result on return.
    m_disposed = true;
    m_inputSubscription.cancel();
    m_input = nullptr;
    ChangeNotifier::dispose();
}

void SessionReviewModel::attach(SessionReviewVideoInput *input)
{
    if (m_disposed || input == m_input)
        return;
    // The old input is let go before the pointer changes, so it can no longer trigger a sync
    // against the new one.
    m_inputSubscription.cancel();
    m_input = input;
    if (m_input) {
        // Listening comes before the request, so an answer given during the request is not missed.
        m_inputSubscription = m_input->listen([this] { syncFromInput(); });
        m_input->requestSectorTiming();
    }
    // The input may already hold data it will not announce again. With a null input this clears
    // the sector times and the footage.
    syncFromInput();
}

bool SessionReviewModel::renewSession(
    const SessionRecordingSummary &session, std::optional<qint64> allTimeBestLapDurationMs, bool ownsAllTimeBestLap)
{
    // False means this model cannot take the session; true also covers the case where nothing
    // changed.
    if (m_disposed || session.id != m_session.id)
        return false;
    if (session == m_session && allTimeBestLapDurationMs == m_allTimeBestLapDurationMs && ownsAllTimeBestLap == m_ownsAllTimeBestLap)
        return true;
    // Only the laps and the all-time best feed the report. Any other change, such as who owns that
    // best, keeps it.
    const bool reanalyse = session.laps != m_session.laps || allTimeBestLapDurationMs != m_allTimeBestLapDurationMs;
    m_session = session;
    m_allTimeBestLapDurationMs = allTimeBestLapDurationMs;
    m_ownsAllTimeBestLap = ownsAllTimeBestLap;
    // The cached statuses were built from the old session.
    m_finalSectorStatuses.reset();
    if (reanalyse)
        m_report.reset();
    rebuildRows();
    // A listener may dispose the model in here, hence the test of m_disposed before a new analysis
    // starts.
    notifyListeners();
    // A report that runs reads the old laps: it starts again over these once it ends.
    if (reanalyse && m_analysedData && !m_building && !m_disposed)
        startDetached(buildReport(m_analysedData));
    return true;
}

void SessionReviewModel::syncFromInput()
{
    if (m_disposed)
        return;
    if (m_input) {
        SessionPlaybackDataPtr data = m_input->playbackData();
        // Data is compared by pointer. While a report runs, new data is passed over here and
        // picked up by the sync at the end of buildReport.
        if (data && data != m_analysedData && !m_building)
            startDetached(buildReport(std::move(data)));
        // The analysis may have ended inside that call, and disposal with it.
        if (m_disposed)
            return;
    }
    bool changed = false;
    std::optional<SessionVideoSectorTimingSnapshot> sectorTiming = m_input ? m_input->sectorTiming() : std::nullopt;
    if (sectorTiming != m_sectorTiming) {
        m_sectorTiming = std::move(sectorTiming);
        // The statuses derive from the sector times and are built again when next asked for.
        m_finalSectorStatuses.reset();
        changed = true;
    }
    std::vector<SessionVideoSegment> segments = m_input ? m_input->playableSegments() : std::vector<SessionVideoSegment>{};
    if (!sameSegments(segments, m_footageSegments)) {
        m_footageSegments = std::move(segments);
        changed = true;
    }
    if (changed || m_rows.empty() || (!m_input && m_report)) {
        rebuildRows();
        notifyListeners();
    }
}

QCoro::Task<> SessionReviewModel::buildReport(SessionPlaybackDataPtr data)
{
    // Set before the first await, so a sync during the analysis does not start a second one.
    m_building = true;
    const std::shared_ptr<bool> alive = m_alive;
    const int samples = data->gpsSamples().size() + data->obdSamples().size() + data->heartRateSamples().size();
    const bool offThread = samples >= kOffThreadSampleCount;
    // Copies, because m_session may be replaced while a worker reads them. They also show
    // afterwards whether the report is still current.
    const std::vector<SessionLapSummary> laps(m_session.laps.begin(), m_session.laps.end());
    const std::optional<qint64> best = m_allTimeBestLapDurationMs;
    Analysis analysis = [laps, gps = wholeTableOf(data->gpsSamples()), vehicle = wholeTableOf(data->obdSamples()),
                            heartRate = wholeTableOf(data->heartRateSamples()), best] {
        return SessionAnalysisReport::build(laps, gps.get(), vehicle.get(), heartRate.get(), best);
    };
    std::optional<SessionAnalysisReport> report;
    std::exception_ptr failure;
    try {
        // The task is created inside the try because starting it can throw as well. Just one
        // branch runs, so the analysis is moved once.
        auto task = offThread ? m_offThread(std::move(analysis)) : analyseInline(std::move(analysis));
        report = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    // This test has to precede even the reset of m_building, which is a member of a model that may
    // be gone.
    if (!*alive)
        co_return;
    m_building = false;
    if (m_disposed)
        co_return;
    if (!std::equal(laps.begin(), laps.end(), m_session.laps.begin(), m_session.laps.end()) || best != m_allTimeBestLapDurationMs) {
        // The session was renewed meanwhile: this report reads laps it no longer has.
        startDetached(buildReport(std::move(data)));
        co_return;
    }
    // Recorded after a failure too, or the sync below would start the same failing analysis again
    // without end. Changed laps still run it anew through renewSession.
    m_analysedData = data;
    if (report) {
        m_report = std::move(report);
        reviewLog().debug(QStringLiteral("Analysed the session for the lap table."),
                          {{"sessionId", m_session.id},
                           {"lapRows", static_cast<int>(m_report->rows.size())},
                           {"timedLaps", m_report->insights.timedLapCount},
                           {"outliers", m_report->insights.outlierCount},
                           {"offThread", offThread}});
    } else {
        // A C++ failure carries no stack trace of its own; the field stays, empty, for readers of the log.
        reviewLog().warning(QStringLiteral("Could not analyse the session for the lap table; showing the summary alone."),
                            {{"sessionId", m_session.id}, {"error", describeReviewFailure(failure).typeName}, {"stackTrace", QString()}});
    }
    rebuildRows();
    notifyListeners();
    // Data that arrived while this one ran is analysed now.
    syncFromInput();
}

std::vector<SessionLapSummary> SessionReviewModel::lapsInSessionOrder() const
{
    std::vector<SessionLapSummary> laps(m_session.laps.begin(), m_session.laps.end());
    // Stable, so laps with the same start keep their recorded order.
    std::stable_sort(laps.begin(), laps.end(), [](const auto &a, const auto &b) { return a.startedAtMs < b.startedAtMs; });
    return laps;
}

void SessionReviewModel::rebuildRows()
{
    // Report rows are matched to laps by start time; the first wins if two share one. The pointers
    // lead into m_report, which must not change while this map is in use.
    std::map<qint64, const LapAnalysisRow *> reportRows;
    if (m_report) {
        for (const auto &row : m_report->rows)
            reportRows.emplace(row.lap.startedAtMs, &row);
    }
    const std::optional<SessionLapSummary> best = bestLap();
    const std::vector<SessionLapSummary> laps = lapsInSessionOrder();
    // Filled in place: g++ 12 misreads moving a row's optional lists as reading them uninitialised.
    std::vector<SessionReviewLapRow> rows(laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) {
        const SessionLapSummary &lap = laps[i];
        SessionReviewLapRow &row = rows[i];
        row.lap = lap;
        if (const auto found = reportRows.find(lap.startedAtMs); found != reportRows.end()) {
            row.deltaToBestMs = found->second->deltaToBestMs;
            row.isOutlier = found->second->isOutlier;
            row.topSpeedKph = found->second->topSpeedKph;
        } else if (lap.type == SessionLapType::timed && best && !(lap == *best)) {
            // Without a report row the delta comes from the durations: 91250 ms against a best of
            // 90000 ms gives 1250. The best lap itself gets none.
            row.deltaToBestMs = lap.durationMs - best->durationMs;
        }
        if (m_sectorTiming && lap.type == SessionLapType::timed) {
            const SectorMicrosList *times = m_sectorTiming->durationsForLap(lap.number);
            // A timed lap without sector times gets a list of default entries, one per sector, so
            // its length matches the other laps.
            row.sectorTimesMicros = times ? *times : SectorMicrosList(static_cast<size_t>(m_sectorTiming->sectorCount()));
        }
        row.footageCoverage = coverageOf(lap, m_footageSegments);
    }
    m_rows = std::move(rows);
    // Must follow the swap of m_rows, which selectedRow() searches. A selection whose lap still
    // exists is kept; otherwise it falls to the best lap, then the first row, then nothing.
    if (!selectedRow()) {
        if (best)
            m_selectedLapKey = sessionLapKey(*best);
        else if (!m_rows.empty())
            m_selectedLapKey = sessionLapKey(m_rows.front().lap);
        else
            m_selectedLapKey.reset();
    }
}

void SessionReviewModel::selectLap(const SessionLapSummary &lap)
{
    const QString key = sessionLapKey(lap);
    if (m_selectedLapKey == key)
        return;
    m_selectedLapKey = key;
    // Counts explicit choices that changed the selection; the fallback in rebuildRows leaves it
    // alone.
    ++m_lapChoices;
    notifyListeners();
}

const SessionReviewLapRow *SessionReviewModel::selectedRow() const
{
    if (!m_selectedLapKey)
        return nullptr;
    // The pointer returned leads into m_rows and holds only until the next rebuildRows().
    const auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](const auto &row) { return sessionLapKey(row.lap) == *m_selectedLapKey; });
    return found == m_rows.end() ? nullptr : &*found;
}

std::optional<std::vector<SessionVideoSectorStatus>> SessionReviewModel::sectorStatusesFor(const SessionLapSummary &lap) const
{
    if (!m_sectorTiming)
        return std::nullopt;
    // Built on first request and kept until the sector times or the session change.
    if (!m_finalSectorStatuses)
        m_finalSectorStatuses = buildSessionVideoSectorFinalStatuses(m_session, *m_sectorTiming);
    const auto found = m_finalSectorStatuses->find(lap.number);
    return found == m_finalSectorStatuses->end() ? std::nullopt : std::optional(found->second);
}

std::optional<SessionLapSummary> SessionReviewModel::bestLap() const
{
    const auto found = std::find_if(m_session.laps.begin(), m_session.laps.end(), [](const auto &lap) { return lap.isBest; });
    return found == m_session.laps.end() ? std::nullopt : std::optional<SessionLapSummary>(*found);
}

std::optional<SessionLapSummary> SessionReviewModel::previousTimedLap(const SessionLapSummary &lap) const
{
    if (lap.type != SessionLapType::timed)
        return std::nullopt;
    std::optional<SessionLapSummary> previous;
    for (const auto &candidate : lapsInSessionOrder()) {
        // Laps come in start order, so the last timed one before this point is the answer.
        // Equality stops the walk at the lap itself. With timed laps at 0 and 150000 ms and an
        // untimed one at 90000, the lap at 150000 gets the one at 0.
        if (candidate.startedAtMs >= lap.startedAtMs)
            break;
        if (candidate.type == SessionLapType::timed)
            previous = candidate;
    }
    return previous;
}

// Measures how much of a lap the footage covers by clipping segments to the lap, merging overlaps
// and adding up the rest. For a lap from 0 to 90000 ms, segments 0 to 40000 and 30000 to 89700
// merge into 89700 ms covered, which is not below 89500, so it is full; an end at 80000 would make
// it partial.
SessionLapFootageCoverage SessionReviewModel::coverageOf(const SessionLapSummary &lap, const std::vector<SessionVideoSegment> &segments)
{
    if (segments.empty())
        return SessionLapFootageCoverage::unknown;
    std::vector<std::pair<qint64, qint64>> spans;
    for (const auto &segment : segments) {
        // A segment that merely touches the lap's start or end adds nothing.
        if (segment.sessionEndMs <= lap.startedAtMs || segment.sessionStartMs >= lap.endedAtMs)
            continue;
        spans.emplace_back(std::max(segment.sessionStartMs, lap.startedAtMs), std::min(segment.sessionEndMs, lap.endedAtMs));
    }
    // The merge looks only at the span it is extending, so spans must come in order of their
    // start.
    std::sort(spans.begin(), spans.end());
    qint64 covered = 0;
    std::optional<std::pair<qint64, qint64>> running;
    for (const auto &span : spans) {
        if (running && span.first <= running->second) {
            // The maximum matters when a span lies wholly inside the running one and ends sooner.
            running->second = std::max(running->second, span.second);
            continue;
        }
        if (running)
            covered += running->second - running->first;
        running = span;
    }
    // The last span is still open after the loop and has not been added yet.
    if (running)
        covered += running->second - running->first;
    const qint64 lapLength = lap.endedAtMs - lap.startedAtMs;
    if (covered < 1 || lapLength < 1)
        return SessionLapFootageCoverage::none;
    // Up to 500 ms of missing footage still counts as full.
    return covered < lapLength - 500 ? SessionLapFootageCoverage::partial : SessionLapFootageCoverage::full;
}

} // namespace quintrel

/*
 * Turns earlier recordings into one best time per sector for a live session. load rejects unusable
 * input, drops remembered results when the scope changes and hands over to loadScope, which lists
 * and filters the sessions and starts sectorBestsFor on them in small batches. That method answers
 * from the memo, or loads the GPS samples and has computeSectorBests time them on a worker. Loads
 * share the memo, and the generation number taken at the start keeps a load from an older scope
 * out of it. One session that can't be timed empties the whole result, as a partial minimum is no
 * all-time best.
 */
#include "quintrel_core/features/laps/data/live_sector_history_loader.h"

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/platform/log_bridge.h"
#include "quintrel_core/platform/observability/performance_monitor.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <exception>

namespace quintrel {

namespace {

const QString kScope = QStringLiteral("sector_integrity");
// Caps how many sessions, each with its GPS samples, one load works on at the same time.
constexpr int kBatchSize = 3;

// A missing layout becomes an empty field, so track t with car c and 3 sectors gives t||c|3.
QString scopeKeyOf(const QString &trackId, const std::optional<QString> &layoutId, const QString &carId, int sectorCount)
{
    return trackId + QLatin1Char('|') + layoutId.value_or(QString()) + QLatin1Char('|') + carId + QLatin1Char('|')
        + QString::number(sectorCount);
}

bool hasAnyValue(const SectorBestMicros &bests)
{
    return std::any_of(bests.begin(), bests.end(), [](const auto &v) { return v.has_value(); });
}

} // namespace

LiveSectorHistoryLoader::LiveSectorHistoryLoader(std::shared_ptr<SectorHistoryRepository> repository,
                                                 const RuntimeTrackCatalog &catalog, VisibleSessions visibleSessions,
                                                 SectorDurationsForLaps timing)
    : repository_(std::move(repository)), catalog_(catalog), visibleSessions_(std::move(visibleSessions)),
      timing_(std::move(timing))
{
}

// The lap count and a hash over lap numbers and times give a session whose laps changed a new key
// in all but rare collisions. The hash depends on lap order, and the mask keeps it non-negative
// and within 29 bits. One lap numbered 1 from 0 to 90000 gives 1, then 31, then 31 * 31 + 90000 =
// 90961, so the key ends in #1#90961.
QString LiveSectorHistoryLoader::sessionMemoKey(const SessionRecordingSummary &session)
{
    qint64 hash = 0;
    for (const auto &lap : session.laps) {
        for (qint64 value : {qint64(lap.number), lap.startedAtMs, lap.endedAtMs})
            hash = (hash * 31 + value) & 0x1FFFFFFF;
    }
    return session.storageKey() + QLatin1Char('#') + QString::number(session.laps.size()) + QLatin1Char('#')
        + QString::number(hash);
}

QCoro::Task<LiveSectorHistory> LiveSectorHistoryLoader::load(QString carId, QString watchedStorageKey,
                                                             std::optional<QString> layoutId,
                                                             std::vector<TrackSectorSplitLine> splitLines, int sectorCount,
                                                             QDateTime watchedStartedAt, QString trackId)
{
    if (splitLines.empty() || sectorCount <= 0)
        co_return LiveSectorHistory::empty();
    const QString scope = scopeKeyOf(trackId, layoutId, carId, sectorCount);
    // scopeKey_ starts without a value, so the first load also takes this branch and runs as
    // generation 1.
    if (scope != scopeKey_) {
        memo_.clear();
        scopeKey_ = scope;
        ++generation_;
    }
    const qint64 generation = generation_;
    // The lambda isn't a coroutine itself: loadScope takes its arguments by value into its own
    // frame, so the captures needn't outlive the call. The loader is held by pointer and must
    // outlive the load.
    auto body = [this, carId, watchedStorageKey, layoutId, splitLines, sectorCount, watchedStartedAt, trackId,
                 generation]() {
        return loadScope(carId, watchedStorageKey, layoutId, splitLines, sectorCount, watchedStartedAt, trackId,
                         generation);
    };
    auto traced = PerformanceMonitor::trace(QStringLiteral("live_sector_history_load"), std::move(body));
    co_return co_await std::move(traced);
}

QCoro::Task<LiveSectorHistory> LiveSectorHistoryLoader::loadScope(QString carId, QString watchedStorageKey,
                                                                  std::optional<QString> layoutId,
                                                                  std::vector<TrackSectorSplitLine> splitLines,
                                                                  int sectorCount, QDateTime watchedStartedAt,
                                                                  QString trackId, qint64 generation)
{
    const auto repository = repository_;

    QList<SessionRecordingSummary> compatible;
    try {
        auto listing = repository->loadSessions();
        auto sessions = co_await std::move(listing);
        // The filter runs inside the try, so an exception from it is handled like a failed
        // listing.
        if (visibleSessions_)
            sessions = visibleSessions_(std::move(sessions));
        for (const auto &s : sessions) {
            if (isCompatibleSectorHistorySession(s, carId, watchedStorageKey, layoutId, watchedStartedAt, trackId,
                                                 catalog_))
                compatible.append(s);
        }
    } catch (...) {
        logbridge::write(LogLevel::warning, kScope,
                         QStringLiteral("Could not list sessions for the live all-time sector baseline; the live sector "
                                        "strip will not claim an all-time best."),
                         Json{{"trackId", trackId},
                              {"layoutId", layoutId ? Json(*layoutId) : Json(nullptr)},
                              {"error", logbridge::failureTypeName(std::current_exception())}});
        co_return LiveSectorHistory::empty();
    }

    SectorBestMicros running(static_cast<std::size_t>(sectorCount));
    int donors = 0;
    // Five candidates run as 0 to 2 and then 3 to 4. With no candidates the loop is skipped, and
    // the final result still carries true, with no sector values and both counts at zero.
    for (qsizetype first = 0; first < compatible.size(); first += kBatchSize) {
        std::vector<QCoro::Task<SectorBestMicros>> batch;
        // QCoro tasks start when called, so the whole batch is under way before the first await
        // below.
        for (qsizetype i = first; i < std::min(first + kBatchSize, compatible.size()); ++i)
            batch.push_back(sectorBestsFor(compatible[i], watchedStartedAt, generation, splitLines, sectorCount));
        std::vector<SectorBestMicros> results;
        std::exception_ptr failure;
        // Each task is awaited even after one has failed, so none of the batch is still running
        // when this method returns. Only the first failure is kept for the log.
        for (auto &task : batch) {
            try {
                results.push_back(co_await std::move(task));
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure) {
            logbridge::write(LogLevel::warning, kScope,
                             QStringLiteral("A compatible earlier session could not be re-timed for the live all-time "
                                            "sector baseline; the live sector strip will not claim an all-time best this "
                                            "session."),
                             Json{{"trackId", trackId},
                                  {"layoutId", layoutId ? Json(*layoutId) : Json(nullptr)},
                                  {"candidates", compatible.size()},
                                  {"error", logbridge::failureTypeName(failure)}});
            co_return LiveSectorHistory::empty();
        }
        for (const auto &r : results) {
            // A compatible session may yield no value at all, so donors can be lower than the
            // candidate count.
            if (hasAnyValue(r))
                ++donors;
            mergeSectorBestMicros(running, r);
        }
    }
    co_return LiveSectorHistory{std::move(running), true, static_cast<int>(compatible.size()), donors};
}

QCoro::Task<SectorBestMicros> LiveSectorHistoryLoader::sectorBestsFor(SessionRecordingSummary donor, QDateTime limit,
                                                                      qint64 generation,
                                                                      std::vector<TrackSectorSplitLine> splitLines,
                                                                      int sectorCount)
{
    // The limit isn't part of the memo key, so a result is reused only when all laps pass the
    // causal test; otherwise it could change with the limit.
    const bool causal = hasOnlyCausalLaps(donor, limit);
    const QString key = sessionMemoKey(donor);
    if (causal && generation == generation_) {
        const auto it = memo_.constFind(key);
        if (it != memo_.constEnd())
            co_return SectorBestMicros(*it); // a plain lvalue would be moved out of the memo
    }
    auto loading = repository_->loadGpsSamples(donor);
    GpsSampleList gps = co_await std::move(loading);
    // loadScope catches what is thrown here and gives up the whole baseline.
    if (gps.empty())
        throw SectorHistoryError("Sector history candidate has no GPS samples");
    auto timing = computeSectorBests(LiveSectorHistoryTimingRequest{splitLines, donor, gps, limit, sectorCount});
    SectorBestMicros bests = co_await std::move(timing);
    // A lap that missed no sectors and counts as history must yield at least one time, so an empty
    // result is then an error. Without such a lap an empty result is accepted and can be
    // remembered.
    const bool hasCleanCausalLap = std::any_of(donor.laps.begin(), donor.laps.end(), [&](const auto &lap) {
        return !lap.hasMissedSectors() && isCausalHistoryLap(lap, limit, donor.startedAt);
    });
    if (hasCleanCausalLap && !hasAnyValue(bests))
        throw SectorHistoryError("Sector history candidate GPS produced no sector timing");
    // Checked again because another load may have changed the scope during the awaits; storing
    // then would put a result of the old scope into the cleared memo.
    if (causal && generation == generation_)
        memo_.insert(key, bests);
    co_return bests;
}

QCoro::Task<SectorBestMicros> LiveSectorHistoryLoader::computeSectorBests(LiveSectorHistoryTimingRequest request)
{
    // Holds copies of the request and the timing function, so the job doesn't reach back into the
    // loader from the worker.
    auto job = [request, timing = timing_] {
        return historicalSectorBestMicros(request.before, request.gpsSamples, request.splitLines, request.sectorCount,
                                          request.session, timing);
    };
    std::exception_ptr failure;
    try {
        // job is passed as an lvalue, which leaves it available for the second run below.
        auto onWorker = runOnWorker(job);
        co_return co_await std::move(onWorker);
    } catch (...) {
        failure = std::current_exception();
    }
    logbridge::write(LogLevel::warning, kScope, QStringLiteral("Live sector history timing fell back to the main isolate."),
                     Json{{"error", logbridge::failureTypeName(failure)}});
    // Repeats the job on the current thread; an exception from this run goes on to the caller.
    co_return job();
}

} // namespace quintrel

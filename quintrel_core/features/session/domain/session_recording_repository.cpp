/*
 * Loads a session's recorded streams, runs a type-erased computation over them, finds a session
 * again in the repository and tracks which sessions are live. The free
 * computeOverLoadedSessionErased calls the source's virtual method, whose default loads the
 * streams, adds the GPS timing values and then computes inline or on a worker. The live registry
 * is separate: one process-wide set of ids and one change stream, both created on first use.
 */
#include "quintrel_core/features/session/domain/session_recording_repository.h"

#include <QCoro/QCoroTask>

namespace quintrel {

namespace {

// Streams the options leave out are never requested and stay empty in the result. The source and
// session are held by reference, so both must outlive the task.
QCoro::Task<LoadedSessionStreams> loadStreams(SessionStreamSource &source, const SessionRecordingSummary &session,
                                              LoadedSessionOptions options)
{
    // Every load starts before any is awaited, so they run together.
    auto gps = source.loadGpsSamples(session);
    std::optional<QCoro::Task<TelemetrySampleList>> obd;
    std::optional<QCoro::Task<HeartRateSampleList>> heartRate;
    std::optional<QCoro::Task<SessionCanBusChannelData>> canBus;
    if (options.includeObd)
        obd.emplace(source.loadObdSamples(session));
    if (options.includeHeartRate)
        heartRate.emplace(source.loadHeartRateSamples(session));
    if (options.includeCanBus)
        canBus.emplace(source.loadCanBusChannels(session));
    LoadedSessionStreams streams;
    streams.gpsSamples = co_await std::move(gps);
    if (obd)
        streams.obdSamples = co_await std::move(*obd);
    if (heartRate)
        streams.heartRateSamples = co_await std::move(*heartRate);
    if (canBus)
        streams.canBusChannels = co_await std::move(*canBus);
    co_return streams;
}

} // namespace

QCoro::Task<std::any> SessionStreamSource::computeOverLoadedSessionErased(const SessionRecordingSummary &session,
                                                                          ErasedSessionComputation compute,
                                                                          LoadedSessionOptions options)
{
    auto loading = loadStreams(*this, session, options);
    LoadedSessionStreams streams = co_await std::move(loading);
    // Both GPS values are derived from the loaded rows before the branch below, so compute finds
    // them filled in whichever way it runs.
    streams.gpsDeliveryLag = rememberedGpsDeliveryLag(streams.gpsSamples);
    streams.gpsSpeedAlignment = gpsSpeedAlignmentOf(streams.gpsSamples);
    // Only GPS and OBD rows count towards the limit; heart rate and CAN bus data do not push a
    // computation onto the worker.
    if (streams.gpsSamples.size() + streams.obdSamples.size() < kInlineComputationRowLimit)
        co_return compute(streams);
    // The closure takes ownership of the computation and the rows, so the job does not depend on
    // this coroutine's locals.
    auto job = [compute = std::move(compute), streams = std::move(streams)] { return compute(streams); };
    auto onWorker = runOnWorker(std::move(job));
    co_return co_await std::move(onWorker);
}

QCoro::Task<std::any> computeOverLoadedSessionErased(SessionStreamSource &source, const SessionRecordingSummary &session,
                                                     ErasedSessionComputation compute, LoadedSessionOptions options)
{
    // Sources with a computation of their own override the default; both paths go through here.
    auto task = source.computeOverLoadedSessionErased(session, std::move(compute), options);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<SessionRecordingSummary>> SessionRecordingRepository::loadSessionCopy(
    const SessionRecordingSummary &session)
{
    // Taken before the await, so the search afterwards does not read the session reference again.
    // The first stored session with this key is returned, or nullopt when none has it.
    const QString key = session.storageKey();
    auto loading = loadSessions();
    const auto sessions = co_await std::move(loading);
    for (const auto &candidate : sessions) {
        if (candidate.storageKey() == key)
            co_return candidate;
    }
    co_return std::nullopt;
}

// Edits made directly through this reference publish nothing; setLive is what announces changes.
QSet<QString> &LiveRecordingSessionRegistry::ids()
{
    static QSet<QString> live;
    return live;
}

BroadcastStream<bool> &LiveRecordingSessionRegistry::liveChanges()
{
    static BroadcastStream<bool> changes{Delivery::Synchronous};
    return changes;
}

bool LiveRecordingSessionRegistry::hasLive() { return !ids().isEmpty(); }

void LiveRecordingSessionRegistry::setLive(const QString &sessionId, bool live)
{
    // Publishes only when the set turns from empty to non-empty or back. Adding A publishes true,
    // adding B or removing A nothing, and removing B publishes false. Repeating a call for the
    // same id changes nothing. The set is updated first, so hasLive already agrees with the
    // published value.
    const bool before = hasLive();
    if (live)
        ids().insert(sessionId);
    else
        ids().remove(sessionId);
    if (hasLive() != before)
        liveChanges().publish(hasLive());
}

} // namespace quintrel

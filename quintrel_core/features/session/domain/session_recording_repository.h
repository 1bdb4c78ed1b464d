#pragma once

#include "quintrel_core/features/canbus/domain/session_can_bus_channel_data.h"
#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/session/domain/sample_writers.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/broadcast_stream.h"
#include "quintrel_core/platform/run_on_worker.h"

#include <QCoro/QCoroTask>
#include <QtCore/QSet>

#include <any>
#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

// Every stream of one session, handed by value to a computation over it; a stream that was
// not asked for is empty.
struct LoadedSessionStreams {
    GpsSampleList gpsSamples;
    TelemetrySampleList obdSamples;
    HeartRateSampleList heartRateSamples;
    SessionCanBusChannelData canBusChannels;
    // What was measured for these GPS rows; none without GPS rows.
    std::optional<GpsDeliveryLagMeasurement> gpsDeliveryLag;
    std::optional<GpsSpeedAlignmentReport> gpsSpeedAlignment;
};

struct LoadedSessionOptions {
    bool includeObd = true;
    bool includeHeartRate = true;
    bool includeCanBus = false;
};

// Below this many GPS plus vehicle rows a computation runs in place, from it on a worker.
inline constexpr int kInlineComputationRowLimit = 4096;

using ErasedSessionComputation = std::function<std::any(const LoadedSessionStreams &)>;

// Anything that can load the four streams of a session.
class SessionStreamSource {
public:
    virtual ~SessionStreamSource() = default;
    virtual QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) = 0;
    virtual QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &session) = 0;
    virtual QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &session) = 0;
    virtual QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &session) = 0;

    // Loads the streams and computes (in place below the row limit, else on a worker);
    // sources that read and compute in one worker of their own override it.
    virtual QCoro::Task<std::any> computeOverLoadedSessionErased(const SessionRecordingSummary &session,
                                                                 ErasedSessionComputation compute,
                                                                 LoadedSessionOptions options);
};

// The session store as the rest of the system sees it.
class SessionRecordingRepository : public SessionStreamSource {
public:
    virtual QCoro::Task<QList<SessionRecordingSummary>> loadSessions() = 0;
    virtual QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionByStorageKey(const QString &storageKey) = 0;
    virtual QCoro::Task<> saveSession(const SessionRecordingSummary &session) = 0;
    virtual QCoro::Task<> writeSessionNotes(const QString &storageKey, const std::optional<QString> &notes,
                                            bool notesPendingPublish) = 0;
    virtual QCoro::Task<> saveSessionAuthoringTelemetryPresence(const SessionRecordingSummary &session) = 0;
    virtual QCoro::Task<QStringList> loadStorageKeysOwingSessionNotes() = 0;
    virtual QCoro::Task<> deleteSession(const SessionRecordingSummary &session) = 0;

    virtual QCoro::Task<std::shared_ptr<GpsSampleWriter>> openGpsSampleWriter(const QString &storageKey) = 0;
    virtual QCoro::Task<std::shared_ptr<ObdSampleWriter>> openObdSampleWriter(const QString &storageKey) = 0;
    virtual QCoro::Task<std::shared_ptr<HeartRateSampleWriter>> openHeartRateSampleWriter(const QString &storageKey) = 0;
    virtual QCoro::Task<std::shared_ptr<CanBusSampleWriter>> openCanBusSampleWriter(const QString &storageKey,
                                                                                    const QStringList &channels) = 0;

    // The current summary of the same session (by storage key), or none when it is gone.
    QCoro::Task<std::optional<SessionRecordingSummary>> loadSessionCopy(const SessionRecordingSummary &session);
};

// Loads the requested streams (all at once) and computes in place for small sessions, on a
// worker for large ones. The computation gets its inputs by value and returns a plain value.
QCoro::Task<std::any> computeOverLoadedSessionErased(SessionStreamSource &source, const SessionRecordingSummary &session,
                                                     ErasedSessionComputation compute, LoadedSessionOptions options);

template <typename R>
QCoro::Task<R> computeOverLoadedSession(SessionStreamSource &source, const SessionRecordingSummary &session,
                                        std::function<R(const LoadedSessionStreams &)> compute,
                                        LoadedSessionOptions options = {})
{
    ErasedSessionComputation erased = [compute = std::move(compute)](const LoadedSessionStreams &streams) {
        return std::any(compute(streams));
    };
    auto task = computeOverLoadedSessionErased(source, session, std::move(erased), options);
    std::any result = co_await std::move(task);
    co_return std::any_cast<R>(std::move(result));
}

// The sessions being recorded live on this device; the desktop records none, so it stays empty.
class LiveRecordingSessionRegistry {
public:
    static bool hasLive();
    static BroadcastStream<bool> &liveChanges();
    static void setLive(const QString &sessionId, bool live);

private:
    static QSet<QString> &ids();
};

} // namespace quintrel

/*
 * Fakes the session data and unit settings that lap analysis reads, and builds the loop session
 * and track to feed it. A test fills the maps by session id and the loads answer from them; an id
 * with no entry yields empty data. GPS reads can also be held on a promise, so the test decides
 * when and in which order they finish. The summary and the track carry the same track id.
 */
#pragma once

#include "apps/desktop/features/lap_analysis/desktop_lap_analysis_view_model.h"
#include "quintrel_core/features/session/domain/session_playback_data_source.h"
#include "quintrel_core/features/settings/domain/unit_preferences.h"
#include "quintrel_core/platform/geo/local_projection.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/tests/support/corner_circuit_gps.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <QtCore/QHash>

#include <algorithm>
#include <exception>
#include <memory>

namespace quintrel::testing {

// Streams by session id; a session's GPS read can be held on a gate or made to fail.
class LapAnalysisStreams final : public SessionPlaybackDataSource {
public:
    QHash<QString, GpsSampleList> gps;
    QHash<QString, HeartRateSampleList> heartRate;
    QHash<QString, std::exception_ptr> failures;
    // Each GPS read of a session takes the next of its gates, when any is left.
    QHash<QString, std::vector<std::shared_ptr<SharedPromise<>>>> gates;
    int gpsReads = 0;

    // Call this before the read starts, as a read that finds no gate runs straight through. The
    // caller completes the returned promise to release its read; after two holds on one id, the
    // first read waits on the first gate and the second read on the second.
    std::shared_ptr<SharedPromise<>> hold(const QString &id)
    {
        auto gate = std::make_shared<SharedPromise<>>();
        gates[id].push_back(gate);
        return gate;
    }

    QCoro::Task<GpsSampleList> loadGpsSamples(const SessionRecordingSummary &session) override
    {
        // Copied before any suspension: the parameter is a reference, and the coroutine frame does
        // not keep its target alive.
        const QString id = session.id;
        // Counted ahead of the gate, so a held read already shows.
        ++gpsReads;
        if (auto &queue = gates[id]; !queue.empty()) {
            // The gate leaves the queue before the wait, so an overlapping read of the same
            // session takes the next one.
            const SharedFuture<> waiting = queue.front()->future();
            queue.erase(queue.begin());
            co_await waiting;
        }
        // Looked up after the wait, so a failure or samples set while the read is held still take
        // effect.
        if (const auto failure = failures.value(id))
            std::rethrow_exception(failure);
        co_return gps.value(id);
    }
    QCoro::Task<TelemetrySampleList> loadObdSamples(const SessionRecordingSummary &) override { co_return TelemetrySampleList(); }
    QCoro::Task<HeartRateSampleList> loadHeartRateSamples(const SessionRecordingSummary &session) override
    {
        co_return heartRate.value(session.id);
    }
    QCoro::Task<SessionCanBusChannelData> loadCanBusChannels(const SessionRecordingSummary &) override
    {
        co_return SessionCanBusChannelData();
    }
    std::optional<QString> findVideoFilePath(const SessionRecordingSummary &) override { return std::nullopt; }
};

class LapAnalysisUnits final : public UnitPreferences {
public:
    SpeedUnit speed = SpeedUnit::kmh;
    QCoro::Task<SpeedUnit> loadSpeedUnit() override { co_return speed; }
    QCoro::Task<PressureUnit> loadPressureUnit() override { co_return PressureUnit::kpa; }
    QCoro::Task<TemperatureUnit> loadTemperatureUnit() override { co_return TemperatureUnit::celsius; }
};

inline SessionRecordingSummary loopSummary(const QString &id, const LoopSession &loop)
{
    SessionRecordingSummary s;
    s.id = id;
    s.trackId = QStringLiteral("loop");
    s.trackName = QStringLiteral("Loop");
    s.startedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    // Needs at least one lap: a last lap ending at 90000 ms puts the stop 90 s after the start.
    s.stoppedAt = s.startedAt.addMSecs(loop.laps.back().endedAtMs);
    for (const auto &lap : loop.laps)
        s.laps.append(lap);
    return s;
}

// The loop's two split lines: the middle of the first straight (eastwards) and of the third
// (westwards), both crossed on every lap.
inline TestTrack loopTrack()
{
    const LocalProjection plane(LoopSession::originLatitude, LoopSession::originLongitude);
    TestTrack track;
    track.id = QStringLiteral("loop");
    track.name = QStringLiteral("Loop");
    const auto first = plane.toGeo(75, 0);
    const auto second = plane.toGeo(0, -300);
    track.segments.push_back({QStringLiteral("s1"), 1, {first.latitude, first.longitude, 90, 14, std::nullopt}});
    track.segments.push_back({QStringLiteral("s2"), 2, {second.latitude, second.longitude, 270, 14, std::nullopt}});
    return track;
}

// One matching entry is enough. Without a field the message alone decides; a field given without a
// value is compared with a default Json, not merely checked for presence.
inline bool hasLogLine(LoggingTestScope &scope, const QString &message, const char *field = nullptr, const Json &value = {})
{
    const auto entries = scope.entries();
    return std::any_of(entries.begin(), entries.end(), [&](const DiagnosticLogEntry &e) {
        if (e.message != message)
            return false;
        if (!field)
            return true;
        return e.fields && e.fields->contains(field) && (*e.fields)[field] == value;
    });
}

} // namespace quintrel::testing

/*
 * Resolves what a session's rows say about driver demand, braking, heart rate and slip angle.
 * Facts about the vehicle, such as throttle limits and whether the brake is measured, are learned
 * or handed over while the object is built. The brake series and the slip angle can be costly, so
 * they are worked out at the first read, each under a once flag in state held by pointer. The
 * factory functions differ in which of these results the caller already has.
 */
#include "quintrel_core/features/session/domain/session_channels.h"

#include "quintrel_core/features/gps/domain/session_gps_brake_estimate.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/number_text.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <cmath>
#include <vector>
#include <mutex>
#include <optional>

namespace quintrel {

// With known set, the value is final even when empty: empty then means that there is no slip
// angle, not that it still has to be measured.
struct SessionChannels::SlipState {
    std::once_flag once;
    bool known = false;
    std::optional<SessionSlipAngle> value;
};

// Without heart rate samples there is no channel, and heartRateHoldWindow() then returns none as
// well.
std::optional<HeartRateChannel> SessionChannels::resolveHeartRate(const std::vector<qint64> &elapsedMs)
{
    if (elapsedMs.empty())
        return std::nullopt;
    return HeartRateChannel::fromSamples(elapsedMs);
}

std::optional<double> SessionChannels::manifoldRelativePressureKpaFor(const SessionTelemetrySample &sample)
{
    return resolveManifoldRelativePressureKpa(sample.manifoldAbsolutePressureKpa(), sample.barometricPressureKpa(),
                                              sample.reportedManifoldRelativePressureKpa());
}

// Holds either a finished series in value or the function that makes one; brakeSeries() turns the
// second case into the first.
struct SessionChannels::BrakeState {
    std::once_flag once;
    std::function<SmoothedBrakeEstimateSeries()> estimate;
    std::optional<SmoothedBrakeEstimateSeries> value;
};

SessionChannels::SessionChannels(SmoothedBrakeEstimateSeries brakeSeries) : brake_(std::make_shared<BrakeState>())
{
    brake_->value = std::move(brakeSeries);
}

// Nothing is estimated here. The function is kept until the first brakeSeries() call, so whatever
// it captures must stay valid until then.
SessionChannels::SessionChannels(std::function<SmoothedBrakeEstimateSeries()> estimateBrake) : brake_(std::make_shared<BrakeState>())
{
    brake_->estimate = std::move(estimateBrake);
}

const SmoothedBrakeEstimateSeries &SessionChannels::brakeSeries() const
{
    // Concurrent first readers wait for one estimate. If the estimate throws, the flag stays unset
    // and the function is still there, so a later call tries again.
    std::call_once(brake_->once, [this] {
        if (!brake_->value)
            brake_->value = brake_->estimate();
        brake_->estimate = nullptr; // the rows it read go with it
    });
    // The reference points into the brake state and is valid as long as that state lives.
    return *brake_->value;
}

// Throttle floor and ceiling feed driverDemandFor(), so this has to run before demand is asked
// for.
void SessionChannels::adoptVehicleFacts(const SessionWindowChannelFacts &facts)
{
    throttleIsEstimated_ = facts.throttleIsEstimated;
    brakeIsMeasured_ = facts.brakeIsMeasured;
    idleFloor_ = facts.idleThrottleFloorPercent;
    wideOpenCeiling_ = facts.wideOpenThrottleCeilingPercent;
}

namespace {

// Row count from which work is split in two. learnVehicleFacts() compares the vehicle rows with
// it, resolve() the vehicle and GPS rows together: 12'000 and 8'000 are enough there.
constexpr int kSideBySideRows = 20'000;

std::optional<DriverDemand> driverDemandOf(const SessionTelemetrySample &sample, std::optional<double> idleFloor,
                                           std::optional<double> wideOpenCeiling)
{
    return resolveDriverDemand({.acceleratorPedalPositionPercent = sample.acceleratorPedalPositionPercent(),
                                .idleThrottleFloorPercent = idleFloor,
                                .relativeThrottlePositionPercent = sample.relativeThrottlePositionPercent(),
                                .throttlePositionPercent = sample.throttlePositionPercent(),
                                .wideOpenThrottleCeilingPercent = wideOpenCeiling});
}

// Expects one time per GPS row, at the same index.
SmoothedBrakeEstimateSeries brakeSeriesOf(const std::vector<qint64> &times, const CoastProfile &coastProfile,
                                          const GpsSampleList &gpsSamples, VehicleType vehicleType)
{
    const int count = gpsSamples.size();
    const CoastDeadbands deadbands(coastProfile);
    const BrakeEstimatorTuning &tuning = brakeTuningFor(vehicleType);
    // Lists without a table behind them take the slower path through row objects at the end.
    if (const GpsSampleTable *table = gpsSampleTableOf(gpsSamples)) {
        // Speeds and accelerations straight from the columns: row views cost several times the reads.
        const SampleDoubleColumn *speeds = table->realColumn(GpsRealField::speedKph).get();
        const SampleDoubleColumn *longitudinal = table->realColumn(GpsRealField::accelerationXMetresPerSecondSquared).get();
        // A missing column reads as no value on every row. The deadband depends on speed, so a row
        // without speed has no deadband either.
        return SmoothedBrakeEstimateSeries::fromReadings(times, tuning, [&](int i, BrakeReadings &r) {
            r.hasSpeed = speeds && speeds->tryRead(i, r.speedKph);
            r.hasDeadband = r.hasSpeed && deadbands.forSpeed(r.speedKph, r.deadbandG);
            r.hasLongitudinal = longitudinal && longitudinal->tryRead(i, r.longitudinal);
        });
    }
    return SmoothedBrakeEstimateSeries::fromSamples(
        count, tuning, [&](int i) { return times[static_cast<size_t>(i)]; }, [&](int i) { return gpsSamples[i].speedKph(); },
        [&](int i) { return gpsSamples[i].accelerationXMetresPerSecondSquared(); },
        [&](std::optional<double> speed) { return deadbands.forSpeed(speed); });
}

} // namespace

// Works in three passes: throttle limits from load and plate pairs, then whether any row has
// demand from something other than the throttle plate, then whether any row has a measured brake.
// The second pass needs the limits of the first.
SessionWindowChannelFacts SessionChannels::learnVehicleFacts(const TelemetrySampleList &obdSamples)
{
    // Learned row by row, straight from the columns where there is a table: an hour of rows
    // would otherwise be held (and faulted in) as pairs first.
    ThrottleLoadLearning learning, laterLearning;
    const ObdSampleTable *table = obdSampleTableOf(obdSamples);
    const auto realAt = [&](ObdRealField field, int row) { return table ? table->realAt(field, row) : obdSamples[row].real(field); };
    const int obdCount = obdSamples.size();
    const auto learn = [&](ThrottleLoadLearning &into, int from, int to) {
        if (table) {
            into.addRows(*table, from, to);
            return;
        }
        for (int row = from; row < to; ++row) {
            // The first source with a value wins: with no pedal, a relative throttle of 30 and a
            // plate of 42, the row is learned with 30. A row with none of them is still added,
            // with an empty plate.
            auto plate = realAt(ObdRealField::acceleratorPedalPositionPercent, row);
            if (!plate)
                plate = realAt(ObdRealField::relativeThrottlePositionPercent, row);
            if (!plate)
                plate = realAt(ObdRealField::throttlePositionPercent, row);
            into.add({realAt(ObdRealField::engineLoadPercent, row), plate});
        }
    };
    // Over a long session the learning is made in two halves side by side, whose order does not
    // matter to what is learned.
    const int learningSplit = obdCount / 2;
    // Each part fills its own learner, so no locking is needed. With 25'001 rows the parts cover 0
    // to 12'499 and 12'500 to 25'000, without a gap or a shared row.
    runParallelParts(
        2, [&](int part) { part == 0 ? learn(learning, 0, learningSplit) : learn(laterLearning, learningSplit, obdCount); },
        obdCount >= kSideBySideRows);
    // The halves must be merged before the floor and the ceiling are read, or the later rows would
    // not count.
    learning.add(laterLearning);
    SessionWindowChannelFacts facts;
    facts.idleThrottleFloorPercent = learning.idleThrottleFloor();
    facts.wideOpenThrottleCeilingPercent = learning.wideOpenThrottleCeiling();
    // Demand comes from the plate on every row of a table without pedal and relative throttle.
    const bool plateOnly = table && !table->doubles()[static_cast<size_t>(ObdRealField::acceleratorPedalPositionPercent)]
        && !table->doubles()[static_cast<size_t>(ObdRealField::relativeThrottlePositionPercent)];
    // Skipped for a table with the plate alone, where no row could clear the flag and the whole
    // session would be scanned for nothing.
    for (int row = 0; row < obdCount && !plateOnly; ++row) {
        const auto demand
            = driverDemandOf(obdSamples[row], facts.idleThrottleFloorPercent, facts.wideOpenThrottleCeilingPercent);
        // One row with demand from another source is enough for the whole session to count as not
        // estimated.
        if (demand && !demand->fromThrottlePlate) {
            facts.throttleIsEstimated = false;
            break;
        }
    }
    for (const auto &s : obdSamples) {
        const auto brake = s.brakePositionPercent();
        // A brake position of 0 counts as measured, since a released pedal is a reading too; NaN
        // and infinity do not.
        if (brake && std::isfinite(*brake)) {
            facts.brakeIsMeasured = true;
            break;
        }
    }
    return facts;
}

// Computes the row times and, unless given, the vehicle facts, then leaves the rest to
// resolveAtRowTimes().
SessionChannels SessionChannels::resolve(const RowTime &rowTime, const CoastProfile &coastProfile, const GpsSampleList &gpsSamples,
                                         const TelemetrySampleList &obdSamples, VehicleType vehicleType,
                                         const std::vector<qint64> &heartRateSampleElapsedMs,
                                         const std::optional<SessionWindowChannelFacts> &vehicleFacts)
{
    const int gpsCount = gpsSamples.size();
    // Sized in advance because the rows are written by index.
    std::vector<qint64> times(static_cast<size_t>(gpsCount));
    std::optional<SessionWindowChannelFacts> facts = vehicleFacts;
    // The GPS rows' times and the vehicle rows' facts read nothing of each other.
    runParallelParts(
        2,
        [&](int part) {
            // One part writes the times and the other the facts, so they share no output. Facts
            // handed in by the caller leave the second part without work, and the split is then
            // not asked for.
            if (part == 0) {
                for (int i = 0; i < gpsCount; ++i)
                    times[static_cast<size_t>(i)] = rowTime(gpsSamples[i], i);
            } else if (!facts) {
                facts = learnVehicleFacts(obdSamples);
            }
        },
        !vehicleFacts && obdSamples.size() + gpsCount >= kSideBySideRows);
    // The facts are set by now, so they are not learned a second time.
    return resolveAtRowTimes(std::move(times), coastProfile, gpsSamples, obdSamples, vehicleType, heartRateSampleElapsedMs, facts);
}

SessionChannels SessionChannels::resolveAtRowTimes(std::vector<qint64> gpsRowTimesMs, const CoastProfile &coastProfile,
                                                   const GpsSampleList &gpsSamples, const TelemetrySampleList &obdSamples,
                                                   VehicleType vehicleType, const std::vector<qint64> &heartRateSampleElapsedMs,
                                                   const std::optional<SessionWindowChannelFacts> &vehicleFacts)
{
    // The function runs at the first brakeSeries() call, perhaps long after this one returned, so
    // it captures the times, profile and rows by value instead of by reference.
    SessionChannels channels([times = std::move(gpsRowTimesMs), coastProfile, gpsSamples, vehicleType] {
        return brakeSeriesOf(times, coastProfile, gpsSamples, vehicleType);
    });
    channels.adoptVehicleFacts(vehicleFacts ? *vehicleFacts : learnVehicleFacts(obdSamples));
    channels.obdSamples_ = obdSamples;
    channels.heartRateChannel_ = resolveHeartRate(heartRateSampleElapsedMs);
    channels.gpsSamples_ = gpsSamples;
    // A fresh state, with known unset, makes slipAngle() measure from the GPS rows at its first
    // call.
    channels.slip_ = std::make_shared<SlipState>();
    return channels;
}

SessionChannels SessionChannels::resolveWithBrakeSeries(SmoothedBrakeEstimateSeries brakeSeries, const CoastProfile &coastProfile,
                                                        const GpsSampleList &gpsSamples,
                                                        const std::vector<qint64> &heartRateSampleElapsedMs,
                                                        const TelemetrySampleList &obdSamples, VehicleType vehicleType)
{
    // Resolved with an empty GPS list, so no row times are computed and the callback is not
    // called; vehicle facts and heart rate are what this step is for.
    SessionChannels base = resolve([](const SessionGpsSample &row, int) { return row.elapsedMs(); }, coastProfile, GpsSampleList(),
                                   obdSamples, vehicleType, heartRateSampleElapsedMs);
    // The ready series replaces the deferred estimate, which would have covered no rows.
    base.brake_ = SessionChannels(std::move(brakeSeries)).brake_;
    // The real rows must be in place before the first slipAngle() call, which reads them from
    // here.
    base.gpsSamples_ = gpsSamples;
    return base;
}

// For a window of a session whose facts, brake series and slip angle were worked out before:
// nothing is learned or estimated again from the rows passed in.
SessionChannels SessionChannels::ofSessionWindow(SmoothedBrakeEstimateSeries brakeSeries, const GpsSampleList &gpsSamples,
                                                 const std::vector<qint64> &heartRateSampleElapsedMs,
                                                 const SessionWindowChannelFacts &facts, std::optional<SessionSlipAngle> slipAngle,
                                                 const TelemetrySampleList &obdSamples)
{
    SessionChannels channels(std::move(brakeSeries));
    channels.adoptVehicleFacts(facts);
    channels.heartRateChannel_ = resolveHeartRate(heartRateSampleElapsedMs);
    channels.gpsSamples_ = gpsSamples;
    channels.obdSamples_ = obdSamples;
    channels.slip_ = std::make_shared<SlipState>();
    // Marks the given slip angle as final, so that an empty one is not measured again from the
    // window's rows.
    channels.slip_->known = true;
    channels.slip_->value = std::move(slipAngle);
    return channels;
}

// Uses the learned limits, so the same row can give a different demand in a session with other
// limits.
std::optional<DriverDemand> SessionChannels::driverDemandFor(const SessionTelemetrySample &sample) const
{
    return driverDemandOf(sample, idleFloor_, wideOpenCeiling_);
}

std::optional<std::chrono::milliseconds> SessionChannels::heartRateHoldWindow() const
{
    if (!heartRateChannel_)
        return std::nullopt;
    return heartRateChannel_->holdWindow();
}

const std::optional<SessionSlipAngle> &SessionChannels::slipAngle() const
{
    // Measured and logged once; an empty result is kept as well, so a session without a usable
    // gyro does not repeat the work on each call.
    std::call_once(slip_->once, [this] {
        if (slip_->known)
            return;
        slip_->value = SessionSlipAngle::resolve(gpsSamples_);
        auto &log = AppLog::of("session_channels");
        Json fields{{"gpsRows", gpsSamples_.size()}};
        if (slip_->value) {
            const auto &c = slip_->value->calibration();
            fields["correlation"] = fixedDoubleText(c.correlation, 3);
            fields["fittedRows"] = c.fittedRows;
            fields["yawScale"] = fixedDoubleText(c.yawScale(), 3);
            log.debug(QStringLiteral("Slip angle measured from the gyro."), fields);
        } else {
            log.debug(QStringLiteral("Slip angle unavailable: no gyro that tracks the course."), fields);
        }
    });
    return slip_->value;
}

} // namespace quintrel

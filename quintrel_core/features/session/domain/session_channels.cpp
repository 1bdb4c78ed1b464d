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

struct SessionChannels::SlipState {
    std::once_flag once;
    bool known = false;
    std::optional<SessionSlipAngle> value;
};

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

namespace {

constexpr int kSideBySideRows = 20'000;

SmoothedBrakeEstimateSeries brakeSeriesOf(const SessionChannels::RowTime &rowTime, const CoastProfile &coastProfile,
                                          const GpsSampleList &gpsSamples, VehicleType vehicleType)
{
    const int count = gpsSamples.size();
    const CoastDeadbands deadbands(coastProfile);
    const BrakeEstimatorTuning &tuning = brakeTuningFor(vehicleType);
    if (const GpsSampleTable *table = gpsSampleTableOf(gpsSamples)) {
        // Speeds and accelerations straight from the columns: row views cost several times the reads.
        std::vector<qint64> times(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            times[static_cast<size_t>(i)] = rowTime(gpsSamples[i], i);
        const SampleDoubleColumn *speeds = table->realColumn(GpsRealField::speedKph).get();
        const SampleDoubleColumn *longitudinal = table->realColumn(GpsRealField::accelerationXMetresPerSecondSquared).get();
        return SmoothedBrakeEstimateSeries::fromReadings(times, tuning, [&](int i, BrakeReadings &r) {
            r.hasSpeed = speeds && speeds->tryRead(i, r.speedKph);
            r.hasDeadband = r.hasSpeed && deadbands.forSpeed(r.speedKph, r.deadbandG);
            r.hasLongitudinal = longitudinal && longitudinal->tryRead(i, r.longitudinal);
        });
    }
    return SmoothedBrakeEstimateSeries::fromSamples(
        count, tuning, [&](int i) { return rowTime(gpsSamples[i], i); }, [&](int i) { return gpsSamples[i].speedKph(); },
        [&](int i) { return gpsSamples[i].accelerationXMetresPerSecondSquared(); },
        [&](std::optional<double> speed) { return deadbands.forSpeed(speed); });
}

} // namespace

SessionChannels SessionChannels::resolve(const RowTime &rowTime, const CoastProfile &coastProfile, const GpsSampleList &gpsSamples,
                                         const TelemetrySampleList &obdSamples, VehicleType vehicleType,
                                         const std::vector<qint64> &heartRateSampleElapsedMs)
{
    // Learned row by row, straight from the columns where there is a table: an hour of rows
    // would otherwise be held (and faulted in) as pairs first.
    ThrottleLoadLearning learning, laterLearning;
    const ObdSampleTable *table = obdSampleTableOf(obdSamples);
    const auto realAt = [&](ObdRealField field, int row) { return table ? table->realAt(field, row) : obdSamples[row].real(field); };
    const int obdCount = obdSamples.size();
    const auto learn = [&](ThrottleLoadLearning &into, int from, int to) {
        for (int row = from; row < to; ++row) {
            auto plate = realAt(ObdRealField::acceleratorPedalPositionPercent, row);
            if (!plate)
                plate = realAt(ObdRealField::relativeThrottlePositionPercent, row);
            if (!plate)
                plate = realAt(ObdRealField::throttlePositionPercent, row);
            into.add({realAt(ObdRealField::engineLoadPercent, row), plate});
        }
    };
    std::optional<SmoothedBrakeEstimateSeries> series;
    // The vehicle rows' learning and the GPS rows' brake estimate read nothing of each other:
    // over a long session they are made side by side, the learning in two halves, whose order
    // does not matter to what is learned.
    const int learningSplit = obdCount / 2;
    runParallelParts(
        3,
        [&](int part) {
            if (part == 1)
                series = brakeSeriesOf(rowTime, coastProfile, gpsSamples, vehicleType);
            else if (part == 0)
                learn(learning, 0, learningSplit);
            else
                learn(laterLearning, learningSplit, obdCount);
        },
        obdCount + gpsSamples.size() >= kSideBySideRows);
    learning.add(laterLearning);
    SessionChannels channels(std::move(*series));
    channels.idleFloor_ = learning.idleThrottleFloor();
    channels.wideOpenCeiling_ = learning.wideOpenThrottleCeiling();
    // Demand comes from the plate on every row of a table without pedal and relative throttle.
    const bool plateOnly = table && !table->doubles()[static_cast<size_t>(ObdRealField::acceleratorPedalPositionPercent)]
        && !table->doubles()[static_cast<size_t>(ObdRealField::relativeThrottlePositionPercent)];
    for (int row = 0; row < obdCount && !plateOnly; ++row) {
        const auto demand = channels.driverDemandFor(obdSamples[row]);
        if (demand && !demand->fromThrottlePlate) {
            channels.throttleIsEstimated_ = false;
            break;
        }
    }
    for (const auto &s : obdSamples) {
        const auto brake = s.brakePositionPercent();
        if (brake && std::isfinite(*brake)) {
            channels.brakeIsMeasured_ = true;
            break;
        }
    }
    channels.obdSamples_ = obdSamples;
    channels.heartRateChannel_ = resolveHeartRate(heartRateSampleElapsedMs);
    channels.gpsSamples_ = gpsSamples;
    channels.slip_ = std::make_shared<SlipState>();
    return channels;
}

SessionChannels SessionChannels::resolveWithBrakeSeries(SmoothedBrakeEstimateSeries brakeSeries, const CoastProfile &coastProfile,
                                                        const GpsSampleList &gpsSamples,
                                                        const std::vector<qint64> &heartRateSampleElapsedMs,
                                                        const TelemetrySampleList &obdSamples, VehicleType vehicleType)
{
    SessionChannels base = resolve([](const SessionGpsSample &row, int) { return row.elapsedMs(); }, coastProfile, GpsSampleList(),
                                   obdSamples, vehicleType, heartRateSampleElapsedMs);
    base.brakeSeries_ = std::move(brakeSeries);
    base.gpsSamples_ = gpsSamples;
    return base;
}

SessionChannels SessionChannels::ofSessionWindow(SmoothedBrakeEstimateSeries brakeSeries, const GpsSampleList &gpsSamples,
                                                 const std::vector<qint64> &heartRateSampleElapsedMs,
                                                 const SessionWindowChannelFacts &facts, std::optional<SessionSlipAngle> slipAngle,
                                                 const TelemetrySampleList &obdSamples)
{
    SessionChannels channels(std::move(brakeSeries));
    channels.throttleIsEstimated_ = facts.throttleIsEstimated;
    channels.brakeIsMeasured_ = facts.brakeIsMeasured;
    channels.idleFloor_ = facts.idleThrottleFloorPercent;
    channels.wideOpenCeiling_ = facts.wideOpenThrottleCeilingPercent;
    channels.heartRateChannel_ = resolveHeartRate(heartRateSampleElapsedMs);
    channels.gpsSamples_ = gpsSamples;
    channels.obdSamples_ = obdSamples;
    channels.slip_ = std::make_shared<SlipState>();
    channels.slip_->known = true;
    channels.slip_->value = std::move(slipAngle);
    return channels;
}

std::optional<DriverDemand> SessionChannels::driverDemandFor(const SessionTelemetrySample &sample) const
{
    return resolveDriverDemand({.acceleratorPedalPositionPercent = sample.acceleratorPedalPositionPercent(),
                                .idleThrottleFloorPercent = idleFloor_,
                                .relativeThrottlePositionPercent = sample.relativeThrottlePositionPercent(),
                                .throttlePositionPercent = sample.throttlePositionPercent(),
                                .wideOpenThrottleCeilingPercent = wideOpenCeiling_});
}

std::optional<std::chrono::milliseconds> SessionChannels::heartRateHoldWindow() const
{
    if (!heartRateChannel_)
        return std::nullopt;
    return heartRateChannel_->holdWindow();
}

const std::optional<SessionSlipAngle> &SessionChannels::slipAngle() const
{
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

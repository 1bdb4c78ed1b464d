#include "quintrel_core/features/session/data/gps_stream_load.h"

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/session/data/gps_sample_file.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session/domain/session_gps_placement.h"
#include "quintrel_core/platform/log_bridge.h"

namespace quintrel {

namespace {

const QString kOpenedSessionScope = QStringLiteral("desktop_session_video");

void append(Json &fields, const Json &more)
{
    for (const auto &[key, value] : more.items())
        fields[key] = value;
}

Json sessionFields(const QString &sessionId, const Json &more)
{
    Json fields{{"session_id", sessionId}};
    append(fields, more);
    return fields;
}

} // namespace

GpsSampleList finishGpsStreamLoad(const JoinedGpsStream &joined, const QString &scope,
                                  const SessionRecordingSummary &session)
{
    logGpsStreamMotionJoin(joined.droppedMotionRowCount, joined.joinedMotionRowCount, scope, joined.motionUnreadable);
    GpsSampleList samples = joined.samples;
    rememberGpsSpeedAlignment(samples, joined.speedAlignment);
    rememberGpsDeliveryLag(samples, joined.deliveryLag);
    logGpsStreamLoad(joined.deliveryLag, scope, samples.size(), session, joined.speedAlignment);
    return samples;
}

void logGpsStreamMotionJoin(int droppedMotionRows, int joinedMotionRows, const QString &scope, bool motionUnreadable)
{
    if (droppedMotionRows > 0)
        logbridge::write(LogLevel::debug, scope,
                         QStringLiteral("Dropped motion rows that follow GPS rows missing from the file."),
                         Json{{"dropped_motion_rows", droppedMotionRows}, {"joined_motion_rows", joinedMotionRows}});
    if (motionUnreadable)
        logbridge::write(LogLevel::warning, scope,
                         QStringLiteral("Motion stream could not be read; serving the GPS rows without it."));
}

void logGpsStreamLoad(const GpsDeliveryLagMeasurement &deliveryLag, const QString &scope, int rows,
                      const SessionRecordingSummary &session, const GpsSpeedAlignmentReport &speedAlignment)
{
    rememberSessionPhoneClockLag(session.id, deliveryLag.appliedLagMs());
    if (speedAlignment.measurement.status != GpsSpeedLagStatus::noDeviceClock) {
        Json fields{{"session_id", session.id}, {"rows", rows}};
        append(fields, speedAlignment.toLogFields());
        fields["acceleration_shift_ms"] = gpsAccelerometerLagMsOf(session);
        logbridge::write(LogLevel::trace, scope,
                         QStringLiteral("GPS velocity measured against the positions in the same stream."),
                         std::move(fields));
    }
    if (deliveryLag.status != GpsDeliveryLagStatus::noDeviceClock)
        logbridge::write(LogLevel::trace, scope, QStringLiteral("GPS delivery lag measured against GPS time."),
                         sessionFields(session.id, deliveryLag.toLogFields()));
}

void logGpsDeliveryLagForOpenedSession(const std::optional<GpsDeliveryLagMeasurement> &deliveryLag,
                                       const QString &sessionId)
{
    if (!deliveryLag || deliveryLag->status == GpsDeliveryLagStatus::noDeviceClock)
        return;
    logbridge::write(LogLevel::debug, kOpenedSessionScope,
                     QStringLiteral("GPS placement against GPS time of the opened session."),
                     sessionFields(sessionId, deliveryLag->toLogFields()));
}

void logGpsSpeedAlignmentForOpenedSession(const std::optional<GpsSpeedAlignmentReport> &speedAlignment,
                                          const QString &sessionId)
{
    if (!speedAlignment || speedAlignment->measurement.status == GpsSpeedLagStatus::noDeviceClock)
        return;
    logbridge::write(LogLevel::debug, kOpenedSessionScope, QStringLiteral("GPS speed timing of the opened session."),
                     sessionFields(sessionId, speedAlignment->toLogFields()));
}

} // namespace quintrel

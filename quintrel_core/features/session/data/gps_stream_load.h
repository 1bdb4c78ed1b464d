#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

struct GpsDeliveryLagMeasurement;
struct GpsSpeedAlignmentReport;
struct JoinedGpsStream;
struct SessionRecordingSummary;

// Finishes a GPS load on the UI thread: logs the motion join and the load, attaches the speed
// alignment report and the delivery lag to the returned list, and answers that list.
GpsSampleList finishGpsStreamLoad(const JoinedGpsStream &joined, const QString &scope,
                                  const SessionRecordingSummary &session);

// Logs what happened to the motion rows of one GPS load through the given logger scope:
// a debug line when rows were dropped, a warning when the motion file was unreadable.
void logGpsStreamMotionJoin(int droppedMotionRows, int joinedMotionRows, const QString &scope, bool motionUnreadable);

// Records the session's applied delivery lag and traces both measurements, each only when
// the session has a device GPS clock.
void logGpsStreamLoad(const GpsDeliveryLagMeasurement &deliveryLag, const QString &scope, int rows,
                      const SessionRecordingSummary &session, const GpsSpeedAlignmentReport &speedAlignment);

// Once per session opened on the video page.
void logGpsDeliveryLagForOpenedSession(const std::optional<GpsDeliveryLagMeasurement> &deliveryLag,
                                       const QString &sessionId);
void logGpsSpeedAlignmentForOpenedSession(const std::optional<GpsSpeedAlignmentReport> &speedAlignment,
                                          const QString &sessionId);

} // namespace quintrel

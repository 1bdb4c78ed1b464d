#pragma once

#include "quintrel_core/features/canbus/domain/session_can_bus_channel_data.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"
#include "quintrel_core/features/interchange/data/interop_export_format.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace quintrel {

class SessionStreamSource;
struct SessionRecordingSummary;

// What one export needs of a session. Vehicle, CAN-bus and heart-rate streams stay empty for
// GPX and for sessions without GPS samples.
struct SessionInteropStreams {
    GpsSampleList gpsSamples;
    TelemetrySampleList obdSamples;
    SessionCanBusChannelData canBusChannels;
    HeartRateSampleList heartRateSamples;
};

// How vehicle samples are made ready for an export: re-timed by the session's vehicle-clock
// correction (given a context text for its log), then with missing gears filled from the
// car's gear ladder (run on a worker). An unset step leaves the samples as they are.
struct InteropVehiclePreparation {
    std::function<TelemetrySampleList(const TelemetrySampleList &, const SessionRecordingSummary &, const QString &context)>
        retime;
    std::function<TelemetrySampleList(const TelemetrySampleList &, const SessionRecordingSummary &)> fillGears;
};

// Loads a session's streams for one format. GPS, vehicle and CAN-bus failures propagate; a
// heart-rate failure is logged and exports without heart rate.
QCoro::Task<SessionInteropStreams> loadSessionInteropStreams(SessionStreamSource &repository,
                                                             const SessionRecordingSummary &summary,
                                                             InteropExportFormat format,
                                                             InteropVehiclePreparation preparation = {});

} // namespace quintrel

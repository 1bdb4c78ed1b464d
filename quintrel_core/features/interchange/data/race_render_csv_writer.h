#pragma once

#include "quintrel_core/features/canbus/domain/session_can_bus_channel_data.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"

#include <QtCore/QString>

namespace quintrel {

struct SessionRecordingSummary;

// A RaceRender-style data log: two comment lines, a header and one row per usable GPS sample,
// with vehicle, heart-rate and CAN-bus values joined in as extra columns.
QString encodeRaceRenderCsv(const SessionCanBusChannelData &canBusChannels, const GpsSampleList &gpsSamples,
                            const HeartRateSampleList &heartRateSamples, const TelemetrySampleList &obdSamples,
                            const SessionRecordingSummary &summary);

} // namespace quintrel

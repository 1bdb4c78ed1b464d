#pragma once

#include "quintrel_core/features/canbus/domain/session_can_bus_channel_data.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/obd/domain/obd_sample_table.h"

#include <QtCore/QString>

namespace quintrel {

struct SessionRecordingSummary;

// A VBO text file with one data row per centisecond of GPS data; lines end with CR LF.
QString encodeVbo(const SessionCanBusChannelData &canBusChannels, const GpsSampleList &gpsSamples,
                  const HeartRateSampleList &heartRateSamples, const TelemetrySampleList &obdSamples,
                  const SessionRecordingSummary &summary);

// Fixed-width number: signed values always carry "+" or "-"; the magnitude is zero-padded so
// the whole is width characters (never cut).
QString vboFixed(int decimals, int width, double value, bool isSigned = true);
// Time of day from centiseconds, as HHMMSS.ss.
QString vboTime(qint64 centisecondsOfDay);
// Trimmed, with each run of white space as one "_".
QString vboSafe(const QString &text);

} // namespace quintrel

#pragma once

#include "quintrel_core/features/canbus/domain/session_can_bus_channel_data.h"
#include "quintrel_core/features/heart_rate/domain/heart_rate_sample_table.h"
#include "quintrel_core/features/session/domain/session_can_bus_sample.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <string>

namespace quintrel {

extern const char kHeartRateCsvHeader[];

void appendHeartRateSampleLine(std::string &out, const SessionHeartRateSample &sample);
HeartRateSampleList decodeHeartRateSamplesCsvBytes(const QByteArray &bytes);
HeartRateSampleList decodeHeartRateSamplesCsvFile(const QString &path);

// A CAN-bus column name is a key, optionally followed directly by "(unit)".
struct CanBusChannelName {
    QString key;
    QString unit;
};
CanBusChannelName splitCanBusChannelName(const QString &name);

// "elapsedMs,timestampUs," then the channel names as given.
std::string canBusCsvHeader(const QStringList &channelNames);
void appendCanBusSampleLine(std::string &out, const SessionCanBusSample &sample, const QStringList &channelNames);
SessionCanBusChannelData decodeCanBusChannelsCsvBytes(const QByteArray &bytes);
SessionCanBusChannelData decodeCanBusChannelsCsvFile(const QString &path);

} // namespace quintrel

#pragma once

#include "quintrel_core/features/obd/domain/obd_sample_table.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

class SessionTelemetrySample;

// One vehicle channel the CSV and VBO writers can carry.
struct InteropVehicleChannel {
    QString key;
    QString unit;
    QString vboName;
    QString csvHeader;
    std::optional<double> (*read)(const SessionTelemetrySample &sample) = nullptr;
    int decimals = 0;
};

// The fixed table, in column order; built on first use.
const std::vector<InteropVehicleChannel> &interopVehicleChannels();

// The table rows, in order, that have a value in at least one sample.
std::vector<const InteropVehicleChannel *> presentVehicleChannels(const TelemetrySampleList &samples);

} // namespace quintrel

#pragma once

#include "quintrel_core/features/samples/domain/sample_instant.h"

#include <QtCore/QHash>
#include <QtCore/QString>

namespace quintrel {

// One instant of CAN-bus values; a channel without a value has no entry.
struct SessionCanBusSample {
    qint64 elapsedMs = 0;
    SampleInstant timestamp;
    QHash<QString, double> values;
    bool operator==(const SessionCanBusSample &) const = default;
};

} // namespace quintrel

#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QtGlobal>

#include <compare>
#include <optional>

namespace quintrel {

// A document timestamp: microseconds since the Unix epoch in UTC, the backend's precision.
// Inside document data it is the tagged object {"$timestamp": micros}, so it orders as a
// timestamp and not as a number or a map.
struct CloudTimestamp {
    qint64 micros = 0;

    static CloudTimestamp fromMs(qint64 ms) { return CloudTimestamp{ms * 1000}; }
    // Floors, so that a time before the epoch does not round towards it.
    qint64 ms() const { return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000); }

    auto operator<=>(const CloudTimestamp &) const = default;
};

Json toJson(CloudTimestamp timestamp);
// Nullopt for anything but the tagged object with an integer.
std::optional<CloudTimestamp> cloudTimestampFromJson(const Json &value);

} // namespace quintrel

#pragma once

#include "quintrel_core/features/samples/domain/session_enumerations.h"
#include "quintrel_core/features/settings/domain/coast_profile.h"
#include "quintrel_core/features/settings/domain/synthetic_gear_profile.h"
#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <optional>

namespace quintrel {

// One car of the user's garage with its engine facts and learned profiles.
struct TrackCar {
    QString id;
    QString name;
    qint64 maxRpm = 8000;
    int forwardGearCount = 6;
    VehicleType vehicleType = VehicleType::car;
    SyntheticGearProfile syntheticGearProfile;
    CoastProfile coastProfile;

    Json toJson() const;
    // None unless "id" and "name" are text; every other field falls back to its default.
    static std::optional<TrackCar> fromJson(const Json &value);
    static int readForwardGearCount(const Json *value);
    static qint64 readMaxRpm(const Json *value);

    bool operator==(const TrackCar &) const = default;
};

} // namespace quintrel

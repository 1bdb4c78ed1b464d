/*
 * Converts a car to and from JSON under the same keys in both directions. Reading first settles
 * whether there is a car at all, then fills the other fields one by one, so an unusable gear count
 * or rpm limit costs that field and not the car. The gear count has to be read ahead of the gear
 * profile, which is decoded against it.
 */
#include "quintrel_core/features/settings/domain/track_car.h"

#include "quintrel_core/platform/number_text.h"

#include <cmath>

namespace quintrel {

Json TrackCar::toJson() const
{
    Json out = Json::object();
    out["id"] = toStd(id);
    out["name"] = toStd(name);
    out["maxRpm"] = maxRpm;
    out["forwardGearCount"] = forwardGearCount;
    out["vehicleType"] = toStd(enumName(vehicleType));
    out["syntheticGearProfile"] = syntheticGearProfile.toJson();
    out["coastProfile"] = coastProfile.toJson();
    return out;
}

int TrackCar::readForwardGearCount(const Json *value)
{
    if (!value || !value->is_number())
        return 6;
    const double d = value->get<double>();
    if (!std::isfinite(d))
        return 6;
    // The range is checked after rounding: 10.4 becomes 10 and is kept, while 0.2 becomes 0 and
    // gives 6.
    const long long n = roundHalfAwayFromZero(d);
    return n >= 1 && n <= 10 ? static_cast<int>(n) : 6;
}

qint64 TrackCar::readMaxRpm(const Json *value)
{
    if (!value || !value->is_number())
        return 8000;
    const double d = value->get<double>();
    // The upper bound sits below the qint64 maximum of about 9.22e18, so the rounded value fits.
    if (!std::isfinite(d) || !(d > 0) || d > 9e18)
        return 8000;
    return roundHalfAwayFromZero(d);
}

std::optional<TrackCar> TrackCar::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const Json *id = jsonField(value, "id");
    const Json *name = jsonField(value, "name");
    if (!id || !id->is_string() || !name || !name->is_string())
        return std::nullopt;
    TrackCar car;
    car.id = fromStd(id->get<std::string>());
    car.name = fromStd(name->get<std::string>());
    car.forwardGearCount = readForwardGearCount(jsonField(value, "forwardGearCount"));
    car.maxRpm = readMaxRpm(jsonField(value, "maxRpm"));
    const Json *type = jsonField(value, "vehicleType");
    // A missing type goes in as JSON null, which leaves the fallback to vehicleTypeFromJson.
    car.vehicleType = vehicleTypeFromJson(type ? *type : Json());
    if (const Json *gears = jsonField(value, "syntheticGearProfile"))
        car.syntheticGearProfile = SyntheticGearProfile::fromJson(*gears, car.forwardGearCount);
    if (const Json *coast = jsonField(value, "coastProfile"))
        car.coastProfile = CoastProfile::fromJson(*coast);
    return car;
}

} // namespace quintrel

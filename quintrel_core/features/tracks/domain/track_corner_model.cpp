#include "quintrel_core/features/tracks/domain/track_corner_model.h"

#include <cmath>

namespace quintrel {

namespace {

double modulo360(double value)
{
    double r = std::fmod(value, 360.0);
    if (r < 0)
        r += 360.0;
    if (r >= 360.0)
        r -= 360.0;
    return r;
}

Json optionalNumber(const std::optional<double> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

QString cornerDirectionName(CornerDirection direction)
{
    return direction == CornerDirection::left ? QStringLiteral("left") : QStringLiteral("right");
}

QString toString(CornerDirection direction)
{
    return QStringLiteral("CornerDirection.") + cornerDirectionName(direction);
}

Json CornerGate::toJson() const
{
    return Json{{"x", x}, {"y", y}, {"bearing", bearing}};
}

CornerGate CornerGate::blendedWith(const CornerGate &other, int observations) const
{
    const double w = 1.0 / (observations + 1);
    double d = modulo360(other.bearing - bearing);
    if (d > 180)
        d -= 360;
    return CornerGate{x + (other.x - x) * w, y + (other.y - y) * w, modulo360(bearing + d * w)};
}

Json ModelCorner::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["index"] = index;
    json["direction"] = cornerDirectionName(direction);
    json["entry"] = entry.toJson();
    json["apex"] = apex.toJson();
    json["exit"] = exit.toJson();
    json["entryDistance"] = entryDistance;
    json["apexDistance"] = apexDistance;
    json["exitDistance"] = exitDistance;
    json["complexGroup"] = complexGroup ? Json(*complexGroup) : Json(nullptr);
    json["observationCount"] = observationCount;
    json["wrapsStartFinish"] = wrapsStartFinish;
    json["peakCurvature"] = peakCurvature;
    json["apexSpeedKph"] = optionalNumber(apexSpeedKph);
    return json;
}

Json CornerSegmentBoundary::toJson() const
{
    return Json{{"gate", gate.toJson()}, {"distance", distance}, {"isStartFinish", isStartFinish}};
}

Json TrackCornerModel::toJson() const
{
    Json json = Json::object();
    json["locked"] = true;
    json["lapsObserved"] = lapsObserved;
    if (referenceVersion)
        json["referenceVersion"] = *referenceVersion;
    Json cornerList = Json::array();
    for (const ModelCorner &corner : corners)
        cornerList.push_back(corner.toJson());
    json["corners"] = std::move(cornerList);
    Json boundaryList = Json::array();
    for (const CornerSegmentBoundary &boundary : boundaries)
        boundaryList.push_back(boundary.toJson());
    json["boundaries"] = std::move(boundaryList);
    return json;
}

TrackCornerModel TrackCornerModel::withDistancesScaled(double factor) const
{
    TrackCornerModel scaled = *this;
    for (ModelCorner &corner : scaled.corners) {
        corner.entryDistance *= factor;
        corner.apexDistance *= factor;
        corner.exitDistance *= factor;
    }
    for (CornerSegmentBoundary &boundary : scaled.boundaries)
        boundary.distance *= factor;
    return scaled;
}

} // namespace quintrel

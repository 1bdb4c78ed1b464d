#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QString>

#include <optional>
#include <vector>

namespace quintrel {

enum class CornerDirection { left, right };

QString cornerDirectionName(CornerDirection direction);
// "CornerDirection." followed by the name.
QString toString(CornerDirection direction);

// A point of the session plane with a compass bearing of travel.
struct CornerGate {
    double x = 0;
    double y = 0;
    double bearing = 0;

    // Running mean after `observations` earlier ones; the bearing moves along the shorter arc.
    CornerGate blendedWith(const CornerGate &other, int observations) const;

    bool operator==(const CornerGate &) const = default;
};

struct ModelCorner {
    QString id;
    int index = 0;
    CornerDirection direction = CornerDirection::left;
    CornerGate entry;
    CornerGate apex;
    CornerGate exit;
    double entryDistance = 0;
    double apexDistance = 0;
    double exitDistance = 0;
    std::optional<int> complexGroup;
    int observationCount = 0;
    bool wrapsStartFinish = false;
    double peakCurvature = 0;
    std::optional<double> apexSpeedKph;

    bool operator==(const ModelCorner &) const = default;
};

struct CornerSegmentBoundary {
    CornerGate gate;
    double distance = 0;
    bool isStartFinish = false;

    bool operator==(const CornerSegmentBoundary &) const = default;
};

struct TrackCornerModel {
    std::vector<ModelCorner> corners;
    std::vector<CornerSegmentBoundary> boundaries;
    bool locked = true;
    int lapsObserved = 0;
    std::optional<qint64> referenceVersion;

    // Distances only; gates, counts and curvature stay as they are.
    TrackCornerModel withDistancesScaled(double factor) const;

    bool operator==(const TrackCornerModel &) const = default;
};

} // namespace quintrel

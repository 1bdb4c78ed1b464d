#pragma once

#include <functional>
#include <optional>
#include <vector>

namespace quintrel {

class SessionGpsSample;

using CourseSeries = std::vector<std::optional<double>>;

struct CornerRotation {
    double rotationDegrees = 0;
    CourseSeries firstPercents;
    CourseSeries secondPercents;
    bool clockwise = false;
    bool operator==(const CornerRotation &) const = default;
};

// Continuous courses: each step is taken along the shorter way, in (-180, 180].
CourseSeries unwrapCourses(const CourseSeries &courses);
// The sample's heading unless it crawls; the fallback when it has none.
std::optional<double> cornerCourseOf(const SessionGpsSample &sample, const std::function<std::optional<double>()> &fallback);
// How two laps rotate through one corner, as percentages of the corner's rotation; none below 20 degrees.
std::optional<CornerRotation> cornerRotationOf(CourseSeries first, CourseSeries second);

} // namespace quintrel

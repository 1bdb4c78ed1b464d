/*
 * Turns the courses of two laps through one corner into percentages of a shared rotation, so that
 * the laps can be compared. cornerCourseOf picks the course of one GPS sample and unwrapCourses
 * makes a series continuous. cornerRotationOf does no unwrapping itself, so its two series need to
 * be continuous before they reach it.
 */
#include "quintrel_core/features/laps/domain/corner_trace_comparison.h"

#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <cmath>

namespace quintrel {

namespace {

constexpr double kMinimumRotationDegrees = 20;
constexpr double kMinimumCourseSpeedKph = 15;

double extreme(const CourseSeries &series, bool max)
{
    std::optional<double> result;
    for (const auto &v : series) {
        if (v && (!result || (max ? *v > *result : *v < *result)))
            result = v;
    }
    return result.value_or(0);
}

} // namespace

// Gaps stay empty, and the next course is measured from the last one present. Courses 350, none,
// 10 give 350, none, 370: the raw step of -340 becomes 20.
CourseSeries unwrapCourses(const CourseSeries &courses)
{
    CourseSeries out(courses.size());
    std::optional<double> previousRaw, previousUnwrapped;
    for (size_t i = 0; i < courses.size(); ++i) {
        if (!courses[i])
            continue;
        if (!previousRaw) {
            out[i] = courses[i];
        } else {
            double step = std::fmod(*courses[i] - *previousRaw, 360.0);
            if (step < 0)
                step += 360;
            if (step > 180)
                step -= 360;
            else if (step < -180)
                step += 360;
            out[i] = *previousUnwrapped + step;
        }
        previousRaw = courses[i];
        previousUnwrapped = out[i];
    }
    return out;
}

std::optional<double> cornerCourseOf(const SessionGpsSample &sample, const std::function<std::optional<double>()> &fallback)
{
    // The speed check comes first, so a slow sample gets no course even from the fallback; a
    // sample without a speed passes.
    const auto speed = sample.speedKph();
    if (speed && *speed < kMinimumCourseSpeedKph)
        return std::nullopt;
    const auto heading = sample.headingDegrees();
    if (heading && std::isfinite(*heading))
        return heading;
    return fallback ? fallback() : std::nullopt;
}

std::optional<CornerRotation> cornerRotationOf(CourseSeries a, CourseSeries b)
{
    std::optional<size_t> start;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] && b[i]) {
            start = i;
            break;
        }
    }
    if (!start)
        return std::nullopt;
    // Two laps unwrapped from different starts can lie whole turns apart. With 370 against 10 the
    // quotient is 1, so b moves up by 360.
    const double turns = double(roundHalfAwayFromZero((*a[*start] - *b[*start]) / 360));
    for (auto &v : b) {
        if (v)
            *v += turns * 360;
    }
    const double common = (*a[*start] + *b[*start]) / 2;
    for (auto *series : {&a, &b}) {
        for (auto &v : *series) {
            if (v)
                *v -= common;
        }
    }
    // The laps' peaks are averaged, so one lap can pass 100 percent: from a common start at 0,
    // peaks of 90 and 80 give a rotation of 85 and about 106 percent.
    const double positive = (extreme(a, true) + extreme(b, true)) / 2;
    const double negative = -(extreme(a, false) + extreme(b, false)) / 2;
    const bool clockwise = positive >= negative;
    const double rotation = clockwise ? positive : negative;
    if (!std::isfinite(rotation) || rotation < kMinimumRotationDegrees)
        return std::nullopt;
    auto percents = [&](const CourseSeries &series) {
        CourseSeries out(series.size());
        for (size_t i = 0; i < series.size(); ++i) {
            if (series[i])
                out[i] = *series[i] * (clockwise ? 1 : -1) / rotation * 100;
        }
        return out;
    };
    return CornerRotation{rotation, percents(a), percents(b), clockwise};
}

} // namespace quintrel

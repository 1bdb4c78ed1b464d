/*
 * Builds an artificial lap whose corner positions are known exactly, for tests to compare against.
 * Chained calls append pieces in driving order, each arc noting its distances as it is added, and
 * trace() then walks the pieces and samples them. The heading is measured clockwise from the y
 * axis, so 0 points along +y and 90 degrees along +x.
 */
#pragma once

#include "quintrel_core/features/coaching/domain/coaching_lap_trace.h"
#include "quintrel_core/platform/geo/geo_units.h"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace quintrel::testing {

// A path on the plane built from straights and arcs of known radius, driven at a speed per piece.
class CornerCircuit {
public:
    // Distances run in metres from the start of the path. The curvature is constant, so the apex
    // is simply the middle of the arc.
    struct Arc {
        double startDistance;
        double apexDistance;
        double endDistance;
        bool right;
    };

    explicit CornerCircuit(double bearingDegrees = 90) : m_heading(degreesToRadians(bearingDegrees)) {}

    CornerCircuit &straight(double metres, double speedKph)
    {
        m_pieces.push_back({metres, 0, speedKph});
        return *this;
    }
    // Positive degrees turn right.
    CornerCircuit &arc(double radius, double degrees, double speedKph)
    {
        // A radius of 50 and 90 degrees give about 78.54 m. The radius must be positive, as it
        // also divides in the curvature.
        const double length = radius * std::abs(degrees) * std::numbers::pi / 180;
        // Must come before the piece is added, while totalLength() is still the distance where the
        // arc starts.
        m_arcs.push_back({totalLength(), totalLength() + length / 2, totalLength() + length, degrees > 0});
        m_pieces.push_back({length, (degrees > 0 ? 1 : -1) / radius, speedKph});
        return *this;
    }

    double totalLength() const
    {
        double sum = 0;
        for (const auto &p : m_pieces)
            sum += p.length;
        return sum;
    }
    const std::vector<Arc> &arcs() const { return m_arcs; }

    // One sample every `step` metres, times from the piece speeds.
    CoachingLapTrace trace(double step = 1.0, int lapNumber = 1) const
    {
        CoachingLapTrace lap;
        lap.lapNumber = lapNumber;
        double x = 0, y = 0, heading = m_heading, distance = 0, seconds = 0;
        auto push = [&](double speed) {
            CoachingTraceSample s;
            s.elapsed = std::chrono::microseconds(std::llround(seconds * 1e6));
            s.distanceMetres = distance;
            s.x = x;
            s.y = y;
            s.speedKph = speed;
            lap.samples.push_back(s);
        };
        // The sample at distance 0, so n steps give n + 1 samples. The path needs at least one
        // piece, as front() on an empty vector is undefined.
        push(m_pieces.front().speedKph);
        for (const auto &p : m_pieces) {
            // The step is adjusted so that each piece ends exactly on a sample: 78.54 m at 1 m
            // becomes 79 steps of about 0.994 m. A very short piece still gets one step.
            const int steps = std::max(1, int(std::lround(p.length / step)));
            const double ds = p.length / steps;
            for (int i = 0; i < steps; ++i) {
                // Half the turn comes before the move and half after, so each step follows the
                // chord of the arc. Turning fully before or after would shift the corner sideways.
                heading += p.curvature * ds / 2;
                x += std::sin(heading) * ds;
                y += std::cos(heading) * ds;
                heading += p.curvature * ds / 2;
                distance += ds;
                // Dividing by 3.6 turns km/h into m/s; a speed of 0 would make the time infinite.
                seconds += ds / (p.speedKph / 3.6);
                push(p.speedKph);
            }
        }
        lap.lapDuration = std::chrono::milliseconds(std::llround(seconds * 1000));
        lap.quality = idealTraceQuality(int(lap.samples.size()));
        return lap;
    }

private:
    struct Piece {
        double length;
        double curvature;
        double speedKph;
    };
    double m_heading;
    std::vector<Piece> m_pieces;
    std::vector<Arc> m_arcs;
};

// A closed clockwise loop starting mid-straight: four right-hand 90 degree corners of radius 50 m,
// with a speed for each of its five straights and four corners.
inline CornerCircuit fourCornerLoop(std::array<double, 5> straights, std::array<double, 4> corners)
{
    // The loop closes because opposite sides match: 150 + 150 faces 300, and 200 faces 200. The
    // last straight completes the side on which the lap began.
    CornerCircuit c;
    c.straight(150, straights[0]).arc(50, 90, corners[0]);
    for (int i = 1; i < 4; ++i)
        c.straight(i % 2 == 0 ? 300 : 200, straights[i]).arc(50, 90, corners[i]);
    c.straight(150, straights[4]);
    return c;
}

inline CornerCircuit fourCornerLoop(double straightSpeedKph = 120, double cornerSpeedKph = 70)
{
    const double s = straightSpeedKph, k = cornerSpeedKph;
    return fourCornerLoop({s, s, s, s, s}, {k, k, k, k});
}

} // namespace quintrel::testing

/*
 * Generates lap data of known geometry for timing tests. SyntheticCircuit turns a distance along a
 * circle into a geographic position and a bearing, and places timing lines on the same circle, so
 * the distance at which a car meets a line is known in advance. Drive keeps a clock and a distance
 * that its runs move forward, recording a sample at each step, and toTable converts the collected
 * samples to a GPS table. Noise and repeated fixes affect only samples recorded after they are
 * switched on.
 */
#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/laps/domain/lap_timing_processor.h"
#include "quintrel_core/features/tracks/domain/track_start_finish_line.h"
#include "quintrel_core/platform/geo/local_projection.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace quintrel::testing {

// A circular circuit of a given length around a fixed centre. The start/finish lies at the
// southernmost point and the car drives anticlockwise, so it crosses the line heading east.
class SyntheticCircuit {
public:
    static constexpr double centreLatitude = 52.0;
    static constexpr double centreLongitude = -1.0;

    explicit SyntheticCircuit(double lengthMetres = 1000) : m_length(lengthMetres), m_radius(lengthMetres / (2 * std::numbers::pi)) {}

    double length() const { return m_length; }

    // Position of a distance along the lap, with an optional sideways offset (metres, outwards).
    std::pair<double, double> positionAt(double distance, double outwardMetres = 0) const
    {
        const double theta = distance / m_radius;
        // The offset changes the radius but not the angle, so sideways noise leaves the progress
        // round the lap as it was.
        const double r = m_radius + outwardMetres;
        const double east = r * std::sin(theta);
        const double north = -r * std::cos(theta);
        const GeoPoint p = LocalProjection(centreLatitude, centreLongitude).toGeo(east, north);
        return {p.latitude, p.longitude};
    }

    double bearingAt(double distance) const
    {
        const double theta = distance / m_radius;
        // The direction of travel is cos theta east and sin theta north, and atan2 takes east
        // first to give degrees clockwise from north. The start gives 90, a quarter lap 0, and
        // half a lap -90, which becomes 270.
        double b = radiansToDegrees(std::atan2(std::cos(theta), std::sin(theta)));
        return b < 0 ? b + 360 : b;
    }

    TrackStartFinishLine startFinishLine(double width = 20) const
    {
        const auto [lat, lng] = positionAt(0);
        return TrackStartFinishLine{lat, lng, bearingAt(0), width};
    }

    TrackSectorSplitLine splitLineAt(double distance, double width = 20) const
    {
        const auto [lat, lng] = positionAt(distance);
        return TrackSectorSplitLine{lat, lng, bearingAt(distance), width, std::nullopt};
    }

private:
    double m_length;
    double m_radius;
};

// Builds a drive as a list of samples: runs of constant speed, stops and gaps.
class Drive {
public:
    Drive(const SyntheticCircuit &circuit, double hz, double startDistance = 0)
        : m_circuit(circuit), m_step(1.0 / hz), m_distance(startDistance)
    {
    }

    Drive &noise(double metres, unsigned seed = 7)
    {
        m_noise = metres;
        m_rng.seed(seed);
        return *this;
    }
    Drive &repeatEveryOther(bool on = true)
    {
        m_repeat = on;
        return *this;
    }

    // Drives at a speed for a time, one sample per step.
    Drive &run(double seconds, double speedKph)
    {
        const double end = m_time + seconds;
        // The sample at the end time is left to the next run, so joined runs do not record it
        // twice. The tolerance absorbs rounding: ten steps of 0.1 add up to slightly under 1,
        // which would otherwise give an eleventh sample.
        while (m_time < end - 1e-9) {
            emit(speedKph);
            m_time += m_step;
            m_distance += speedKph / 3.6 * m_step;
        }
        return *this;
    }
    Drive &gap(double seconds)
    {
        // Only the clock moves, so the next run resumes at the same place on the lap.
        m_time += seconds;
        return *this;
    }

    double time() const { return m_time; }
    double distance() const { return m_distance; }
    const std::vector<LapTimingSample> &samples() const { return m_samples; }

private:
    void emit(double speedKph)
    {
        double offset = 0;
        if (m_noise > 0)
            offset = std::uniform_real_distribution<double>(-m_noise, m_noise)(m_rng);
        LapTimingSample s;
        // The summed time can sit just under a whole microsecond, and toTable later cuts to
        // milliseconds, so without rounding 0.8 s could end up as 799 ms.
        s.elapsed = std::chrono::microseconds(std::llround(m_time * 1e6));
        // With repeats on from the start, the second, fourth and later even samples copy the
        // position before them, while time, speed and distance still advance.
        const bool repeated = m_repeat && !m_samples.empty() && (m_samples.size() % 2 == 1);
        if (repeated) {
            s.latitude = m_samples.back().latitude;
            s.longitude = m_samples.back().longitude;
            s.isFreshPositionFix = false;
        } else {
            const auto [lat, lng] = m_circuit.positionAt(m_distance, offset);
            s.latitude = lat;
            s.longitude = lng;
            if (m_repeat)
                s.isFreshPositionFix = true;
        }
        s.speedKph = speedKph;
        s.horizontalAccuracyMetres = 3;
        m_samples.push_back(s);
    }

    // Held by reference, so the circuit must outlive the drive.
    const SyntheticCircuit &m_circuit;
    double m_step;
    double m_distance;
    double m_time = 0;
    double m_noise = 0;
    bool m_repeat = false;
    std::mt19937 m_rng;
    std::vector<LapTimingSample> m_samples;
};

// The samples as a GPS table, timestamps one to one with elapsed time.
inline GpsSampleTablePtr toTable(const std::vector<LapTimingSample> &samples)
{
    GpsSampleTableBuilder builder(static_cast<int>(samples.size()));
    for (const LapTimingSample &s : samples) {
        const qint64 ms = s.elapsed.count() / 1000;
        GpsSampleRecord r;
        r.elapsedMs = ms;
        r.timestamp = {1'700'000'000'000'000LL + ms * 1000, true};
        r.gpsWeekTimeMs = s.gpsWeekTimeMs;
        r.latitude = s.latitude;
        r.longitude = s.longitude;
        r.speedKph = s.speedKph;
        r.horizontalAccuracyMetres = s.horizontalAccuracyMetres;
        r.isFreshPositionFix = s.isFreshPositionFix;
        builder.add(r);
    }
    return builder.build();
}

} // namespace quintrel::testing

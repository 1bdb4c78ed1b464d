#pragma once

namespace quintrel {

// One sector of the subject lap as fractions of its distance on the chart axis; numbered from 1.
struct LapSectorBand {
    int index = 1;
    double start = 0;
    double end = 0;
    bool operator==(const LapSectorBand &) const = default;
};

} // namespace quintrel

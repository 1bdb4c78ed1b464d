#pragma once

#include <QtCore/QtGlobal>

#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

struct DriverDemand {
    double percent = 0;
    // Derived from the throttle plate rather than the pedal or the relative throttle.
    bool fromThrottlePlate = false;
    bool operator==(const DriverDemand &) const = default;
};

struct DriverDemandInputs {
    std::optional<double> acceleratorPedalPositionPercent;
    std::optional<double> idleThrottleFloorPercent;
    std::optional<double> relativeThrottlePositionPercent;
    std::optional<double> throttlePositionPercent;
    std::optional<double> wideOpenThrottleCeilingPercent;
};

// The first usable of pedal, relative throttle and plate, scaled between the learned floor
// and ceiling.
std::optional<DriverDemand> resolveDriverDemand(const DriverDemandInputs &inputs);
double estimateDriverDemandFromThrottlePlate(std::optional<double> idleFloor, std::optional<double> wideOpenCeiling, double inputPercent);
bool isUsableWideOpenCeiling(std::optional<double> idleFloor, std::optional<double> wideOpenCeiling);

struct ThrottleLoadSample {
    std::optional<double> engineLoadPercent;
    std::optional<double> platePercent;
};

// The idle floor and wide-open ceiling of the samples added so far, learned without holding
// the samples.
class ThrottleLoadLearning {
public:
    ThrottleLoadLearning();
    ~ThrottleLoadLearning();
    ThrottleLoadLearning(const ThrottleLoadLearning &) = delete;
    ThrottleLoadLearning &operator=(const ThrottleLoadLearning &) = delete;

    void add(const ThrottleLoadSample &sample);
    // What other learned, as if its samples had been added here: what is learned does not
    // depend on the order of the samples.
    void add(const ThrottleLoadLearning &other);
    std::optional<double> idleThrottleFloor() const;
    std::optional<double> wideOpenThrottleCeiling() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The reported relative pressure when plausible, else absolute minus barometric when both are.
std::optional<double> resolveManifoldRelativePressureKpa(std::optional<qint64> absoluteKpa, std::optional<double> barometricKpa,
                                                         std::optional<double> reportedRelativeKpa);

} // namespace quintrel

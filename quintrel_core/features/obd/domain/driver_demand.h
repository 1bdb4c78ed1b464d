#pragma once

#include "quintrel_core/features/samples/domain/sample_double_column.h"

#include <QtCore/QtGlobal>

#include <algorithm>
#include <cmath>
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

// estimateDriverDemandFromThrottlePlate with the floor and ceiling settled once, for passes
// that scale every row of a session: the same arithmetic on each input.
class ThrottlePlateScale {
public:
    ThrottlePlateScale(std::optional<double> idleFloor, std::optional<double> wideOpenCeiling);

    [[gnu::always_inline]] double operator()(double inputPercent) const
    {
        const double p = std::clamp(inputPercent, 0.0, 100.0);
        switch (form_) {
        case Form::unscaled: return p;
        case Form::scaled: return std::clamp((p - floor_) / span_ * 100.0, 0.0, 100.0);
        case Form::step: break;
        }
        return p > floor_ ? 100.0 : 0.0;
    }

private:
    enum class Form : unsigned char { unscaled, scaled, step };
    Form form_ = Form::unscaled;
    double floor_ = 0;
    double span_ = 1;
};

class ObdSampleTable;

// resolveDriverDemand over a vehicle table's rows, read straight from its columns, which are
// looked up once: an optional per field and row costs a stack round trip in a pass over an hour.
class TableDriverDemand {
public:
    TableDriverDemand(const ObdSampleTable &table, std::optional<double> idleFloor, std::optional<double> wideOpenCeiling);

    // Sets percent and fromPlate and answers true where the row resolves a demand.
    [[gnu::always_inline]] bool at(int row, double &percent, bool &fromPlate) const
    {
        double input;
        fromPlate = false;
        if (!usableAt(pedal_, row, input) && !usableAt(relative_, row, input)) {
            if (!usableAt(plate_, row, input))
                return false;
            fromPlate = true;
        }
        percent = scale_(input);
        return true;
    }

private:
    [[gnu::always_inline]] static bool usableAt(const SampleDoubleColumn *column, int row, double &out)
    {
        return column && column->tryRead(row, out) && std::isfinite(out);
    }

    const SampleDoubleColumn *pedal_;
    const SampleDoubleColumn *relative_;
    const SampleDoubleColumn *plate_;
    ThrottlePlateScale scale_;
};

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
    // Rows [from, to) of a table, each as add() takes it: the plate is the first of pedal,
    // relative throttle and plate that the row has.
    void addRows(const ObdSampleTable &table, int from, int to);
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

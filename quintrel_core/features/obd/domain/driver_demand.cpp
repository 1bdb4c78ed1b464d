/*
 * Turns throttle readings into a 0 to 100 percent driver demand, and learns from load and throttle
 * samples the two ends of the scale used for that. Learning feeds histograms of 0.1 % bins and a
 * running minimum, from which the idle floor and the wide-open ceiling are read back.
 * resolveDriverDemand and TableDriverDemand take such ends and both scale through
 * ThrottlePlateScale, so single rows and whole tables follow the same arithmetic. The last
 * function stands apart and settles manifold relative pressure.
 */
#include "quintrel_core/features/obd/domain/driver_demand.h"

#include "quintrel_core/features/obd/domain/obd_sample_table.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quintrel {
namespace {

bool usable(const std::optional<double> &v) { return v && std::isfinite(*v); }

// Percentages in 1000 bins of 0.1 %.
class PlateHistogram {
public:
    // Needs a finite v, since casting NaN to a bin number is undefined; learn filters for that.
    // 42.37 lands in bin 423, and 100.0 would give bin 1000, so the second clamp puts it in 999.
    void add(double v)
    {
        v = std::clamp(v, 0.0, 100.0);
        const int bin = std::clamp(static_cast<int>(std::floor(v / 100.0 * 1000.0)), 0, 999);
        ++counts_[static_cast<size_t>(bin)];
        ++total_;
        modeBin_ = -1;
    }
    qint64 total() const { return total_; }
    void add(const PlateHistogram &other)
    {
        for (size_t bin = 0; bin < counts_.size(); ++bin)
            counts_[bin] += other.counts_[bin];
        total_ += other.total_;
        modeBin_ = -1;
    }
    std::optional<double> modeValue()
    {
        if (total_ == 0)
            return std::nullopt;
        return centreOf(modeBin());
    }
    qint64 modeCount() { return total_ == 0 ? 0 : counts_[static_cast<size_t>(modeBin())]; }
    std::optional<double> valueAt(double q) const
    {
        if (total_ == 0)
            return std::nullopt;
        // Rank of the wanted sample, counted from 1: 101 samples with q = 0.5 give ceil(50.5) =
        // 51. The lower bound of 1 keeps q = 0 from matching an empty first bin.
        const qint64 target = std::clamp<qint64>(static_cast<qint64>(std::ceil(q * static_cast<double>(total_))), 1, total_);
        qint64 sum = 0;
        for (int bin = 0; bin < 1000; ++bin) {
            sum += counts_[static_cast<size_t>(bin)];
            if (sum >= target)
                return centreOf(bin);
        }
        return 100.0;
    }

private:
    static double centreOf(int bin) { return (bin + 0.5) / 1000.0 * 100.0; }
    int modeBin()
    {
        // max_element answers the first of equal maxima, so a tie goes to the lower percentage.
        // The result is kept until the next add resets it to -1.
        if (modeBin_ < 0)
            modeBin_ = static_cast<int>(std::max_element(counts_.begin(), counts_.end()) - counts_.begin());
        return modeBin_;
    }

    std::array<qint64, 1000> counts_{};
    qint64 total_ = 0;
    int modeBin_ = -1;
};

double floorOf(const std::optional<double> &idleFloor)
{
    return usable(idleFloor) && *idleFloor > 0 ? std::clamp(*idleFloor, 0.0, 100.0) : 0.0;
}

} // namespace

// The ceiling must lie at least 5 points above the floor, where a missing or negative floor counts
// as 0. With a floor of 15, a ceiling of 19 is refused and 20 is accepted.
bool isUsableWideOpenCeiling(std::optional<double> idleFloor, std::optional<double> wideOpenCeiling)
{
    if (!usable(wideOpenCeiling))
        return false;
    return std::clamp(*wideOpenCeiling, 0.0, 100.0) - floorOf(idleFloor) >= 5;
}

// With neither a positive floor nor a usable ceiling the form stays unscaled and inputs are only
// clamped. Floor 20 and ceiling 80 give a span of 60, so an input of 65 becomes 75 %. With the
// floor alone the top is 100.
ThrottlePlateScale::ThrottlePlateScale(std::optional<double> idleFloor, std::optional<double> wideOpenCeiling)
{
    const bool floorCounts = usable(idleFloor) && *idleFloor > 0;
    const double f = floorOf(idleFloor);
    const bool ceilingUsable = isUsableWideOpenCeiling(idleFloor, wideOpenCeiling);
    if (!floorCounts && !ceilingUsable)
        return;
    const double top = ceilingUsable ? std::clamp(*wideOpenCeiling, 0.0, 100.0) : 100.0;
    floor_ = f;
    span_ = top - f;
    // A usable ceiling gives a span of at least 5, so step arises only from a lone floor above 99,
    // where dividing by a tiny or zero span would be meaningless.
    form_ = span_ >= 1 ? Form::scaled : Form::step;
}

double estimateDriverDemandFromThrottlePlate(std::optional<double> idleFloor, std::optional<double> wideOpenCeiling, double x)
{
    return ThrottlePlateScale(idleFloor, wideOpenCeiling)(x);
}

namespace {

const SampleDoubleColumn *columnOf(const ObdSampleTable &table, ObdRealField field)
{
    return table.doubles()[static_cast<size_t>(field)].get();
}

} // namespace

TableDriverDemand::TableDriverDemand(const ObdSampleTable &table, std::optional<double> idleFloor,
                                     std::optional<double> wideOpenCeiling)
    : pedal_(columnOf(table, ObdRealField::acceleratorPedalPositionPercent))
    , relative_(columnOf(table, ObdRealField::relativeThrottlePositionPercent))
    , plate_(columnOf(table, ObdRealField::throttlePositionPercent))
    , scale_(idleFloor, wideOpenCeiling)
{
}

// Keeps the order of choice of TableDriverDemand::at: a missing or non-finite value passes the
// turn to the next field. Pedal and relative throttle are scaled with the same floor and ceiling
// as the plate.
std::optional<DriverDemand> resolveDriverDemand(const DriverDemandInputs &in)
{
    double input;
    bool fromPlate = false;
    if (usable(in.acceleratorPedalPositionPercent))
        input = *in.acceleratorPedalPositionPercent;
    else if (usable(in.relativeThrottlePositionPercent))
        input = *in.relativeThrottlePositionPercent;
    else if (usable(in.throttlePositionPercent)) {
        input = *in.throttlePositionPercent;
        fromPlate = true;
    } else
        return std::nullopt;
    return DriverDemand{estimateDriverDemandFromThrottlePlate(in.idleThrottleFloorPercent, in.wideOpenThrottleCeilingPercent, input),
                        fromPlate};
}

struct ThrottleLoadLearning::State {
    PlateHistogram idle;
    std::optional<double> smallest;
    PlateHistogram wideOpen;
    qint64 fullOpen = 0;

    // One sample's learning over plain values; hasLoad and hasPlate say whether each is there.
    [[gnu::always_inline]] void learn(bool hasLoad, double load, bool hasPlate, double plate)
    {
        if (!hasPlate || !std::isfinite(plate))
            return;
        const double v = std::clamp(plate, 0.0, 100.0);
        // Taken before the load is checked, so samples without a load still feed the fallback
        // floor.
        if (!smallest || v < *smallest)
            smallest = v;
        if (!hasLoad || !std::isfinite(load))
            return;
        if (load < 30)
            idle.add(v);
        // Counted at any finite load, while wideOpen below takes only loads from 90 up.
        if (plate >= 99.5)
            ++fullOpen;
        if (load >= 90)
            wideOpen.add(plate);
    }
};

ThrottleLoadLearning::ThrottleLoadLearning() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it.
ThrottleLoadLearning::~ThrottleLoadLearning() = default;

void ThrottleLoadLearning::add(const ThrottleLoadSample &s)
{
    state_->learn(s.engineLoadPercent.has_value(), s.engineLoadPercent.value_or(0), s.platePercent.has_value(),
                  s.platePercent.value_or(0));
}

void ThrottleLoadLearning::addRows(const ObdSampleTable &table, int from, int to)
{
    const SampleDoubleColumn *load = columnOf(table, ObdRealField::engineLoadPercent);
    const SampleDoubleColumn *plates[] = {columnOf(table, ObdRealField::acceleratorPedalPositionPercent),
                                          columnOf(table, ObdRealField::relativeThrottlePositionPercent),
                                          columnOf(table, ObdRealField::throttlePositionPercent)};
    State &state = *state_;
    for (int row = from; row < to; ++row) {
        double plate = 0;
        bool hasPlate = false;
        for (const SampleDoubleColumn *column : plates)
            if (!hasPlate && column)
                hasPlate = column->tryRead(row, plate);
        double engineLoad = 0;
        const bool hasLoad = load && load->tryRead(row, engineLoad);
        state.learn(hasLoad, engineLoad, hasPlate, plate);
    }
}

void ThrottleLoadLearning::add(const ThrottleLoadLearning &other)
{
    const State &o = *other.state_;
    if (o.smallest && (!state_->smallest || *o.smallest < *state_->smallest))
        state_->smallest = o.smallest;
    state_->idle.add(o.idle);
    state_->wideOpen.add(o.wideOpen);
    state_->fullOpen += o.fullOpen;
}

std::optional<double> ThrottleLoadLearning::wideOpenThrottleCeiling() const
{
    PlateHistogram &histogram = state_->wideOpen;
    if (histogram.total() < 100)
        return std::nullopt;
    // When full openings are at least as frequent as the commonest bin, the ceiling is 100.
    // Otherwise the higher of mode and median counts: mode 78.05 and median 80.15 give 80.15.
    if (state_->fullOpen >= histogram.modeCount())
        return 100.0;
    return std::max(*histogram.modeValue(), *histogram.valueAt(0.5));
}

std::optional<double> ThrottleLoadLearning::idleThrottleFloor() const
{
    PlateHistogram &histogram = state_->idle;
    // The commonest low-load position is used from 200 samples on; until then the smallest
    // position seen stands in, which is empty before the first finite plate.
    if (histogram.total() >= 200)
        return histogram.modeValue();
    return state_->smallest;
}

std::optional<double> resolveManifoldRelativePressureKpa(std::optional<qint64> absoluteKpa, std::optional<double> barometricKpa,
                                                         std::optional<double> reportedRelativeKpa)
{
    auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
    if (usable(reportedRelativeKpa) && within(*reportedRelativeKpa, -110, 400))
        return reportedRelativeKpa;
    if (absoluteKpa && barometricKpa) {
        const double a = static_cast<double>(*absoluteKpa);
        // An absolute pressure of 0 is refused, and the difference must pass the same range as a
        // reported value: 180 absolute with 100 barometric gives 80.
        if (a > 0 && within(a, 0, 500) && usable(barometricKpa) && within(*barometricKpa, 30, 120)
            && within(a - *barometricKpa, -110, 400))
            return a - *barometricKpa;
    }
    return std::nullopt;
}

} // namespace quintrel

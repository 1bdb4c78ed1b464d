#pragma once

#include <QtCore/QtGlobal>

#include <cstddef>
#include <optional>
#include <vector>

namespace quintrel {

struct VehicleMotionAcceleration {
    // Longitudinal, m/s²; absent when nothing can be said.
    std::optional<double> longitudinalMetresPerSecondSquared;
    bool operator==(const VehicleMotionAcceleration &) const = default;
};

struct VehicleMotionInput {
    std::optional<double> headingDegrees;
    std::optional<double> longitudinalAccelerationMetresPerSecondSquared;
    std::optional<double> yawRateDegreesPerSecond;
    std::optional<double> speedKph;
    qint64 timestampMs = 0;
};

// Longitudinal acceleration per sample of one time-ordered pass: from the accelerometer once
// the stream has shown its zero offset, its direction and its lateral leak, else from the
// trend of the GPS speed. One estimator serves one pass.
class VehicleMotionEstimator {
public:
    VehicleMotionAcceleration estimate(const VehicleMotionInput &sample);

    std::optional<double> accelerometerBias() const { return bias_; }
    int yawSign() const { return yawSign_; }
    int longitudinalSign() const { return longitudinalSign_; }
    std::optional<double> axisLeak() const { return leak_; }
    bool gaveUpOnAccelerometer() const { return gaveUp_; }

private:
    struct TimedValue {
        qint64 timestampMs;
        double value;
    };
    // The few values of one window, oldest first, in one block that is reused as the window
    // slides (the estimator runs once per row of an hour-long session).
    class Queue {
    public:
        bool empty() const { return head_ == values_.size(); }
        std::size_t size() const { return values_.size() - head_; }
        const TimedValue &front() const { return values_[head_]; }
        const TimedValue &back() const { return values_.back(); }
        void clear()
        {
            values_.clear();
            head_ = 0;
        }
        void push_back(TimedValue value)
        {
            if (head_ > 0 && head_ == values_.size())
                clear();
            else if (head_ >= 64 && head_ * 2 >= values_.size()) {
                values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(head_));
                head_ = 0;
            }
            values_.push_back(value);
        }
        void pop_front() { ++head_; }
        auto begin() const { return values_.begin() + static_cast<std::ptrdiff_t>(head_); }
        auto end() const { return values_.end(); }

    private:
        std::vector<TimedValue> values_;
        std::size_t head_ = 0;
    };

    // Adds the sample under the window rules; gives the queue's span when it is long enough.
    static std::optional<qint64> push(Queue &queue, std::optional<double> value, qint64 timestampMs);
    void updateYawSign(std::optional<double> headingRate, std::optional<double> gyroRate, std::optional<double> speedKph);
    std::optional<double> lateral(std::optional<double> headingRate, std::optional<double> gyroRate, std::optional<double> speedKph) const;
    void accumulateCalibration(double reading);
    void updateAxisLeak(std::optional<double> lateral, std::optional<double> trend, std::optional<double> accelerometer);
    std::optional<double> corrected(std::optional<double> lateral, std::optional<double> accelerometer) const;

    Queue headings_, speeds_, longitudinals_, laterals_;
    double standingSum_ = 0;
    int standingCount_ = 0;
    std::optional<double> bias_;
    double yawSum_ = 0;
    int yawCount_ = 0;
    int yawSign_ = 0;
    double signSumAT_ = 0, signSumTT_ = 0;
    int signCount_ = 0;
    int longitudinalSign_ = 0;
    double leakSumAL_ = 0, leakSumLL_ = 0;
    int leakCount_ = 0;
    std::optional<double> leak_;
    bool gaveUp_ = false;
    std::optional<qint64> lastTimestamp_;
    std::optional<VehicleMotionAcceleration> lastResult_;
};

} // namespace quintrel

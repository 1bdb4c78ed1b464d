#pragma once

#include <QtCore/QtGlobal>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

// How long a heart-rate reading stays valid: twice the median positive interval, within
// 3 to 12 seconds (3 s without intervals).
std::chrono::milliseconds heartRateHoldWindowFor(const std::vector<qint64> &elapsedMs);
// Samples per second rounded to whole hertz; none when it cannot be told or is below 1.
std::optional<int> heartRateNominalSampleRateHzFor(std::optional<qint64> firstMs, std::optional<qint64> lastMs, qint64 count);

// The hold window and nominal rate of one heart-rate stream. The hold window is computed at
// its first read; copies share it.
class HeartRateChannel {
public:
    static HeartRateChannel fromSamples(std::vector<qint64> elapsedMs);
    static HeartRateChannel fromCadence(std::optional<qint64> firstMs, std::optional<qint64> lastMs, qint64 count);
    static std::chrono::milliseconds defaultHoldWindow() { return std::chrono::seconds(3); }

    std::chrono::milliseconds holdWindow() const;
    std::optional<int> nominalSampleRateHz() const { return nominalSampleRateHz_; }

private:
    struct Lazy;
    HeartRateChannel(std::shared_ptr<Lazy> lazy, std::optional<int> rate);

    std::shared_ptr<Lazy> lazy_;
    std::optional<int> nominalSampleRateHz_;
};

} // namespace quintrel

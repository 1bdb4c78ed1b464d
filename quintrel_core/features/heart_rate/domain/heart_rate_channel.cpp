/*
 * Derives two figures from the times of a heart-rate stream: its nominal sample rate, worked out
 * when a channel is built, and its hold window, put off until holdWindow() is first called. Both
 * factories store a closure in a shared Lazy block, and call_once runs it. fromCadence invents
 * evenly spaced times, so both factories end in the same median calculation.
 */
#include "quintrel_core/features/heart_rate/domain/heart_rate_channel.h"

#include "quintrel_core/platform/number_text.h"

#include <algorithm>
#include <functional>
#include <mutex>

namespace quintrel {

struct HeartRateChannel::Lazy {
    std::function<std::chrono::milliseconds()> compute;
    std::once_flag once;
    std::chrono::milliseconds value{0};
};

std::chrono::milliseconds heartRateHoldWindowFor(const std::vector<qint64> &elapsedMs)
{
    std::vector<qint64> steps;
    for (size_t i = 1; i < elapsedMs.size(); ++i)
        if (elapsedMs[i] - elapsedMs[i - 1] > 0)
            steps.push_back(elapsedMs[i] - elapsedMs[i - 1]);
    if (steps.empty())
        return std::chrono::seconds(3);
    std::sort(steps.begin(), steps.end());
    // With an even count this takes the upper of the two middle steps: times 0, 1000 and 3000 give
    // steps 1000 and 2000, so w is 4000.
    const qint64 w = 2 * steps[steps.size() / 2];
    if (w <= 3000)
        return std::chrono::seconds(3);
    if (w >= 12000)
        return std::chrono::seconds(12);
    return std::chrono::milliseconds(w);
}

std::optional<int> heartRateNominalSampleRateHzFor(std::optional<qint64> firstMs, std::optional<qint64> lastMs, qint64 count)
{
    if (count < 2 || !firstMs || !lastMs)
        return std::nullopt;
    const qint64 span = *lastMs - *firstMs;
    if (span <= 0)
        return std::nullopt;
    const double rate = static_cast<double>(count - 1) * 1000.0 / static_cast<double>(span);
    // Tested before rounding, so 0.9 Hz yields none instead of 1.
    if (rate < 1.0)
        return std::nullopt;
    return static_cast<int>(roundHalfAwayFromZero(rate));
}

HeartRateChannel::HeartRateChannel(std::shared_ptr<Lazy> lazy, std::optional<int> rate)
    : lazy_(std::move(lazy)), nominalSampleRateHz_(rate)
{
}

HeartRateChannel HeartRateChannel::fromSamples(std::vector<qint64> elapsedMs)
{
    std::optional<qint64> first, last;
    if (!elapsedMs.empty()) {
        first = elapsedMs.front();
        last = elapsedMs.back();
    }
    const auto rate = heartRateNominalSampleRateHzFor(first, last, static_cast<qint64>(elapsedMs.size()));
    auto lazy = std::make_shared<Lazy>();
    // The list moves into the closure, so first, last and the size must be read before this line.
    lazy->compute = [times = std::move(elapsedMs)] { return heartRateHoldWindowFor(times); };
    return HeartRateChannel(std::move(lazy), rate);
}

HeartRateChannel HeartRateChannel::fromCadence(std::optional<qint64> firstMs, std::optional<qint64> lastMs, qint64 count)
{
    auto lazy = std::make_shared<Lazy>();
    lazy->compute = [=] {
        // A count of at least 2 also keeps the divisor count - 1 above zero.
        if (!firstMs || !lastMs || count < 2)
            return heartRateHoldWindowFor({});
        std::vector<qint64> times;
        times.reserve(static_cast<size_t>(count));
        const qint64 span = *lastMs - *firstMs;
        for (qint64 i = 0; i < count; ++i)
            times.push_back(*firstMs + roundHalfAwayFromZero(static_cast<double>(i * span) / static_cast<double>(count - 1)));
        return heartRateHoldWindowFor(times);
    };
    return HeartRateChannel(std::move(lazy), heartRateNominalSampleRateHzFor(firstMs, lastMs, count));
}

std::chrono::milliseconds HeartRateChannel::holdWindow() const
{
    // If compute throws, the flag stays unset and the next call tries again.
    std::call_once(lazy_->once, [this] {
        lazy_->value = lazy_->compute();
        // Frees the captured times once the value is known.
        lazy_->compute = nullptr;
    });
    return lazy_->value;
}

} // namespace quintrel

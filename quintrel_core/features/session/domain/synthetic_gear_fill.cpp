/*
 * Fills in estimated gears for telemetry samples when the car itself reported none. GearEstimation
 * first computes one gear per sample, in one or two passes; GearFill then compares these with the
 * stored gears and builds a new list only if something differs. Both keep their position in
 * members, so advance can stop at a pause and be called again until a result is there. The plain
 * entry point runs through in one call, while the coroutine works in short time slices with a
 * timer wait between them.
 */
#include "quintrel_core/features/session/domain/synthetic_gear_fill.h"

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/settings/domain/synthetic_gear_estimator.h"
#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/timer_service.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

namespace {

// The pause test runs only once per this many samples, which keeps clock reads rare.
constexpr int kPauseStride = 512;
constexpr qint64 kSliceMs = 6;

using PauseTest = std::function<bool()>;

bool pauseAt(int nextIndex, const PauseTest *shouldPause)
{
    // Callers pass the index after stepping past a finished sample, so a resumed run goes on with
    // the next one and always makes progress. A null test means no pauses.
    return shouldPause && nextIndex % kPauseStride == 0 && (*shouldPause)();
}

std::optional<int> gearOf(std::int8_t stored)
{
    return stored > 0 ? std::optional<int>(stored) : std::nullopt;
}

// The estimator's passes over the samples: the learning pass and, when learning renumbered
// the ladder, a pass over the final ladder without learning.
class GearEstimation {
public:
    GearEstimation(const TelemetrySampleList &samples, int forwardGearCount, int carMaxRpm, const SyntheticGearProfile &profile)
        : samples_(samples), forwardGearCount_(forwardGearCount), carMaxRpm_(carMaxRpm),
          first_(std::make_shared<SyntheticGearEstimator>(forwardGearCount, carMaxRpm, profile)), current_(first_)
    {
        // Reserved for one entry per sample; the second pass reuses the space, as clear keeps the
        // capacity.
        gears_.reserve(static_cast<size_t>(samples.size()));
    }

    bool done() const { return done_; }
    // Gear per sample of the finished pass; 0 for none.
    const std::vector<std::int8_t> &gears() const { return gears_; }

    // False when paused.
    bool advance(const PauseTest *shouldPause)
    {
        // With a table behind the list, the columns are read directly instead of building a sample
        // object per row.
        const ObdSampleTable *table = samples_.table();
        const int count = samples_.size();
        while (!done_) {
            while (next_ < count) {
                std::optional<qint64> rpm;
                std::optional<double> speed;
                if (table) {
                    rpm = table->intAt(ObdIntField::rpm, next_);
                    if (const auto kph = table->intAt(ObdIntField::speedKph, next_))
                        speed = static_cast<double>(*kph);
                } else {
                    const auto sample = samples_[next_];
                    rpm = sample.rpm();
                    if (const auto kph = sample.speedKph())
                        speed = static_cast<double>(*kph);
                }
                const auto gear = current_->estimate(rpm, speed).gear;
                gears_.push_back(static_cast<std::int8_t>(gear.value_or(0)));
                ++next_;
                if (pauseAt(next_, shouldPause))
                    return false;
            }
            // A pause can fall exactly on the last sample, for example at 1024 of 1024. The next
            // call then skips the inner loop and continues here.
            if (secondPass_ || !first_->ladderMoved()) {
                done_ = true;
                break;
            }
            // The first pass labelled early samples with a ladder that changed later. The second
            // starts from the learned profile, and its gears replace the earlier ones completely.
            current_ = std::make_shared<SyntheticGearEstimator>(forwardGearCount_, carMaxRpm_, first_->profile(), false);
            secondPass_ = true;
            gears_.clear();
            next_ = 0;
        }
        return true;
    }

private:
    TelemetrySampleList samples_;
    int forwardGearCount_;
    int carMaxRpm_;
    std::shared_ptr<SyntheticGearEstimator> first_;
    std::shared_ptr<SyntheticGearEstimator> current_;
    std::vector<std::int8_t> gears_;
    int next_ = 0;
    bool secondPass_ = false;
    bool done_ = false;
};

class GearFill {
public:
    GearFill(const TelemetrySampleList &samples, const SessionRecordingSummary &summary)
        : samples_(samples),
          estimation_(samples, summary.forwardGearCount, summary.carMaxRpm, summary.syntheticGearProfile)
    {
    }

    const std::optional<TelemetrySampleList> &result() const { return result_; }

    void advance(const PauseTest *shouldPause)
    {
        // The gears are complete only once the estimation is done; both fill paths index them by
        // sample and rely on that.
        if (!estimation_.done() && !estimation_.advance(shouldPause))
            return;
        const ObdSampleTable *table = samples_.table();
        // Tables that know which gears the car reported go through the list form, which keeps them.
        if (table && !table->hasGearReportedFlags())
            advanceTable(*table, shouldPause);
        else
            advanceList(shouldPause);
    }

private:
    void advanceTable(const ObdSampleTable &table, const PauseTest *shouldPause)
    {
        const auto &gears = estimation_.gears();
        const int count = table.length();
        // The builder marks the phase: without it the stored gears are still being compared, with
        // it the new column is being written. A call after a pause thus returns to the right loop.
        if (!builder_) {
            const auto &stored = table.ints()[static_cast<size_t>(ObdIntField::selectedGear)];
            while (!changed_ && next_ < count) {
                const std::optional<qint64> have = stored ? (*stored)[next_] : std::nullopt;
                const auto estimate = gearOf(gears[static_cast<size_t>(next_)]);
                // A missing gear on both sides counts as equal. Stored 3 against estimate 3 goes
                // on; nothing stored against estimate 2 ends the search, since one difference is
                // enough to rebuild the column.
                if (have != (estimate ? std::optional<qint64>(*estimate) : std::nullopt)) {
                    changed_ = true;
                    break;
                }
                ++next_;
                if (pauseAt(next_, shouldPause))
                    return;
            }
            if (!changed_) {
                result_ = samples_;
                return;
            }
            // The comparison stopped somewhere in the middle, but the new column needs a value for
            // every row from the first.
            next_ = 0;
            builder_.emplace(std::max(count, 16));
        }
        while (next_ < count) {
            const auto estimate = gearOf(gears[static_cast<size_t>(next_)]);
            builder_->add(estimate ? std::optional<std::int64_t>(*estimate) : std::nullopt);
            ++next_;
            if (pauseAt(next_, shouldPause))
                return;
        }
        result_ = table.withSelectedGear(builder_->build())->rows();
    }

    void advanceList(const PauseTest *shouldPause)
    {
        const auto &gears = estimation_.gears();
        const int count = samples_.size();
        // Later calls after a pause find output_ already filled and append to it.
        if (output_.empty())
            output_.reserve(static_cast<size_t>(count));
        while (next_ < count) {
            const auto sample = samples_[next_];
            const SyntheticGearEstimate estimate{gearOf(gears[static_cast<size_t>(next_)])};
            const auto have = sample.selectedGear();
            const bool differs = have != (estimate.gear ? std::optional<qint64>(*estimate.gear) : std::nullopt);
            // A gear the car measured is never replaced by an estimate.
            if (differs && !sample.gearReported()) {
                changed_ = true;
                output_.push_back(sampleWithGearEstimate(sample, estimate));
            } else {
                output_.push_back(sample);
            }
            ++next_;
            if (pauseAt(next_, shouldPause))
                return;
        }
        // The new list takes over the keepAlive of the original. Without changes the original list
        // is returned and the collected output goes unused.
        result_ = changed_ ? TelemetrySampleList(std::move(output_), samples_.keepAlive()) : samples_;
    }

    TelemetrySampleList samples_;
    GearEstimation estimation_;
    std::vector<SessionTelemetrySample> output_;
    int next_ = 0;
    bool changed_ = false;
    std::optional<TelemetrySampleList> result_;
    std::optional<SampleIntColumnBuilder> builder_;
};

bool nothingToFill(const TelemetrySampleList &samples, const SessionRecordingSummary &summary)
{
    return summary.syntheticGearProfile.isEmpty() || samples.empty() || hasRealObdGearSamples(summary);
}

} // namespace

bool hasRealObdGearSamples(const SessionRecordingSummary &summary)
{
    return summary.obdGearSource() == SessionGearSource::obd;
}

SessionTelemetrySample sampleWithGearEstimate(const SessionTelemetrySample &sample, const SyntheticGearEstimate &estimate)
{
    auto record = sample.stored();
    record.selectedGear = estimate.gear ? std::optional<qint64>(*estimate.gear) : std::nullopt;
    // Marks the gear as estimated, so a later fill may replace it again.
    record.gearReported = false;
    return SessionTelemetrySample(std::move(record));
}

TelemetrySampleList fillMissingSyntheticGears(const TelemetrySampleList &samples, const SessionRecordingSummary &summary)
{
    if (nothingToFill(samples, summary))
        return samples;
    GearFill fill(samples, summary);
    // Without a pause test this runs to the end, so the result is set when it is read below.
    fill.advance(nullptr);
    return *fill.result();
}

// Samples and summary are taken by value because the coroutine can outlive the caller's arguments;
// clock and timers are references and must stay alive until the task ends.
QCoro::Task<TelemetrySampleList> fillMissingSyntheticGearsInSlices(TelemetrySampleList samples,
                                                                   SessionRecordingSummary summary, const Clock &clock,
                                                                   TimerService &timers)
{
    if (nothingToFill(samples, summary))
        co_return samples;
    GearFill fill(samples, summary);
    qint64 sliceStart = clock.monotonicMs();
    // sliceStart is captured by reference, so resetting it below starts a new slice for the same
    // test. With a start at 1000 ms, a check at 1004 goes on and one at 1007 pauses.
    const PauseTest shouldPause = [&clock, &sliceStart] { return clock.monotonicMs() - sliceStart >= kSliceMs; };
    for (;;) {
        fill.advance(&shouldPause);
        if (fill.result())
            co_return *fill.result();
        co_await timers.delay(0);
        // Read after the wait, so that the time spent waiting doesn't use up the next slice.
        sliceStart = clock.monotonicMs();
    }
}

} // namespace quintrel

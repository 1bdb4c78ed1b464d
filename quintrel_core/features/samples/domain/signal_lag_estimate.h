#pragma once

#include <QtCore/QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace quintrel {

enum class SignalLagStatus { measured, tooLittleOverlap, tooFewActiveWindows };

// "SignalLagStatus." followed by the name.
QString toString(SignalLagStatus status);

struct SignalLagWindow {
    double centreMs = 0;
    double lagMs = 0;
    bool operator==(const SignalLagWindow &) const = default;
};

struct SignalLagEstimate {
    SignalLagStatus status = SignalLagStatus::tooLittleOverlap;
    // Median window lag; positive when the second signal trails the first.
    std::optional<double> lagMs;
    int windows = 0;
    std::optional<double> minWindowLagMs;
    std::optional<double> maxWindowLagMs;
    // Population standard deviation of the window lags.
    std::optional<double> windowLagSpreadMs;
    std::vector<SignalLagWindow> windowLags;

    bool operator==(const SignalLagEstimate &) const = default;
};

// One signal's samples in time order, handed out a block at a time: a caller can make them as
// they are read instead of keeping whole rows of them.
class SignalSamples {
public:
    virtual ~SignalSamples() = default;
    virtual std::size_t size() const = 0;
    // Samples [first, first + count) into times and, unless it is null, values.
    virtual void read(std::size_t first, std::size_t count, double *times, double *values) const = 0;
};

// How far B trails A (−100 to +400 ms): both on a 20 ms grid, band-passed, cut into 60 s
// windows every 30 s; the median of the confident per-window correlation peaks.
SignalLagEstimate estimateSignalLag(const SignalSamples &a, const SignalSamples &b);
SignalLagEstimate estimateSignalLag(const std::vector<double> &timesA, const std::vector<double> &valuesA,
                                    const std::vector<double> &timesB, const std::vector<double> &valuesB);

} // namespace quintrel

#pragma once

#include <QtCore/QString>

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

// How far B trails A (−100 to +400 ms): both on a 20 ms grid, band-passed, cut into 60 s
// windows every 30 s; the median of the confident per-window correlation peaks.
SignalLagEstimate estimateSignalLag(const std::vector<double> &timesA, const std::vector<double> &valuesA,
                                    const std::vector<double> &timesB, const std::vector<double> &valuesB);

// Mean of the inputs within window / 2 on either side, fewer at the ends.
std::vector<double> signalMovingAverage(const std::vector<double> &values, int window);

} // namespace quintrel

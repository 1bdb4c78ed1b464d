#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/samples/domain/sample_double_column.h"

#include <QtCore/QtGlobal>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

// Gyro axes combined into a yaw rate that tracks the GPS course rate.
struct GyroYawCalibration {
    double xWeight = 0;
    double yWeight = 0;
    double zWeight = 0;
    double offset = 0;  // deg/s
    double correlation = 0;
    int fittedRows = 0;

    // Absent without a finite Z rate; absent or non-finite X and Y count as 0.
    std::optional<double> yawRate(std::optional<double> rx, std::optional<double> ry, std::optional<double> rz) const;
    // Length of the vector of the three axis weights.
    double yawScale() const;
    bool operator==(const GyroYawCalibration &) const = default;
};

// The angle between where the vehicle points (integrated gyro yaw) and where it travels (GPS
// course), per GPS row, in degrees; positive when the heading lies clockwise of the course.
class SessionSlipAngle {
public:
    // Absent when the session has no gyro that tracks the course.
    static std::optional<SessionSlipAngle> resolve(const GpsSampleList &rows);

    const GyroYawCalibration &calibration() const { return calibration_; }
    int rowCount() const { return rowCount_; }
    const SampleDoubleColumnPtr &slip() const { return slip_; }
    const std::vector<qint64> &rowTimesMs() const { return *rowTimes_; }
    std::optional<double> slipAtRow(int row) const;

    std::optional<double> at(std::chrono::microseconds sessionTime) const;
    // Rows start to end - 1; throws std::out_of_range outside the rows.
    SessionSlipAngle slice(int start, int end) const;

    SessionSlipAngle(GyroYawCalibration calibration, SampleDoubleColumnPtr slip, int rowCount,
                     std::shared_ptr<const std::vector<qint64>> rowTimes);

private:
    GyroYawCalibration calibration_;
    SampleDoubleColumnPtr slip_;
    int rowCount_;
    std::shared_ptr<const std::vector<qint64>> rowTimes_;
};

} // namespace quintrel

#pragma once

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/heart_rate/domain/session_heart_rate_sample.h"
#include "quintrel_core/features/obd/domain/session_telemetry_sample.h"
#include "quintrel_core/features/session/domain/session_can_bus_sample.h"
#include "quintrel_core/features/samples/domain/session_enumerations.h"

#include <QCoro/QCoroTask>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace quintrel {

// An append after close, or after an earlier write of the same writer failed.
class SampleWriterStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a writer produced: path relative to the data folder (none when no file exists) and size.
struct GpsSampleFileResult {
    std::optional<QString> path;
    qint64 sizeBytes = 0;
    int sampleCount = 0;
    bool operator==(const GpsSampleFileResult &) const = default;
};

struct ObdSampleFileResult {
    std::optional<QString> path;
    qint64 sizeBytes = 0;
    int sampleCount = 0; // gap rows are written but not counted
    int nominalSampleRateHz = 20;
    SessionGearSource gearSource = SessionGearSource::none;
    std::optional<SessionCaptureClock> captureClock;
    bool operator==(const ObdSampleFileResult &) const = default;
};

struct HeartRateSampleFileResult {
    std::optional<QString> path;
    qint64 sizeBytes = 0;
    int sampleCount = 0;
    std::optional<int> nominalSampleRateHz;
    bool operator==(const HeartRateSampleFileResult &) const = default;
};

struct CanBusSampleFileResult {
    std::optional<QString> path;
    qint64 sizeBytes = 0;
    int sampleCount = 0;
    bool operator==(const CanBusSampleFileResult &) const = default;
};

// Streaming writers of a session's sample files. Rows reach the file in call order, also
// when the caller does not wait for each append.
class GpsSampleWriter {
public:
    virtual ~GpsSampleWriter() = default;
    virtual QCoro::Task<> append(const SessionGpsSample &sample) = 0;
    // Every row in order, as appends would write them; a writer may write them in blocks.
    virtual QCoro::Task<> appendAll(const GpsSampleList &rows);
    virtual QCoro::Task<GpsSampleFileResult> close() = 0;
};

class ObdSampleWriter {
public:
    virtual ~ObdSampleWriter() = default;
    virtual QCoro::Task<> append(const SessionTelemetrySample &sample) = 0;
    // Every row in order, as appends would write them; a writer may write them in blocks.
    virtual QCoro::Task<> appendAll(std::vector<SessionTelemetrySample> rows);
    virtual QCoro::Task<ObdSampleFileResult> close() = 0;
};

class HeartRateSampleWriter {
public:
    virtual ~HeartRateSampleWriter() = default;
    virtual QCoro::Task<> append(const SessionHeartRateSample &sample) = 0;
    virtual QCoro::Task<HeartRateSampleFileResult> close() = 0;
};

class CanBusSampleWriter {
public:
    virtual ~CanBusSampleWriter() = default;
    virtual QCoro::Task<> append(const SessionCanBusSample &sample) = 0;
    // Every row in order, as appends would write them; a writer may write them in blocks.
    virtual QCoro::Task<> appendAll(std::vector<SessionCanBusSample> rows);
    virtual QCoro::Task<CanBusSampleFileResult> close() = 0;
};

} // namespace quintrel

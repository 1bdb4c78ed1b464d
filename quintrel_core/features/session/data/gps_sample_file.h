#pragma once

#include "quintrel_core/features/gps/domain/gps_delivery_lag.h"
#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/gps/domain/gps_speed_alignment.h"
#include "quintrel_core/features/gps/domain/session_gps_sample.h"
#include "quintrel_core/features/session/domain/telemetry_bytes_watcher.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quintrel {

extern const char kGpsCsvHeader[];

// One gps.csv data line, without its LF, appended to out.
void appendGpsSampleLine(std::string &out, const SessionGpsSample &sample);

// Motion rows recorded between GPS fixes, each tagged with the number of GPS lines before it.
struct RecordedMotionRows {
    std::vector<qint64> elapsedMs;
    std::vector<qint64> timestampMicros;
    std::vector<qint64> gpsRows;
    std::vector<std::optional<double>> accelX;
    std::vector<std::optional<double>> accelY;
    std::vector<std::optional<double>> accelZ;
    int count() const { return static_cast<int>(elapsedMs.size()); }
};

struct DecodedMotionStream {
    std::optional<RecordedMotionRows> rows;
    bool unreadable = false;
};

struct RecordedGpsStream {
    int droppedMotionRowCount = 0;
    int joinedMotionRowCount = 0;
    bool motionUnreadable = false;
    GpsSampleList rows;
};

// Decodes fail with SampleFileDecodeError for a timestamp outside the date range.
RecordedGpsStream decodeRecordedGpsStreamCsvBytes(const QByteArray &bytes, const DecodedMotionStream *motion = nullptr);
RecordedGpsStream decodeRecordedGpsStreamCsvFile(const QString &path, const DecodedMotionStream *motion = nullptr);
RecordedMotionRows decodeRecordedMotionRowsCsvBytes(const QByteArray &bytes);
RecordedMotionRows decodeRecordedMotionRowsCsvFile(const QString &path);
// Never fail: an undecodable motion file is reported as unreadable.
DecodedMotionStream decodeMotionStreamCsvBytes(const QByteArray &bytes);
DecodedMotionStream decodeMotionStreamCsvFile(const QString &path);

// GPS rows decoded while the bytes of a gps.csv are still being written (see
// TelemetryBytesWatcher), for a stream without motion rows.
class GpsCsvRowsInFlight final : public TelemetryBytesWatcher {
public:
    GpsCsvRowsInFlight();
    ~GpsCsvRowsInFlight() override;

    void grew(const char *data, qsizetype length) override;
    void moving() override;
    void discarded() override;

    // As decodeRecordedGpsStreamCsvBytes(bytes, motion), with the rows decoded so far; bytes
    // are the watched ones, whole. Motion rows to join decode the bytes whole again.
    RecordedGpsStream finish(const QByteArray &bytes, const DecodedMotionStream *motion = nullptr);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

// A recorded stream after conditioning: the rows to serve and what each step found.
struct JoinedGpsStream {
    GpsDeliveryLagMeasurement deliveryLag;
    int droppedMotionRowCount = 0;
    int joinedMotionRowCount = 0;
    bool motionUnreadable = false;
    int repairedRowCount = 0;
    GpsSampleList samples;
    GpsSpeedAlignmentReport speedAlignment;
};

// Repairs repeated instants, aligns speed and heading and then acceleration, and applies the
// measured delivery lag, in that order. speedLag spares measuring the speed lag again.
JoinedGpsStream decodeJoinedGpsStream(const RecordedGpsStream &recorded, const GpsTimePlacementInput &placement,
                                      std::optional<GpsSpeedLagMeasurement> speedLag = std::nullopt);

// The "customFieldsJson" cell: a percent-encoded JSON object; anything else gives no fields.
GpsCustomFields parseGpsCustomFields(std::string_view cell);

} // namespace quintrel

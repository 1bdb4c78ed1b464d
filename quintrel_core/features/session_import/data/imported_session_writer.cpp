#include "quintrel_core/features/session_import/data/imported_session_writer.h"

#include "quintrel_core/features/gps/domain/gps_sample_list.h"
#include "quintrel_core/features/laps/domain/lap_timing_processor.h"
#include "quintrel_core/features/laps/domain/sector_integrity_diagnostics.h"
#include "quintrel_core/features/session/domain/session_gps_placement.h"
#include "quintrel_core/features/session_import/domain/import_clock.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QDateTime>

#include <algorithm>
#include <cmath>
#include <map>

namespace quintrel {

namespace {

constexpr qint64 kVehicleCarryMs = 1000;

std::optional<qint64> roundedWriterValue(std::optional<double> value)
{
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return std::llround(*value);
}

template <typename Map>
std::optional<double> writerColumn(const Map *columns, const char *id)
{
    if (!columns)
        return std::nullopt;
    const auto it = columns->find(QString::fromLatin1(id));
    return it == columns->end() ? std::nullopt : std::optional<double>(it->second);
}

using WriterColumns = std::map<QString, double>;

SessionGpsSample importedGpsRow(const ParsedImportSample &s, const SampleInstant &base)
{
    GpsSampleRecord r;
    r.elapsedMs = s.elapsedMs;
    r.timestamp = base.plusMicros(s.elapsedMs * 1000);
    r.latitude = s.latitude;
    r.longitude = s.longitude;
    r.altitudeMetres = s.altitudeMetres;
    r.speedKph = s.speedKph;
    r.headingDegrees = s.headingDegrees;
    r.horizontalAccuracyMetres = s.horizontalAccuracyMetres;
    if (s.satelliteCount)
        r.satelliteCount = *s.satelliteCount;
    if (s.fixStatus)
        r.fixStatus = *s.fixStatus;
    r.positionDilutionOfPrecision = s.hdop;
    r.accelerationXMetresPerSecondSquared = s.accelerationX;
    r.accelerationYMetresPerSecondSquared = s.accelerationY;
    r.accelerationZMetresPerSecondSquared = s.accelerationZ;
    if (s.differential.value_or(false))
        r.customFields = std::make_shared<const Json>(Json{{"import.differential", true}});
    r.deliveryLagMs = 0;
    return SessionGpsSample(std::move(r));
}

SessionTelemetrySample importedObdRow(const ParsedImportSample *s, qint64 instantMs, const SampleInstant &base,
                                      const WriterColumns *columns)
{
    TelemetrySampleRecord r;
    r.elapsedMs = instantMs;
    r.timestamp = base.plusMicros(instantMs * 1000);
    if (s) {
        r.speedKph = roundedWriterValue(s->speedKph);
        if (s->rpm)
            r.rpm = *s->rpm;
        r.throttlePositionPercent = s->throttlePlate;
        r.acceleratorPedalPositionPercent = s->acceleratorPedal;
        r.brakePositionPercent = s->brake;
        r.engineLoadPercent = s->engineLoad;
        if (s->coolant)
            r.coolantTemperatureCelsius = *s->coolant;
        if (s->gear)
            r.selectedGear = *s->gear;
    }
    r.gearReported = false;
    r.massAirFlowGramsPerSecond = writerColumn(columns, "mass_air_flow");
    r.timingAdvanceDegrees = writerColumn(columns, "timing_advance");
    r.oilTemperatureCelsius = roundedWriterValue(writerColumn(columns, "oil_temperature"));
    r.intakeAirTemperatureCelsius = roundedWriterValue(writerColumn(columns, "intake_air_temperature"));
    r.ambientAirTemperatureCelsius = roundedWriterValue(writerColumn(columns, "ambient_air_temperature"));
    r.manifoldAbsolutePressureKpa = roundedWriterValue(writerColumn(columns, "manifold_pressure"));
    r.reportedManifoldRelativePressureKpa = writerColumn(columns, "boost_pressure");
    r.barometricPressureKpa = writerColumn(columns, "barometric_pressure");
    r.fuelLevelPercent = writerColumn(columns, "fuel_level");
    r.fuelRateLitresPerHour = writerColumn(columns, "fuel_rate");
    r.batteryVoltage = writerColumn(columns, "battery_voltage");
    r.tyrePressureFlKpa = writerColumn(columns, "tyre_pressure_fl");
    r.tyrePressureFrKpa = writerColumn(columns, "tyre_pressure_fr");
    r.tyrePressureRlKpa = writerColumn(columns, "tyre_pressure_rl");
    r.tyrePressureRrKpa = writerColumn(columns, "tyre_pressure_rr");
    r.tyreTemperatureFlCelsius = writerColumn(columns, "tyre_temperature_fl");
    r.tyreTemperatureFrCelsius = writerColumn(columns, "tyre_temperature_fr");
    r.tyreTemperatureRlCelsius = writerColumn(columns, "tyre_temperature_rl");
    r.tyreTemperatureRrCelsius = writerColumn(columns, "tyre_temperature_rr");
    return SessionTelemetrySample(std::move(r));
}

qsizetype writerEntryCount(const ParsedImportExtraChannel &c)
{
    return std::min(c.elapsedMs.size(), c.values.size());
}

void carryBarometricOntoManifoldRows(std::map<qint64, WriterColumns> &rows)
{
    const QString baro = QStringLiteral("barometric_pressure");
    const QString manifold = QStringLiteral("manifold_pressure");
    std::optional<double> running;
    for (const auto &[t, columns] : rows) {
        if (const auto it = columns.find(baro); it != columns.end()) {
            running = it->second;
            break;
        }
    }
    if (!running)
        return;
    for (auto &[t, columns] : rows) {
        if (const auto it = columns.find(baro); it != columns.end())
            running = it->second;
        else if (columns.count(manifold))
            columns[baro] = *running;
    }
}

std::vector<SessionTelemetrySample> importedObdRows(const ParsedImportSession &log, const SampleInstant &base)
{
    std::vector<SessionTelemetrySample> rows;
    rows.reserve(static_cast<size_t>(log.samples.size()));
    std::map<qint64, WriterColumns> instants;
    for (const auto &series : log.canonicalSeries) {
        if (series.values.isEmpty() || series.id == QLatin1String("heart_rate"))
            continue;
        for (qsizetype i = 0; i < writerEntryCount(series); ++i)
            instants[series.elapsedMs[i]][series.id] = series.values[i];
    }
    carryBarometricOntoManifoldRows(instants);
    const auto &samples = log.samples;
    qsizetype k = 0;
    auto j = instants.begin();
    const ParsedImportSample *carried = nullptr;
    while (k < samples.size() || j != instants.end()) {
        if (j == instants.end() || (k < samples.size() && samples[k].elapsedMs < j->first)) {
            if (samples[k].hasEngineField()) {
                rows.push_back(importedObdRow(&samples[k], samples[k].elapsedMs, base, nullptr));
                carried = &samples[k];
            }
            ++k;
            continue;
        }
        const ParsedImportSample *rowSample = nullptr;
        if (k < samples.size() && samples[k].elapsedMs == j->first) {
            if (samples[k].hasEngineField()) {
                carried = &samples[k];
                rowSample = carried;
            }
            ++k;
        }
        if (!rowSample && carried && j->first - carried->elapsedMs <= kVehicleCarryMs)
            rowSample = carried;
        rows.push_back(importedObdRow(rowSample, j->first, base, &j->second));
        ++j;
    }
    return rows;
}

std::optional<qint64> importedNominalRateHz(std::optional<qint64> first, std::optional<qint64> last, qint64 count)
{
    if (count <= 1 || !first || !last || *last - *first <= 0)
        return std::nullopt;
    return std::clamp<qint64>(std::llround((count - 1) * 1000.0 / static_cast<double>(*last - *first)), 1, 1000);
}

struct ImportedCanBusResult {
    CanBusSampleFileResult file;
    std::optional<qint64> nominalRateHz;
};

QCoro::Task<std::optional<ImportedCanBusResult>> writeImportedExtraChannels(ImportedSessionSink &sink,
                                                                           QList<ParsedImportExtraChannel> channels,
                                                                           SampleInstant base, QString sessionId)
{
    if (channels.isEmpty())
        co_return std::nullopt;
    QStringList tokens;
    QStringList slugs;
    for (const auto &c : channels) {
        tokens.append(c.columnToken());
        slugs.append(ParsedImportExtraChannel::slugify(c.id));
    }
    auto opening = sink.openCanBusSampleWriter(sessionId, tokens);
    auto writer = co_await opening;
    std::optional<qint64> first;
    std::optional<qint64> last;
    qint64 count = 0;
    std::exception_ptr failure;
    try {
        QList<qsizetype> cursors(channels.size(), 0);
        for (;;) {
            std::optional<qint64> instant;
            for (qsizetype c = 0; c < channels.size(); ++c) {
                if (cursors[c] < writerEntryCount(channels[c]))
                    instant = std::min(instant.value_or(channels[c].elapsedMs[cursors[c]]), channels[c].elapsedMs[cursors[c]]);
            }
            if (!instant)
                break;
            SessionCanBusSample row{*instant, base.plusMicros(*instant * 1000), {}};
            for (qsizetype c = 0; c < channels.size(); ++c) {
                while (cursors[c] < writerEntryCount(channels[c]) && channels[c].elapsedMs[cursors[c]] == *instant) {
                    row.values.insert(slugs[c], channels[c].values[cursors[c]]);
                    ++cursors[c];
                }
            }
            auto appending = writer->append(row);
            co_await appending;
            if (!first)
                first = *instant;
            last = *instant;
            ++count;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            auto closing = writer->close();
            co_await closing;
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    auto closing = writer->close();
    // g++ 12 destroys a temporary of a co_await written inside braces twice: await first.
    CanBusSampleFileResult file = co_await closing;
    ImportedCanBusResult result{std::move(file), importedNominalRateHz(first, last, count)};
    co_return result;
}

QCoro::Task<std::optional<HeartRateSampleFileResult>> writeImportedHeartRate(ImportedSessionSink &sink,
                                                                             std::optional<ParsedImportExtraChannel> series,
                                                                             SampleInstant base, QString sessionId)
{
    if (!series || series->values.isEmpty())
        co_return std::nullopt;
    auto opening = sink.openHeartRateSampleWriter(sessionId);
    auto writer = co_await opening;
    std::exception_ptr failure;
    try {
        const qsizetype n = writerEntryCount(*series);
        for (qsizetype i = 0; i < n; ++i) {
            if (i + 1 < n && series->elapsedMs[i + 1] == series->elapsedMs[i])
                continue;
            HeartRateSampleRecord r{series->elapsedMs[i], base.plusMicros(series->elapsedMs[i] * 1000),
                                    std::llround(series->values[i]), std::nullopt};
            auto appending = writer->append(SessionHeartRateSample(r));
            co_await appending;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            auto closing = writer->close();
            co_await closing;
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    auto closing = writer->close();
    HeartRateSampleFileResult result = co_await closing;
    if (!result.path)
        co_return std::nullopt;
    co_return result;
}

// Writes every row, closing the writer also when a row fails, so its file handle never leaks.
template <typename Writer, typename Row>
auto writeImportedRows(std::shared_ptr<Writer> writer, const std::vector<Row> &rows) -> decltype(writer->close())
{
    std::exception_ptr failure;
    try {
        for (const auto &row : rows) {
            auto appending = writer->append(row);
            co_await appending;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            auto closing = writer->close();
            co_await closing;
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    auto closing = writer->close();
    auto result = co_await closing;
    co_return result;
}

// After a failed write or save: the caller's error is what counts, a failed clean-up is logged.
QCoro::Task<> discardWrittenStreams(ImportedSessionSink &sink, QString sessionId)
{
    try {
        auto discarding = sink.discardImportedStreams(sessionId);
        co_await discarding;
    } catch (...) {
        AppLog::of("session_import")
            .warning(QStringLiteral("Streams of a failed import could not be removed."), Json{{"sessionId", sessionId}});
    }
}

} // namespace

std::optional<qint64> medianGpsFixIntervalMs(const std::vector<SessionGpsSample> &rows)
{
    std::vector<qint64> intervals;
    std::optional<std::pair<double, double>> lastFix;
    qint64 lastElapsed = 0;
    for (const auto &row : rows) {
        const auto lat = row.latitude();
        const auto lon = row.longitude();
        if (!lat || !lon)
            continue;
        if (lastFix && lastFix->first == *lat && lastFix->second == *lon)
            continue;
        if (lastFix && row.elapsedMs() - lastElapsed > 0)
            intervals.push_back(row.elapsedMs() - lastElapsed);
        lastFix = std::make_pair(*lat, *lon);
        lastElapsed = row.elapsedMs();
    }
    if (intervals.size() < 3)
        return std::nullopt;
    std::sort(intervals.begin(), intervals.end());
    const qint64 median = intervals[intervals.size() / 2];
    return median > 0 ? std::optional<qint64>(median) : std::nullopt;
}

ImportedSessionWriter::ImportedSessionWriter(std::shared_ptr<ImportedSessionSink> sink, std::function<QDateTime()> now)
    : m_sink(std::move(sink))
    , m_now(std::move(now))
{
}

QCoro::Task<SessionRecordingSummary> ImportedSessionWriter::importSession(ImportSessionRequest request) const
{
    const ParsedImportSession &log = request.session;
    const QDateTime now = m_now().toUTC();
    const QString sessionId = QStringLiteral("session-") + QString::number(now.toMSecsSinceEpoch() * 1000);
    const qint64 duration = log.durationMs();

    std::optional<int> sourceOffset;
    if (log.metadata.startedAt)
        sourceOffset = importedSessionClock(duration, log.metadata.utcOffsetMinutes, *log.metadata.startedAt).utcOffsetMinutes;
    QDateTime start;
    if (request.startedAtOverride)
        start = sourceOffset ? instantOfClockReading(*request.startedAtOverride, *sourceOffset) : *request.startedAtOverride;
    else if (log.metadata.startedAt)
        start = *log.metadata.startedAt;
    else
        start = now;
    const ImportedSessionClock clock = importedSessionClock(duration, sourceOffset, start);
    const SampleInstant base = SampleInstant::fromDateTime(start.toLocalTime());

    std::vector<SessionGpsSample> gpsRows;
    gpsRows.reserve(static_cast<size_t>(log.samples.size()));
    for (const auto &s : log.samples) {
        if (s.hasGps())
            gpsRows.push_back(importedGpsRow(s, base));
    }
    const std::vector<SessionTelemetrySample> obdRows = importedObdRows(log, base);

    std::optional<GpsSampleFileResult> gpsFile;
    std::optional<ObdSampleFileResult> obdFile;
    std::optional<ImportedCanBusResult> canBus;
    std::optional<HeartRateSampleFileResult> heart;
    std::exception_ptr writeFailure;
    try {
        if (!gpsRows.empty()) {
            auto opening = m_sink->openGpsSampleWriter(sessionId);
            auto writer = co_await opening;
            auto writing = writeImportedRows(writer, gpsRows);
            gpsFile = co_await writing;
        }
        if (!obdRows.empty()) {
            auto opening = m_sink->openObdSampleWriter(sessionId);
            auto writer = co_await opening;
            auto writing = writeImportedRows(writer, obdRows);
            obdFile = co_await writing;
        }
        QList<ParsedImportExtraChannel> extras;
        for (const auto &c : log.extraChannels) {
            if (!c.values.isEmpty() && !ParsedImportExtraChannel::slugify(c.id).isEmpty())
                extras.append(c);
        }
        auto writingExtras = writeImportedExtraChannels(*m_sink, extras, base, sessionId);
        canBus = co_await writingExtras;
        std::optional<ParsedImportExtraChannel> heartSeries;
        if (const auto *series = log.canonicalSeriesFor(QStringLiteral("heart_rate")))
            heartSeries = *series;
        auto writingHeart = writeImportedHeartRate(*m_sink, heartSeries, base, sessionId);
        heart = co_await writingHeart;
    } catch (...) {
        writeFailure = std::current_exception();
    }
    if (writeFailure) {
        auto discarding = discardWrittenStreams(*m_sink, sessionId);
        co_await discarding;
        std::rethrow_exception(writeFailure);
    }

    std::vector<SessionLapSummary> laps;
    const std::optional<qint64> medianInterval = medianGpsFixIntervalMs(gpsRows);
    const qint64 gpsRowCount = static_cast<qint64>(gpsRows.size());
    const GpsSampleList gpsList(std::move(gpsRows)); // the rows are written; lap timing takes them over
    if (request.track.startFinishLine) {
        laps = recomputeRecordedLaps(gpsList, *request.track.startFinishLine, std::chrono::milliseconds(duration));
        logMissedStartFinishCrossings({sessionId, request.track.id, request.track.layoutId.value_or(QString()),
                                       QStringLiteral("import")},
                                      gpsList, laps, request.track.segments, *request.track.startFinishLine);
    }

    const auto deviceRate = log.metadata.deviceUpdateRateHz;
    std::optional<qint64> gpsRate;
    if (deviceRate && std::isfinite(*deviceRate))
        gpsRate = std::clamp<qint64>(std::llround(*deviceRate), 1, 50);
    else if (medianInterval)
        gpsRate = std::clamp<qint64>(std::llround(1000.0 / static_cast<double>(*medianInterval)), 1, 50);
    std::optional<qint64> sparsityInterval = medianInterval;
    if (!sparsityInterval && deviceRate && *deviceRate > 0)
        sparsityInterval = std::llround(1000.0 / *deviceRate);
    const GpsSparsity sparsity = GpsSparsity::assess(laps, sparsityInterval);
    QStringList issues;
    if (sparsity.sparse) {
        issues.append(QStringLiteral("gps_sparse"));
        AppLog::of("session_import")
            .warning(QStringLiteral("Imported GPS fixes too sparse to draw the laps; flagged gps_sparse."),
                     Json{{"sessionId", sessionId},
                          {"importSource", importSourceAppId(log.sourceApp)},
                          {"medianFixIntervalMs", sparsityInterval ? Json(*sparsityInterval) : Json()},
                          {"fixesPerLap", sparsity.fixesPerLap ? Json(std::llround(*sparsity.fixesPerLap)) : Json()}});
    }

    QList<SessionTelemetryStreamSummary> streams;
    if (obdFile && obdFile->path) {
        SessionTelemetryStreamSummary obd{QStringLiteral("obd"), QStringLiteral("obd"), QStringLiteral("csv"), 4};
        obd.localPath = obdFile->path;
        obd.contentType = QStringLiteral("text/csv");
        obd.sampleCount = obdFile->sampleCount;
        obd.fileSizeBytes = obdFile->sizeBytes;
        obd.nominalSampleRateHz = 20;
        obd.gearSource = obdFile->gearSource;
        obd.captureClock = obdFile->captureClock;
        streams.append(obd);
    }
    if (gpsFile && gpsFile->path) {
        SessionTelemetryStreamSummary gps{QStringLiteral("gps"), QStringLiteral("gps"), QStringLiteral("csv"), 1};
        gps.localPath = gpsFile->path;
        gps.contentType = QStringLiteral("text/csv");
        gps.sampleCount = gpsFile->sampleCount;
        gps.fileSizeBytes = gpsFile->sizeBytes;
        gps.nominalSampleRateHz = gpsRate;
        streams.append(gps);
    }
    if (canBus && canBus->file.path)
        streams.append(SessionTelemetryStreamSummary::canBusCsv(*canBus->file.path, canBus->file.sizeBytes,
                                                                canBus->file.sampleCount, canBus->nominalRateHz));
    if (heart && heart->path)
        streams.append(SessionTelemetryStreamSummary::heartRateCsv(*heart->path, heart->sizeBytes, heart->sampleCount,
                                                                   heart->nominalSampleRateHz
                                                                       ? std::optional<qint64>(*heart->nominalSampleRateHz)
                                                                       : std::nullopt));

    SessionRecordingSummary s;
    s.id = sessionId;
    s.localKey = sessionId;
    s.carId = request.carId;
    s.carName = request.carName;
    s.carMaxRpm = request.carMaxRpm;
    s.forwardGearCount = request.forwardGearCount;
    s.vehicleType = request.vehicleType;
    s.coastProfile = request.coastProfile;
    s.trackId = request.track.id;
    s.trackName = request.track.name;
    s.layoutId = request.track.layoutId;
    s.layoutName = request.track.layoutName;
    s.startedAt = clock.startedAt;
    s.stoppedAt = clock.endedAt;
    s.recordedUtcOffsetMinutes = clock.utcOffsetMinutes;
    s.phase = SessionRecordingPhase::complete;
    s.telemetrySampleCount = gpsRowCount + static_cast<qint64>(obdRows.size());
    s.laps = QList<SessionLapSummary>(laps.begin(), laps.end());
    s.lapCount = std::count_if(laps.begin(), laps.end(), [](const SessionLapSummary &l) { return l.type == SessionLapType::timed; });
    const QString label = importSourceAppLabel(log.sourceApp);
    s.gpsName = label;
    if (!obdRows.empty())
        s.obdName = label;
    if (heart)
        s.heartRateName = label;
    if (obdFile) {
        s.obdDataPath = obdFile->path;
        s.obdFileSizeBytes = obdFile->sizeBytes;
        s.obdNominalSampleRateHz = 20;
    }
    if (gpsFile) {
        s.gpsDataPath = gpsFile->path;
        s.gpsFileSizeBytes = gpsFile->sizeBytes;
        if (gpsFile->path)
            s.gpsNominalSampleRateHz = gpsRate;
    }
    s.gpsSampleRateResolved = true;
    s.telemetryStreams = streams;
    s.dataQualityIssues = issues;
    s.importSource = importSourceAppId(log.sourceApp);
    s.importFingerprint = request.importFingerprint;

    std::exception_ptr saveFailure;
    try {
        auto saving = m_sink->saveImportedSession(s);
        co_await saving;
    } catch (...) {
        saveFailure = std::current_exception();
    }
    if (saveFailure) {
        auto discarding = discardWrittenStreams(*m_sink, sessionId);
        co_await discarding;
        std::rethrow_exception(saveFailure);
    }
    co_return s;
}

} // namespace quintrel
